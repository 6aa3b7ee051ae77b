/*
 * Keeps the stream an engine renders on and wraps device allocation so that a failure comes back
 * as null; createGpuEngine picks the engine by backend.
 */
#include <memory>

#include "gpu/gpu_engine.h"

namespace velmora {

CUDAEngine::~CUDAEngine() {
    stream = nullptr;
    initialized = false;
}

// The device hint goes unused: allocations land on whichever device is current.
bool CUDAEngine::initialize(int32_t, cudaStream_t stream_) {
    stream = stream_;
    initialized = true;
    return true;
}

void CUDAEngine::shutdown() {
    stream = nullptr;
    initialized = false;
}

void* CUDAEngine::allocate(size_t bytes) {
    void* p = nullptr;
    return cudaMalloc(&p, bytes) == cudaSuccess ? p : nullptr;
}

void CUDAEngine::release(void* devicePointer) {
    if (devicePointer != nullptr) {
        cudaFree(devicePointer);
    }
}

std::unique_ptr<IGPUEngine> createGpuEngine(int32_t backend) {
    if (backend != kCudaBackend) {
        return nullptr;
    }
    return std::make_unique<CUDAEngine>();
}

} // namespace velmora

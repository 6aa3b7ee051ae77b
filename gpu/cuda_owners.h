#pragma once
#include <cstddef>
#include <memory>

#include "gpu/cuda_api.h"

namespace velmora {

// Owners for runtime resources; release statuses are ignored because there is nobody left to tell.

struct DeviceFree {
    void operator()(void* p) const noexcept { cudaFree(p); }
};
using DeviceBuffer = std::unique_ptr<void, DeviceFree>;

inline cudaError_t allocateDevice(DeviceBuffer& buffer, size_t bytes) {
    void* p = nullptr;
    const cudaError_t status = cudaMalloc(&p, bytes);
    if (status == cudaSuccess) {
        buffer.reset(p);
    }
    return status;
}

template <class T>
T* deviceAs(const DeviceBuffer& buffer) {
    return static_cast<T*>(buffer.get());
}

// Waits for queued work before destroying, so no copy outlives the host memory it reads.
struct StreamRelease {
    void operator()(CUstream_st* stream) const noexcept {
        cudaStreamSynchronize(stream);
        cudaStreamDestroy(stream);
    }
};
using StreamOwner = std::unique_ptr<CUstream_st, StreamRelease>;

// Makes the recorded device current again when it goes out of scope; -1 records nothing.
class CurrentDeviceRestorer {
public:
    CurrentDeviceRestorer() = default;
    CurrentDeviceRestorer(const CurrentDeviceRestorer&) = delete;
    CurrentDeviceRestorer& operator=(const CurrentDeviceRestorer&) = delete;
    ~CurrentDeviceRestorer() {
        if (device >= 0) {
            cudaSetDevice(device);
        }
    }
    void record(int device_) { device = device_; }

private:
    int device = -1;
};

} // namespace velmora

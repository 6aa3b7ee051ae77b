#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "gpu/cuda_api.h"

namespace velmora {

// One frame's work for an engine. Device images hold B, G, R, A with row pitches in pixels; the
// per-image sizes and offsets let an engine address inputs larger than or offset from the grid.
struct GPURenderJob {
    int32_t width = 0;
    int32_t height = 0;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int32_t vectorsWidth = 0;
    int32_t vectorsHeight = 0;
    int32_t depthWidth = 0;
    int32_t depthHeight = 0;
    const float4* sourceImage = nullptr;
    const float4* vectorsImage = nullptr; // null when not uploaded
    const float4* depthImage = nullptr;   // null when not uploaded
    float4* outputImage = nullptr;        // W x H, not cleared
    int32_t sourcePitch = 0;
    int32_t vectorsPitch = 0;
    int32_t depthPitch = 0;
    int32_t outputPitch = 0;
    int32_t sourceOffsetX = 0;
    int32_t sourceOffsetY = 0;
    int32_t vectorsOffsetX = 0;
    int32_t vectorsOffsetY = 0;
    int32_t depthOffsetX = 0;
    int32_t depthOffsetY = 0;
    float maxDisplacement = 0.0f;
    float blurMultiplier = 0.0f;
    int32_t channelMapping = 1;
    float depthBlack = 0.0f;
    float depthWhite = 1.0f; // never within 1e-6 of depthBlack
    bool invertDepth = false;
    int32_t depthChannel = 5;
    int32_t depthBuckets = 0;
    float depthTolerance = 0.0f;
    int32_t smearCurve = 1;
    float smearStrength = 0.0f;
    bool vectorsConnected = false;
    bool depthConnected = false;
};

class IGPUEngine {
public:
    virtual ~IGPUEngine() = default;
    virtual bool initialize(int32_t deviceHint, cudaStream_t stream) = 0;
    virtual void shutdown() = 0;
    // 0 when the frame is in job.outputImage, -1 on any failure. Never throws.
    virtual int32_t render(const GPURenderJob& job) = 0;
    virtual void* allocate(size_t bytes) = 0; // null on failure
    virtual void release(void* devicePointer) = 0;
};

// Borrows its stream: whoever created the stream destroys it.
class CUDAEngine final : public IGPUEngine {
public:
    CUDAEngine() = default;
    CUDAEngine(const CUDAEngine&) = delete;
    CUDAEngine& operator=(const CUDAEngine&) = delete;
    ~CUDAEngine() override;

    bool initialize(int32_t deviceHint, cudaStream_t stream) override;
    void shutdown() override;
    int32_t render(const GPURenderJob& job) override;
    void* allocate(size_t bytes) override;
    void release(void* devicePointer) override;

private:
    int32_t renderSequence(const GPURenderJob& job);

    cudaStream_t stream = nullptr;
    bool initialized = false;
};

enum GpuBackend : int32_t { kCudaBackend = 0 };

// A new engine for the backend, or null when the backend is not known.
std::unique_ptr<IGPUEngine> createGpuEngine(int32_t backend);

} // namespace velmora

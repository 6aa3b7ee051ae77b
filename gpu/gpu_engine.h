#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/render_settings.h"
#include "gpu/cuda_api.h"
#include "gpu/cuda_owners.h"
#include "gpu/kernels/gpu_forward_view.h"
#include "smear/smear_plan.h"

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
    RenderSettings settings;              // as the render action built it
    // Past this many tile-index entries the index is built, uploaded and composited in windows of
    // tile rows; smaller in tests, so that small frames take that path.
    uint64_t tileEntryBudget = ovn_smear::kMaxTileEntries;
};

enum class EngineResult : int32_t {
    Rendered = 0, // the frame is in job.outputImage
    Failed = -1,  // failure() says why
};

// Why the last render failed: the step, and the runtime's status (cudaSuccess when the host side
// failed, for example when host memory ran out).
struct EngineFailure {
    const char* step = "";
    cudaError_t status = cudaSuccess;
};

class IGPUEngine {
public:
    virtual ~IGPUEngine() = default;
    virtual bool initialize(int32_t deviceHint, cudaStream_t stream) = 0;
    virtual void shutdown() = 0;
    // Never throws.
    virtual EngineResult render(const GPURenderJob& job) = 0;
    virtual EngineFailure failure() const = 0;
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
    EngineResult render(const GPURenderJob& job) override;
    EngineFailure failure() const override { return failure_; }
    void* allocate(size_t bytes) override;
    void release(void* devicePointer) override;

private:
    EngineResult renderSequence(const GPURenderJob& job);
    EngineResult compositeInWindows(const GPURenderJob& job, const ovn_smear::SmearPlan& plan,
                                    const std::vector<ovn_smear::TileRows>& windows, const GPUForwardView& view,
                                    const CompositeSettings& composite, const DeviceBuffer& sources,
                                    const DeviceBuffer& pixelDepth);
    EngineResult fail(const char* step, cudaError_t status);

    cudaStream_t stream = nullptr;
    bool initialized = false;
    EngineFailure failure_;
};

enum GpuBackend : int32_t { kCudaBackend = 0 };

// A new engine for the backend, or null when the backend is not known.
std::unique_ptr<IGPUEngine> createGpuEngine(int32_t backend);

} // namespace velmora

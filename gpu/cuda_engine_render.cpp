// CUDAEngine::render: decode on the device, plan on the host, composite on the device.
#include <cstdint>
#include <vector>

#include "gpu/cuda_owners.h"
#include "gpu/gpu_engine.h"
#include "gpu/kernels/kernels.h"
#include "gpu/launch_kernel.h"
#include "smear/smear_plan.h"

namespace velmora {
namespace {

// Uploads one plan array; an empty array stays null on the device.
template <class T, class Allocator>
cudaError_t uploadPlanArray(DeviceBuffer& buffer, const std::vector<T, Allocator>& values, cudaStream_t stream) {
    if (values.empty()) {
        return cudaSuccess;
    }
    const size_t bytes = values.size() * sizeof(T);
    cudaError_t status = allocateDevice(buffer, bytes);
    if (status == cudaSuccess) {
        status = cudaMemcpyAsync(buffer.get(), values.data(), bytes, cudaMemcpyHostToDevice, stream);
    }
    return status;
}

} // namespace

EngineResult CUDAEngine::render(const GPURenderJob& job) {
    failure_ = EngineFailure{};
    try {
        return renderSequence(job);
    } catch (...) {
        // Host memory or the planner's tile-index cap; the owners have freed everything.
        return fail("planning on the host (not enough memory)", cudaSuccess);
    }
}

EngineResult CUDAEngine::fail(const char* step, cudaError_t status) {
    failure_ = EngineFailure{step, status};
    return EngineResult::Failed;
}

EngineResult CUDAEngine::renderSequence(const GPURenderJob& job) {
    if (job.width < 1 || job.height < 1 || job.sourceImage == nullptr || job.outputImage == nullptr) {
        return fail("checking the job", cudaErrorInvalidValue);
    }
    const RenderSettings& settings = job.settings;
    const int32_t w = job.width;
    const int32_t h = job.height;
    const dim3 grid = launchGrid(w, h);
    const dim3 block = launchBlock();
    const size_t n = size_t(w) * size_t(h);
    const size_t planeBytes = n * sizeof(float);

    // An earlier call on this thread may have left an error (a device whose properties could not
    // be read, say); only this frame's work may decide the last-error check at the end.
    cudaGetLastError();

    // Declared before the device buffers so that the device buffers are freed first.
    std::vector<float> hostVectorX;
    std::vector<float> hostVectorY;
    std::vector<float> hostDepth;
    ovn_smear::SmearPlan plan;

    DeviceBuffer vectorX;
    DeviceBuffer vectorY;
    DeviceBuffer depth;
    DeviceBuffer sources;
    DeviceBuffer tileSources;
    DeviceBuffer pixelDepth;
    DeviceBuffer tileOffsets;

    cudaError_t status = allocateDevice(vectorX, planeBytes);
    if (status == cudaSuccess) status = allocateDevice(vectorY, planeBytes);
    if (status != cudaSuccess) return fail("allocating the vector planes", status);
    // A failed clear is caught by the last-error check at the end.
    cudaMemsetAsync(vectorX.get(), 0, planeBytes, stream);
    cudaMemsetAsync(vectorY.get(), 0, planeBytes, stream);

    if (settings.vectorsConnected && job.vectorsImage != nullptr) {
        launchKernel(ExtractMVKernel, grid, block, stream, job.vectorsImage, deviceAs<float>(vectorX),
                     deviceAs<float>(vectorY), job.vectorsPitch, w, h, job.vectorsWidth, job.vectorsHeight,
                     job.vectorsOffsetX, job.vectorsOffsetY, settings.vectors);
    }
    if (settings.depthConnected && job.depthImage != nullptr) {
        status = allocateDevice(depth, planeBytes);
        if (status != cudaSuccess) return fail("allocating the depth plane", status);
        launchKernel(ReadDepthKernel, grid, block, stream, job.depthImage, deviceAs<float>(depth), job.depthPitch, w,
                     h, job.depthWidth, job.depthHeight, job.depthOffsetX, job.depthOffsetY, settings.depth);
    }

    hostVectorX.assign(n, 0.0f);
    hostVectorY.assign(n, 0.0f);
    if (depth) {
        hostDepth.assign(n, 0.0f);
    }
    status = cudaMemcpyAsync(hostVectorX.data(), vectorX.get(), planeBytes, cudaMemcpyDeviceToHost, stream);
    if (status == cudaSuccess) {
        status = cudaMemcpyAsync(hostVectorY.data(), vectorY.get(), planeBytes, cudaMemcpyDeviceToHost, stream);
    }
    if (status == cudaSuccess && depth) {
        status = cudaMemcpyAsync(hostDepth.data(), depth.get(), planeBytes, cudaMemcpyDeviceToHost, stream);
    }
    if (status == cudaSuccess) status = cudaStreamSynchronize(stream);
    if (status != cudaSuccess) return fail("decoding the vectors and depth", status);

    CompositeSettings composite = settings.composite;
    composite.depthEnabled = settings.depthConnected && depth != nullptr;
    plan = ovn_smear::buildSmearPlan(w, h, hostVectorX.data(), hostVectorY.data(),
                                     hostDepth.empty() ? nullptr : hostDepth.data(), composite.depthEnabled,
                                     settings.depthBuckets, settings.displacementScale());

    status = uploadPlanArray(sources, plan.sources, stream);
    if (status == cudaSuccess) status = uploadPlanArray(tileSources, plan.tileSources, stream);
    if (status == cudaSuccess) status = uploadPlanArray(pixelDepth, plan.pixelDepth, stream);
    if (status == cudaSuccess) status = uploadPlanArray(tileOffsets, plan.tileOffsets, stream);
    if (status != cudaSuccess) return fail("uploading the smear plan", status);

    GPUForwardView view{};
    view.sourceImage = job.sourceImage;
    view.adjustedDepth = deviceAs<const float>(depth);
    view.vectorX = deviceAs<const float>(vectorX);
    view.vectorY = deviceAs<const float>(vectorY);
    view.width = w;
    view.height = h;
    view.sourcePitch = job.sourcePitch;
    view.sourceWidth = job.sourceWidth;
    view.sourceHeight = job.sourceHeight;
    view.sourceOffsetX = job.sourceOffsetX;
    view.sourceOffsetY = job.sourceOffsetY;
    launchKernel(OrderedSmearKernel, grid, block, stream, view, deviceAs<const ovn_smear::Source>(sources),
                 deviceAs<const int32_t>(tileSources), deviceAs<const uint64_t>(tileOffsets),
                 deviceAs<const float>(pixelDepth), plan.tilesX, job.outputImage, job.outputPitch, composite);

    const cudaError_t synchronised = cudaStreamSynchronize(stream);
    const cudaError_t lastError = cudaGetLastError();
    if (synchronised != cudaSuccess) return fail("compositing the smear", synchronised);
    if (lastError != cudaSuccess) return fail("running the kernels", lastError);
    return EngineResult::Rendered;
}

} // namespace velmora

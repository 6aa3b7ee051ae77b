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

int32_t CUDAEngine::render(const GPURenderJob& job) {
    try {
        return renderSequence(job);
    } catch (...) {
        // Host memory or the planner's tile-index cap; the owners have freed everything.
        return -1;
    }
}

int32_t CUDAEngine::renderSequence(const GPURenderJob& job) {
    if (job.width < 1 || job.height < 1 || job.sourceImage == nullptr || job.outputImage == nullptr) {
        return -1;
    }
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

    if (allocateDevice(vectorX, planeBytes) != cudaSuccess || allocateDevice(vectorY, planeBytes) != cudaSuccess) {
        return -1;
    }
    // A failed clear is caught by the last-error check at the end.
    cudaMemsetAsync(vectorX.get(), 0, planeBytes, stream);
    cudaMemsetAsync(vectorY.get(), 0, planeBytes, stream);

    if (job.vectorsConnected && job.vectorsImage != nullptr) {
        launchKernel(ExtractMVKernel, grid, block, stream, job.vectorsImage, deviceAs<float>(vectorX),
                     deviceAs<float>(vectorY), job.vectorsPitch, w, h, job.vectorsWidth, job.vectorsHeight,
                     job.vectorsOffsetX, job.vectorsOffsetY, job.channelMapping, job.maxDisplacement);
    }
    if (job.depthConnected && job.depthImage != nullptr) {
        if (allocateDevice(depth, planeBytes) != cudaSuccess) {
            return -1;
        }
        launchKernel(ReadDepthKernel, grid, block, stream, job.depthImage, deviceAs<float>(depth), job.depthPitch, w,
                     h, job.depthWidth, job.depthHeight, job.depthOffsetX, job.depthOffsetY, job.depthBlack,
                     job.depthWhite, job.invertDepth ? 1 : 0, job.depthChannel);
    }

    hostVectorX.assign(n, 0.0f);
    hostVectorY.assign(n, 0.0f);
    if (depth) {
        hostDepth.assign(n, 0.0f);
    }
    if (cudaMemcpyAsync(hostVectorX.data(), vectorX.get(), planeBytes, cudaMemcpyDeviceToHost, stream) !=
            cudaSuccess ||
        cudaMemcpyAsync(hostVectorY.data(), vectorY.get(), planeBytes, cudaMemcpyDeviceToHost, stream) !=
            cudaSuccess ||
        (depth && cudaMemcpyAsync(hostDepth.data(), depth.get(), planeBytes, cudaMemcpyDeviceToHost, stream) !=
                      cudaSuccess) ||
        cudaStreamSynchronize(stream) != cudaSuccess) {
        return -1;
    }

    const bool depthEnabled = job.depthConnected && depth != nullptr;
    plan = ovn_smear::buildSmearPlan(w, h, hostVectorX.data(), hostVectorY.data(),
                                     hostDepth.empty() ? nullptr : hostDepth.data(), depthEnabled,
                                     job.depthBuckets, job.blurMultiplier * job.maxDisplacement);

    if (uploadPlanArray(sources, plan.sources, stream) != cudaSuccess ||
        uploadPlanArray(tileSources, plan.tileSources, stream) != cudaSuccess ||
        uploadPlanArray(pixelDepth, plan.pixelDepth, stream) != cudaSuccess ||
        uploadPlanArray(tileOffsets, plan.tileOffsets, stream) != cudaSuccess) {
        return -1;
    }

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
                 deviceAs<const float>(pixelDepth), plan.tilesX, job.outputImage, job.outputPitch, depthEnabled,
                 job.smearStrength, job.smearCurve, job.depthTolerance);

    const cudaError_t synchronised = cudaStreamSynchronize(stream);
    const cudaError_t lastError = cudaGetLastError();
    return synchronised == cudaSuccess && lastError == cudaSuccess ? 0 : -1;
}

} // namespace velmora

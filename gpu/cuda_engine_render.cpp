// CUDAEngine::render: decode on the device, plan on the host, composite on the device.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "gpu/cuda_owners.h"
#include "gpu/gpu_engine.h"
#include "gpu/kernels/kernels.h"
#include "gpu/launch_kernel.h"
#include "core/thread_pool.h"
#include "smear/smear_plan.h"

namespace velmora {
namespace {

// Uploads one plan array; an empty array stays null on the device.
template <class T, class Allocator>
cudaError_t uploadPlanArray(DeviceBuffer& buffer, const std::vector<T, Allocator>& values, cudaStream_t stream) {
    // The buffer stays untouched here, so deviceAs hands the kernel a null pointer. The matching
    // data must say there is nothing to read through it.
    if (values.empty()) {
        return cudaSuccess;
    }
    const size_t bytes = values.size() * sizeof(T);
    cudaError_t status = allocateDevice(buffer, bytes);
    if (status == cudaSuccess) {
        // The copy is only queued. The vector must stay alive and unchanged until the stream is
        // synchronised, which is why callers pass arrays of a plan that lives as long as the whole
        // render.
        status = cudaMemcpyAsync(buffer.get(), values.data(), bytes, cudaMemcpyHostToDevice, stream);
    }
    return status;
}

} // namespace

// The boundary that keeps the interface's promise not to throw: renderSequence and
// compositeInWindows may throw from host allocations, the planner or the thread pool, and
// everything ends here as a Failed result. The old failure is cleared first, so failure() speaks
// of the latest call only.
EngineResult CUDAEngine::render(const GPURenderJob& job) {
    failure_ = EngineFailure{};
    try {
        return renderSequence(job);
    } catch (const std::bad_alloc&) {
        // Host memory or the planner's tile-index cap; the owners have freed everything.
        return fail("planning on the host (not enough memory)", cudaSuccess);
    } catch (...) {
        return fail("planning on the host", cudaSuccess);
    }
}

// Records the reason and returns Failed, so a caller can leave in one statement. Only the pointer
// to the step is kept, not its text; pass string literals, because failure() is read after the
// render has returned.
EngineResult CUDAEngine::fail(const char* step, cudaError_t status) {
    failure_ = EngineFailure{step, status};
    return EngineResult::Failed;
}

// Runs the frame on the borrowed stream in queue order: decode kernels, copies to the host, a
// wait, planning on the host, uploads, compositing, a last wait. Host code may read a downloaded
// plane only after a wait, and the device buffers belong to this call, so no path may report
// Rendered while work using them is still queued.
EngineResult CUDAEngine::renderSequence(const GPURenderJob& job) {
    // Sizes are tested before they are cast to size_t below, where a negative one would turn into
    // a huge count. Null vector and depth images are allowed and mean that the input is absent.
    if (job.width < 1 || job.height < 1 || job.sourceImage == nullptr || job.outputImage == nullptr) {
        return fail("checking the job", cudaErrorInvalidValue);
    }
    const RenderSettings& settings = job.settings;
    const int32_t w = job.width;
    const int32_t h = job.height;
    // Rounded up to whole blocks: 1920 x 1080 gives 120 x 68 blocks, which cover 1088 rows, and
    // the threads of the 8 extra rows return at once.
    const dim3 grid = launchGrid(w, h);
    const dim3 block = launchBlock();
    // Each factor is widened before multiplying, so the product cannot overflow 32 bits. 1920 x
    // 1080 gives 2,073,600 pixels and 8,294,400 bytes per float plane.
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

    // Without a vector image the cleared planes stay zero, and the rest of the sequence runs
    // unchanged on zero displacement. The launch status is not looked at here; a refused launch
    // shows up in the last-error check at the end.
    if (settings.vectorsConnected && job.vectorsImage != nullptr) {
        launchKernel(ExtractMVKernel, grid, block, stream, job.vectorsImage, deviceAs<float>(vectorX),
                     deviceAs<float>(vectorY), job.vectorsPitch, w, h, job.vectorsWidth, job.vectorsHeight,
                     job.vectorsOffsetX, job.vectorsOffsetY, settings.vectors);
    }
    // Allocated only when there is an image to read. From here on a null depth buffer is the
    // signal for "no depth" in the copies, the planner call and the view.
    if (settings.depthConnected && job.depthImage != nullptr) {
        status = allocateDevice(depth, planeBytes);
        if (status != cudaSuccess) return fail("allocating the depth plane", status);
        launchKernel(ReadDepthKernel, grid, block, stream, job.depthImage, deviceAs<float>(depth), job.depthPitch, w,
                     h, job.depthWidth, job.depthHeight, job.depthOffsetX, job.depthOffsetY, settings.depth);
    }

    // Sized before any copy is queued: the copies write through data(), so these vectors must not
    // grow or move until the wait below.
    hostVectorX.assign(n, 0.0f);
    hostVectorY.assign(n, 0.0f);
    if (depth) {
        hostDepth.assign(n, 0.0f);
    }
    // Queued on the same stream as the decode kernels, so each copy starts only after the kernels
    // have filled the planes.
    status = cudaMemcpyAsync(hostVectorX.data(), vectorX.get(), planeBytes, cudaMemcpyDeviceToHost, stream);
    if (status == cudaSuccess) {
        status = cudaMemcpyAsync(hostVectorY.data(), vectorY.get(), planeBytes, cudaMemcpyDeviceToHost, stream);
    }
    if (status == cudaSuccess && depth) {
        status = cudaMemcpyAsync(hostDepth.data(), depth.get(), planeBytes, cudaMemcpyDeviceToHost, stream);
    }
    // The planner reads the host planes directly, so the copies must have finished before it
    // starts.
    if (status == cudaSuccess) status = cudaStreamSynchronize(stream);
    if (status != cudaSuccess) return fail("decoding the vectors and depth", status);

    CompositeSettings composite = settings.composite;
    // Depth can be connected without an image having been uploaded. Testing the buffer as well
    // keeps depthEnabled true only when adjustedDepth in the view is not null.
    composite.depthEnabled = settings.depthConnected && depth != nullptr;
    ThreadPool& pool = ThreadPool::shared();
    plan = ovn_smear::buildSmearPlanSources(w, h, hostVectorX.data(), hostVectorY.data(),
                                            hostDepth.empty() ? nullptr : hostDepth.data(), composite.depthEnabled,
                                            settings.depthBuckets, settings.displacementScale(), pool);
    // More than one window means the tile index exceeds what one piece may hold. Then the whole
    // index is not built, and compositeInWindows builds each part when its turn comes; otherwise
    // the single index goes into the plan and up with it.
    const std::vector<ovn_smear::TileRows> windows = ovn_smear::tileIndexWindows(plan, w, h, job.tileEntryBudget, pool);
    const bool windowed = windows.size() > 1;
    if (!windowed) ovn_smear::buildWholeTileIndex(plan, w, h, job.tileEntryBudget, pool);

    status = uploadPlanArray(sources, plan.sources, stream);
    if (status == cudaSuccess) status = uploadPlanArray(tileSources, plan.tileSources, stream);
    if (status == cudaSuccess) status = uploadPlanArray(pixelDepth, plan.pixelDepth, stream);
    if (status == cudaSuccess) status = uploadPlanArray(tileOffsets, plan.tileOffsets, stream);
    if (status != cudaSuccess) return fail("uploading the smear plan", status);

    // Holds borrowed pointers only: the image belongs to the job's owner, the planes to the local
    // buffers above. adjustedDepth is null when no depth was read.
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
    if (windowed) {
        // A failure has already been recorded by the callee, so its result is passed on as it is.
        // On success control still falls through to the final checks, which also catch a refused
        // launch from any of the windows.
        const EngineResult result = compositeInWindows(job, plan, windows, view, composite, sources, pixelDepth);
        if (result != EngineResult::Rendered) return result;
    } else {
        launchKernel(OrderedSmearKernel, grid, block, stream, view, deviceAs<const ovn_smear::Source>(sources),
                     deviceAs<const int32_t>(tileSources), deviceAs<const uint64_t>(tileOffsets),
                     deviceAs<const float>(pixelDepth), plan.tilesX, job.outputImage, job.outputPitch, composite, 0);
    }

    // Both statuses are fetched before either is tested, so the thread's last error is cleared
    // even when the wait itself failed. The wait must come first, since errors of kernels still
    // running are not known before it.
    const cudaError_t synchronised = cudaStreamSynchronize(stream);
    const cudaError_t lastError = cudaGetLastError();
    if (synchronised != cudaSuccess) return fail("compositing the smear", synchronised);
    if (lastError != cudaSuccess) return fail("running the kernels", lastError);
    return EngineResult::Rendered;
}

// A tile index too large for one piece goes up a window of tile rows at a time, into buffers sized
// for the largest window, and each window's rows are composited before the next window replaces it.
EngineResult CUDAEngine::compositeInWindows(const GPURenderJob& job, const ovn_smear::SmearPlan& plan,
                                            const std::vector<ovn_smear::TileRows>& windows, const GPUForwardView& view,
                                            const CompositeSettings& composite, const DeviceBuffer& sources,
                                            const DeviceBuffer& pixelDepth) {
    // The largest entry count and the largest row count may come from different windows, so they
    // are found separately. Every window then fits the same two buffers without a new allocation.
    uint64_t mostEntries = 0;
    int32_t mostRows = 0;
    for (const ovn_smear::TileRows& rows : windows) {
        mostEntries = std::max(mostEntries, rows.entries);
        mostRows = std::max(mostRows, rows.end - rows.first);
    }
    DeviceBuffer tileSources;
    DeviceBuffer tileOffsets;
    // One offset per tile and one more: 40 tile rows of 120 tiles need 4801 offsets, or 38,408
    // bytes. If no window has an entry, tileSources is not allocated and stays null.
    cudaError_t status = allocateDevice(tileOffsets, (size_t(mostRows) * size_t(plan.tilesX) + 1) * sizeof(uint64_t));
    if (status == cudaSuccess && mostEntries > 0) status = allocateDevice(tileSources, size_t(mostEntries) * sizeof(int32_t));
    if (status != cudaSuccess) return fail("uploading the smear plan", status);

    for (const ovn_smear::TileRows& rows : windows) {
        // Only one window's index is held on the host at a time. An allocation failure in here
        // unwinds through this method to the handler in render.
        const ovn_smear::TileIndexWindow window =
            ovn_smear::buildTileIndexWindow(plan, view.width, view.height, rows, job.tileEntryBudget, ThreadPool::shared());
        // Overwriting the shared buffers is sound because the previous iteration waited for its
        // kernel. Within this iteration the copies are queued ahead of the launch, so the kernel
        // sees the new window.
        status = cudaMemcpyAsync(tileOffsets.get(), window.tileOffsets.data(), window.tileOffsets.size() * sizeof(uint64_t),
                                 cudaMemcpyHostToDevice, stream);
        if (status == cudaSuccess && !window.tileSources.empty()) {
            status = cudaMemcpyAsync(tileSources.get(), window.tileSources.data(),
                                     window.tileSources.size() * sizeof(int32_t), cudaMemcpyHostToDevice, stream);
        }
        if (status != cudaSuccess) return fail("uploading the smear plan", status);
        // Turns tile rows into pixel rows. With 16-pixel tiles and a height of 1080, tile rows 40
        // to 68 start at pixel row 640 and end at min(1080, 1088) = 1080, so the grid covers 440
        // rows in 28 blocks.
        const int32_t firstRow = rows.first * ovn_smear::kTileSize;
        const int32_t endRow = std::min(view.height, rows.end * ovn_smear::kTileSize);
        // The grid of each launch counts from zero, so rows.first tells the kernel which part of
        // the frame it is on. The view and the output pointer still describe the full frame.
        launchKernel(OrderedSmearKernel, launchGrid(view.width, endRow - firstRow), launchBlock(), stream, view,
                     deviceAs<const ovn_smear::Source>(sources), deviceAs<const int32_t>(tileSources),
                     deviceAs<const uint64_t>(tileOffsets), deviceAs<const float>(pixelDepth), plan.tilesX,
                     job.outputImage, job.outputPitch, composite, rows.first);
        // The window's host arrays go when this iteration ends; the copies must have read them.
        status = cudaStreamSynchronize(stream);
        if (status != cudaSuccess) return fail("compositing the smear", status);
    }
    return EngineResult::Rendered;
}

} // namespace velmora

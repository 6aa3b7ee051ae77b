// The GPU render entry: device choice, uploads, the engine's render and the download.
#include "gpu/render_on_gpu.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/cuda_owners.h"
#include "gpu/gpu_engine.h"

namespace velmora {
namespace {

using velmora::Float4;
using velmora::FreshArray;

// Carries the runtime's text for a status as what(), which renderOnGpu copies into the caller's
// message.
class CudaFailure : public std::runtime_error {
public:
    explicit CudaFailure(cudaError_t status) : std::runtime_error(cudaGetErrorString(status)) {}
};

// Turns a status into an exception, so that a failure at any step of renderOnDevice unwinds
// through CallResources and releases what was allocated so far.
void check(cudaError_t status) {
    if (status != cudaSuccess) {
        throw CudaFailure(status);
    }
}

// An empty query counts as "go on", so callers that never abort need not supply one.
bool abortRequested(const AbortQuery& abortQuery) { return abortQuery && abortQuery(); }

// Message assignment must not let an allocation failure escape the entry.
void setMessage(std::string& message, const char* text) noexcept {
    try {
        message = text;
    } catch (...) {
    }
}

// True when the device can run our kernels; fills its name.
bool deviceQualifies(int device, std::string& name) {
    // A device whose properties or compute mode cannot be read is passed over, not treated as an
    // error of the render. Such a failed query can leave a last error on the thread, which the
    // engine clears before its own work.
    cudaDeviceProp properties;
    std::memset(&properties, 0, sizeof properties);
#if CUDART_VERSION >= 13000
    // The runtime dropped computeMode from the properties; it is an attribute now.
    if (cudaGetDeviceProperties(&properties, device) != cudaSuccess) {
        return false;
    }
    int computeMode = cudaComputeModeDefault;
    if (cudaDeviceGetAttribute(&computeMode, cudaDevAttrComputeMode, device) != cudaSuccess) {
        return false;
    }
#else
    if (cudaGetDeviceProperties_v2(&properties, device) != cudaSuccess) {
        return false;
    }
    const int computeMode = properties.computeMode;
#endif
    // Major and minor are joined into one number: 7.5 gives 75 and passes, 7.0 gives 70 and does
    // not, 8.0 gives 80. A device in prohibited mode accepts no contexts, so it is refused however
    // new it is.
    if (properties.major * 10 + properties.minor < 75 || computeMode == cudaComputeModeProhibited) {
        return false;
    }
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    name.assign(properties.name, strnlen(properties.name, sizeof properties.name));
    return true;
}

// Indexes both staging and images in CallResources; kSlotCount must stay last because it sizes
// those arrays.
enum Slot { kSourceSlot = 0, kVectorsSlot = 1, kDepthSlot = 2, kSlotCount = 3 };

// Everything one call allocates after device selection. Members are destroyed in reverse order:
// engine, stream (synchronised first), download plane, device buffers, staging planes.
struct CallResources {
    // One staging plane per slot, because an earlier upload may still be reading its plane while
    // the next one is being filled.
    std::vector<float4> staging[kSlotCount];
    DeviceBuffer images[kSlotCount];
    DeviceBuffer output;
    std::vector<float4> download;
    StreamOwner stream;
    std::unique_ptr<IGPUEngine> engine;
};

// Device images hold B, G, R, A: the staging plane swaps red and blue.
void uploadImage(CallResources& resources, Slot slot, const FreshArray<Float4>& plane, size_t n) {
    // Leaves the slot's device image null, which the engine takes as "not uploaded".
    if (plane.empty()) {
        return;
    }
    std::vector<float4>& staging = resources.staging[slot];
    staging.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // A pixel with x, y, z, w of 0.1, 0.2, 0.3, 1 is stored as 0.3, 0.2, 0.1, 1. The download
        // loop in renderOnDevice undoes the same swap, so the two must change together.
        staging[i].x = plane[i].z;
        staging[i].y = plane[i].y;
        staging[i].z = plane[i].x;
        staging[i].w = plane[i].w;
    }
    const size_t bytes = n * sizeof(float4);
    check(allocateDevice(resources.images[slot], bytes));
    // Returns without waiting. The staging plane lives in CallResources and must not be resized or
    // refilled until the stream has been synchronised.
    check(cudaMemcpyAsync(resources.images[slot].get(), staging.data(), bytes, cudaMemcpyHostToDevice,
                          resources.stream.get()));
}

// The engine's reason in words: the fixed sentence, then the step and the runtime's own text when
// the runtime failed.
std::string engineFailureText(const EngineFailure& failure) {
    // The step has to read on from "while": a failed allocation gives "It stopped while allocating
    // the vector planes: out of memory." For a host failure the status is cudaSuccess and the
    // runtime's part is left out.
    std::string text = std::string("CUDA smear render failed (device error or insufficient memory). It stopped while ") +
                       failure.step;
    if (failure.status != cudaSuccess) text += std::string(": ") + cudaGetErrorString(failure.status);
    return text + ".";
}

// Does the whole render on one chosen device: checks sizes, queues the uploads, runs the engine,
// downloads and swaps the channels back. It returns only Rendered or Aborted; everything else is
// thrown and turned into Failed by renderOnGpu. Until the last abort test has passed, neither
// outputBuffer nor message is touched, so an aborted call leaves both as they were.
GpuRenderResult renderOnDevice(int device, const std::string& deviceName, const RenderSettings& settings,
                               int32_t width, int32_t height, const FreshArray<Float4>& sourceCopy,
                               const FreshArray<Float4>& vectorCopy, const FreshArray<Float4>& depthCopy,
                               FreshArray<Float4>& outputBuffer, const AbortQuery& abortQuery,
                               std::string& message, uint64_t tileEntryBudget) {
    // Must precede the stream and every allocation, which belong to the device that is current
    // when they are made. renderOnGpu puts the caller's device back afterwards.
    check(cudaSetDevice(device));

    // Multiplied in 64 bits, since 50000 x 50000 is 2,500,000,000 and overflows int32_t. The sides
    // are also tested one by one, because two negative sides would give a positive product. Planes
    // that are not connected may have any size, as they are not read.
    const int64_t n64 = int64_t(width) * int64_t(height);
    if (width < 1 || height < 1 || int64_t(sourceCopy.size()) != n64 ||
        (settings.vectorsConnected && int64_t(vectorCopy.size()) != n64) ||
        (settings.depthConnected && int64_t(depthCopy.size()) != n64)) {
        throw std::runtime_error("CUDA input dimensions do not match.");
    }
    const size_t n = size_t(n64);

    CallResources resources;
    resources.download.assign(n, float4{0.0f, 0.0f, 0.0f, 0.0f});

    // The raw handle goes to its owner straight after creation, with nothing in between that could
    // throw and leak it.
    cudaStream_t stream = nullptr;
    check(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking));
    resources.stream.reset(stream);

    uploadImage(resources, kSourceSlot, sourceCopy, n);
    if (settings.vectorsConnected) {
        uploadImage(resources, kVectorsSlot, vectorCopy, n);
    }
    if (settings.depthConnected) {
        uploadImage(resources, kDepthSlot, depthCopy, n);
    }
    const size_t imageBytes = n * sizeof(float4);
    check(allocateDevice(resources.output, imageBytes));

    // The query is polled between stages only: at entry, after the uploads are queued, after the
    // engine's render and after the download. A running render is not interrupted.
    if (abortRequested(abortQuery)) {
        return Aborted;
    }

    GPURenderJob job;
    // All images share the working size here, so the offsets keep their zero defaults and each
    // pitch, counted in pixels, equals the width.
    job.width = job.sourceWidth = job.vectorsWidth = job.depthWidth = width;
    job.height = job.sourceHeight = job.vectorsHeight = job.depthHeight = height;
    job.sourceImage = deviceAs<const float4>(resources.images[kSourceSlot]);
    job.vectorsImage = deviceAs<const float4>(resources.images[kVectorsSlot]);
    job.depthImage = deviceAs<const float4>(resources.images[kDepthSlot]);
    job.outputImage = deviceAs<float4>(resources.output);
    job.sourcePitch = job.vectorsPitch = job.depthPitch = job.outputPitch = width;
    job.settings = settings;
    job.tileEntryBudget = tileEntryBudget;

    // The engine borrows the stream, so it is stored in the member that is destroyed before the
    // stream's owner.
    resources.engine = createGpuEngine(kCudaBackend);
    if (!resources.engine || !resources.engine->initialize(0, resources.stream.get())) {
        throw std::runtime_error("CUDA engine initialization failed.");
    }
    // The text is built while the engine still exists; the throw then destroys the engine along
    // with the other resources.
    if (resources.engine->render(job) != EngineResult::Rendered) {
        throw std::runtime_error(engineFailureText(resources.engine->failure()));
    }
    if (abortRequested(abortQuery)) {
        return Aborted;
    }

    check(cudaMemcpyAsync(resources.download.data(), resources.output.get(), imageBytes, cudaMemcpyDeviceToHost,
                          resources.stream.get()));
    // The copy fills the download plane asynchronously, so the loop below may read it only after
    // this wait.
    check(cudaStreamSynchronize(resources.stream.get()));
    if (abortRequested(abortQuery)) {
        return Aborted;
    }

    // Built before outputBuffer changes, so nothing can fail once the frame is written.
    std::string rendered = "CUDA - " + deviceName;
    // The resize is the last step that can throw. If it does, the call ends as Failed and no pixel
    // has been written.
    outputBuffer.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const float4& p = resources.download[i];
        outputBuffer[i] = Float4{p.z, p.y, p.x, p.w};
    }
    // A swap allocates nothing, so the message cannot fail after the frame is in place.
    message.swap(rendered);
    return Rendered;
}

} // namespace

// Chooses the device and turns every outcome into a result. DeviceUnavailable means that no device
// could be selected, while Failed means that something threw, in most cases inside renderOnDevice.
// Since setMessage swallows its own failures, the handlers cannot throw either.
GpuRenderResult renderOnGpu(const RenderSettings& settings, int32_t width, int32_t height,
                            const FreshArray<Float4>& sourceCopy, const FreshArray<Float4>& vectorCopy,
                            const FreshArray<Float4>& depthCopy, FreshArray<Float4>& outputBuffer,
                            const AbortQuery& abortQuery, std::string& message, uint64_t tileEntryBudget) {
    // Outlives everything below, so the caller's device comes back after the last release.
    CurrentDeviceRestorer previousDevice;
    try {
        if (abortRequested(abortQuery)) {
            return Aborted;
        }
        int count = 0;
        const cudaError_t countStatus = cudaGetDeviceCount(&count);
        if (countStatus != cudaSuccess) {
            setMessage(message, cudaGetErrorString(countStatus));
            return DeviceUnavailable;
        }
        if (count <= 0) {
            setMessage(message, "No CUDA device is available.");
            return DeviceUnavailable;
        }
        // If recorded is still -1 after the query, the restorer does nothing and the search below
        // starts at device 0.
        int recorded = -1;
        cudaGetDevice(&recorded);
        previousDevice.record(recorded);

        // The current device first, then the higher numbers, then from 0 upward.
        const int start = recorded < 0 ? 0 : recorded;
        std::string deviceName;
        for (int i = 0; i < count; ++i) {
            // Wraps around so that each device is tried once: with 4 devices and device 2 current,
            // the order is 2, 3, 0, 1.
            const int candidate = (start + i) % count;
            if (deviceQualifies(candidate, deviceName)) {
                // The first device that qualifies is final. If the render fails there, the
                // exception leaves the loop and no other device is tried.
                return renderOnDevice(candidate, deviceName, settings, width, height, sourceCopy, vectorCopy,
                                      depthCopy, outputBuffer, abortQuery, message, tileEntryBudget);
            }
        }
        setMessage(message, "CUDA requires an NVIDIA GPU with compute capability 7.5 or newer.");
        return DeviceUnavailable;
    } catch (const std::bad_alloc&) {
        // The exception's own text would only name its type.
        setMessage(message, "Not enough host memory for the GPU render.");
        return Failed;
    } catch (const std::exception& e) {
        // Receives the texts thrown by check, the size test and the engine failure. The call's
        // resources have already been released by unwinding when this runs.
        setMessage(message, e.what());
        return Failed;
    } catch (...) {
        setMessage(message, "Unexpected CUDA failure.");
        return Failed;
    }
}

} // namespace velmora

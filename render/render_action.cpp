/*
 * Carries out one render call for an OpenFX host: it reads the parameters, fetches the clip
 * images, copies them onto the output's grid and then draws a debug view, a missing-input overlay
 * or the smeared frame. Values needed before the branch are gathered first; the rest are read when
 * the engine settings are built. Smeared frames go to the GPU engine unless it is switched off,
 * and the CPU engine takes over when the GPU gives no frame and the mode allows it. Both engines
 * fill an intermediate buffer, which reaches the host's image only after a successful result.
 */
#include "render/render_action.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "gpu/render_on_gpu.h"
#include "plugin/host_suites.h"
#include "plugin/image_access.h"
#include "plugin/parameter_access.h"
#include "plugin/renderer_status.h"
#include "render/debug_views.h"
#include "render/decoding.h"
#include "core/render_settings.h"
#include "smear/cpu_renderer.h"

namespace velmora {

namespace {

// readFrameParams clamps the parameter to 0..2, so gpuMode holds one of these values.
enum GpuMode { kGpuOn = 0, kGpuIfSupported = 1, kGpuOff = 2 };
// The parameter is not clamped: any other value, 0 included, goes on to the smear render.
enum OutputMode { kRawVectors = 1, kAdjustedDepth = 2 };

// Indexed by the depthBuckets choice, which makeRenderSettings clamps to 0..5. Adding or removing
// an entry means changing that clamp too.
constexpr int32_t kBucketCounts[] = {256, 1024, 4096, 65536, 131072, 262144};

// Engines take choices as index + 1. A host may hand over any int; the largest must not wrap
// (any value past the options behaves like one that is out of range anyway).
int32_t choiceCode(int index) { return index < std::numeric_limits<int>::max() ? index + 1 : index; }

// Parameters read before the branch; the smear-only ones are read after depth is decoded.
struct FrameParams {
    float maxDisplacement = 0.0f;
    float blurMultiplier = 0.0f;
    // Already in the engines' index + 1 form: choice 0 is stored as 1.
    int32_t channelMapping = 1;
    int smearOutputMode = 0;
    int gpuMode = kGpuIfSupported;
    float depthBlack = 0.0f;
    float depthWhite = 0.0f;
    bool invertDepth = false;
    // Kept zero-based, as decodeDepth and the depth view receive it; only the call to renderOnGpu
    // converts it with choiceCode.
    int depthChannel = 0;
};

FrameParams readFrameParams(OfxParamSetHandle params, double time) {
    FrameParams p;
    p.maxDisplacement = static_cast<float>(readDoubleAtTime(params, "maxDisplacement", time));
    p.blurMultiplier = static_cast<float>(readDoubleAtTime(params, "blurMultiplier", time));
    p.channelMapping = choiceCode(readIntAtTime(params, "channelMapping", time));
    p.smearOutputMode = readIntAtTime(params, "smearOutputMode", time);
    // An index outside the options lands on the nearest one: 7 becomes kGpuOff and -1 becomes
    // kGpuOn.
    p.gpuMode = std::clamp(readIntAtTime(params, "gpuMode", time), 0, 2);
    p.depthBlack = static_cast<float>(readDoubleAtTime(params, "depthBlack", time));
    p.depthWhite = static_cast<float>(readDoubleAtTime(params, "depthWhite", time));
    p.invertDepth = readIntAtTime(params, "invertDepth", time) != 0;
    p.depthChannel = readIntAtTime(params, "depthChannel", time);
    return p;
}

// Call this only once the motion vectors are known to be connected, because vectorsConnected is
// set without a check. Values from p are copied over, while the smear-only parameters are read
// here at the same time.
RenderSettings makeRenderSettings(const FrameParams& p, OfxParamSetHandle params, double time, bool depthConnected) {
    RenderSettings settings;
    settings.vectors.maxDisplacement = p.maxDisplacement;
    settings.blurMultiplier = p.blurMultiplier;
    settings.vectors.channelMapping = p.channelMapping;
    settings.depth.depthBlack = p.depthBlack;
    settings.depth.depthWhite = p.depthWhite;
    settings.depth.invertDepth = p.invertDepth;
    settings.depthConnected = depthConnected;
    settings.vectorsConnected = true;
    // Scaled to a fraction in double before narrowing: a parameter value of 35 becomes 0.35.
    settings.composite.smearStrength = static_cast<float>(readDoubleAtTime(params, "smearStrength", time) * 0.01);
    settings.composite.smearCurve = choiceCode(readIntAtTime(params, "smearCurve", time));
    settings.composite.depthTolerance = static_cast<float>(readDoubleAtTime(params, "depthTolerance", time) * 0.01);
    // Choice 4 gives 131072 buckets; an index of 9 is clamped to 5 and gives 262144.
    settings.depthBuckets = kBucketCounts[std::clamp(readIntAtTime(params, "depthBuckets", time), 0, 5)];
    return settings;
}

// A clip takes part only when the host says it is connected.
bool isConnected(OfxImageClipHandle clip) {
    const HostSuites& s = hostSuites();
    if (clip == nullptr) return false;
    OfxPropertySetHandle properties = nullptr;
    if (s.imageEffectSuite->clipGetPropertySet(clip, &properties) != kOfxStatOK || properties == nullptr) return false;
    int connected = 0;
    // The returned status is ignored: connected starts at 0, so a property the host does not
    // answer counts as not connected.
    s.propertySuite->propGetInt(properties, kOfxImageClipPropConnected, 0, &connected);
    return connected != 0;
}

// The caller takes over the returned image and must see that it is released. Pass a null status
// where the handle alone decides.
OfxPropertySetHandle fetchImage(OfxImageClipHandle clip, double time, OfxStatus* status) {
    OfxPropertySetHandle image = nullptr;
    const OfxStatus result = hostSuites().imageEffectSuite->clipGetImage(clip, time, nullptr, &image);
    if (status != nullptr) *status = result;
    return image;
}

} // namespace

// An aborted frame returns kOfxStatOK, just as a finished one does. Exceptions, such as the one
// checkWorkingGrid throws for an oversized grid, are not caught here and reach the caller.
OfxStatus renderAction(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
    const HostSuites& s = hostSuites();
    if (s.imageEffectSuite == nullptr || s.propertySuite == nullptr || s.parameterSuite == nullptr) {
        return kOfxStatErrMissingHostFeature;
    }

    // The effect renders from host memory only.
    for (const char* flag : {kOfxImageEffectPropCudaEnabled, kOfxImageEffectPropOpenCLEnabled,
                             kOfxImageEffectPropMetalEnabled}) {
        // Starts at 0, so a host that does not know the flag is taken to be rendering from host
        // memory.
        int enabled = 0;
        s.propertySuite->propGetInt(inArgs, flag, 0, &enabled);
        if (enabled != 0) return kOfxStatErrUnsupported;
    }
    // Asked before any parameter or image is read, so a cancelled frame costs almost nothing.
    if (s.imageEffectSuite->abort(effect) != 0) return kOfxStatOK;
    if (s.messageSuiteV2 != nullptr) s.messageSuiteV2->clearPersistentMessage(effect);

    double time = 0.0;
    s.propertySuite->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    OfxParamSetHandle params = nullptr;
    if (s.imageEffectSuite->getParamSet(effect, &params) != kOfxStatOK) return kOfxStatErrUnknown;
    const FrameParams p = readFrameParams(params, time);

    OfxImageClipHandle sourceClip = nullptr, vectorsClip = nullptr, depthClip = nullptr, outputClip = nullptr;
    s.imageEffectSuite->clipGetHandle(effect, "Source", &sourceClip, nullptr);
    s.imageEffectSuite->clipGetHandle(effect, "MotionVectors", &vectorsClip, nullptr);
    s.imageEffectSuite->clipGetHandle(effect, "DepthMap", &depthClip, nullptr);
    s.imageEffectSuite->clipGetHandle(effect, "Output", &outputClip, nullptr);
    // Only these two clips are required. A null vectors or depth handle is fine, since isConnected
    // reports it as not connected.
    if (sourceClip == nullptr || outputClip == nullptr) return kOfxStatErrBadHandle;
    const bool vectorsConnected = isConnected(vectorsClip);
    const bool depthConnected = isConnected(depthClip);

    FetchedImages images;
    // Declared before the first fetch so that it covers the early returns between fetches, and
    // after images so that it is destroyed while images still exists.
    FetchedImagesGuard releaseOnExit(images);
    OfxStatus status = kOfxStatOK;
    images.source = fetchImage(sourceClip, time, &status);
    if (status != kOfxStatOK || images.source == nullptr) return kOfxStatErrImageFormat;
    if (vectorsConnected) images.motionVectors = fetchImage(vectorsClip, time, nullptr);
    if (depthConnected) images.depthMap = fetchImage(depthClip, time, nullptr);
    images.output = fetchImage(outputClip, time, &status);
    if (status != kOfxStatOK || images.output == nullptr) return kOfxStatErrImageFormat;
    // A connected clip without an image fails the frame. Treating it as unconnected would quietly
    // drop the depth test or show the overlay instead.
    if ((vectorsConnected && images.motionVectors == nullptr) || (depthConnected && images.depthMap == nullptr)) {
        return kOfxStatFailed;
    }

    const ImageView sourceView = makeImageView(images.source);
    // Not const, because the render window replaces its area of interest below.
    ImageView outputView = makeImageView(images.output);
    // Indices the host does not answer keep the bounds.
    s.propertySuite->propGetInt(inArgs, kOfxImageEffectPropRenderWindow, 0, &outputView.windowX1);
    s.propertySuite->propGetInt(inArgs, kOfxImageEffectPropRenderWindow, 1, &outputView.windowY1);
    s.propertySuite->propGetInt(inArgs, kOfxImageEffectPropRenderWindow, 2, &outputView.windowX2);
    s.propertySuite->propGetInt(inArgs, kOfxImageEffectPropRenderWindow, 3, &outputView.windowY2);

    const int32_t width = outputView.width;
    const int32_t height = outputView.height;
    // Runs before any buffer is sized from these numbers. A grid of 65536 x 32768 is exactly 2^31
    // pixels and is refused; one row fewer passes.
    checkWorkingGrid(width, height);
    DecodedInputs inputs;
    resampleToGrid(sourceView, width, height, outputView.x1, outputView.y1, inputs.sourceCopy);

    // The debug views come before the check for missing vectors, so adjusted depth can be viewed
    // with no vectors connected.
    if (p.smearOutputMode == kRawVectors) {
        renderRawVectorView(effect, images.motionVectors, width, height, outputView);
        return kOfxStatOK;
    }
    if (p.smearOutputMode == kAdjustedDepth) {
        renderAdjustedDepthView(effect, images.depthMap, width, height, outputView, p.depthChannel, p.depthBlack,
                                p.depthWhite, p.invertDepth);
        return kOfxStatOK;
    }
    if (!vectorsConnected) {
        renderMissingVectorsOverlay(effect, inputs.sourceCopy, depthConnected, width, height, outputView);
        return kOfxStatOK;
    }

    const size_t pixelCount = size_t(width) * size_t(height);
    resampleToGrid(makeImageView(images.motionVectors), width, height, outputView.x1, outputView.y1,
                   inputs.vectorCopy);
    if (depthConnected) {
        // Decoded before the engine is chosen, so a CPU fallback finds it ready.
        resampleToGrid(makeImageView(images.depthMap), width, height, outputView.x1, outputView.y1, inputs.depthCopy);
        inputs.adjustedDepth.assign(pixelCount, 0.0f);
        decodeDepth(inputs.depthCopy.data(), width, height, p.depthChannel, p.depthBlack, p.depthWhite,
                    p.invertDepth, inputs.adjustedDepth.data());
    }
    const RenderSettings settings = makeRenderSettings(p, params, time, depthConnected);
    std::vector<Float4> outputBuffer(pixelCount, Float4{0.0f, 0.0f, 0.0f, 0.0f});
    // Handed to both engines, so a cancel can be noticed while they work and not just between
    // steps.
    const AbortQuery abortQuery = [effect] { return hostSuites().imageEffectSuite->abort(effect) != 0; };

    if (p.gpuMode == kGpuOff) {
        setRendererStatus(effect, "CPU - GPU Acceleration OFF");
    } else {
        std::string message;
        // The GPU gets the resampled vectors and depth, not the decoded planes, which is why
        // vectorX and vectorY are still empty here.
        const int32_t result = renderOnGpu(settings, choiceCode(p.depthChannel), width, height, inputs.sourceCopy,
                                           inputs.vectorCopy, inputs.depthCopy, outputBuffer, abortQuery, message);
        if (result == Rendered) {
            setRendererStatus(effect, message);
            writeToOutput(outputBuffer.data(), outputView, width, height);
            return kOfxStatOK;
        }
        // An abort must not start the CPU engine. The host's image stays as it was.
        if (result == Aborted) return kOfxStatOK;
        // At this point the GPU has neither rendered nor aborted, and message goes into the text
        // shown to the user. kGpuIfSupported carries on to the CPU path.
        if (p.gpuMode == kGpuOn) {
            const std::string text = "GPU ON could not render: " + message +
                                     " Select ON if supported or OFF (CPU) to allow CPU rendering.";
            setRendererStatus(effect, text);
            if (s.messageSuiteV2 != nullptr) {
                // The text is passed as an argument to "%s" so that a percent sign inside it is
                // not read as a format directive.
                s.messageSuiteV2->setPersistentMessage(effect, kOfxMessageError, "Velmora.CUDA", "%s", text.c_str());
            }
            return kOfxStatFailed;
        }
        setRendererStatus(effect, "CPU fallback - " + message);
    }

    inputs.vectorX.assign(pixelCount, 0.0f);
    inputs.vectorY.assign(pixelCount, 0.0f);
    decodeVectors(inputs.vectorCopy.data(), width, height, settings.vectors.channelMapping, settings.vectors.maxDisplacement,
                  inputs.vectorX.data(), inputs.vectorY.data());
    // Only the GPU reads the resampled passes once they are decoded; at 4K they are half a GiB.
    std::vector<Float4>().swap(inputs.vectorCopy);
    // Swapping with an empty temporary gives the memory back at once; clear() would keep the
    // capacity.
    std::vector<Float4>().swap(inputs.depthCopy);
    // An unconnected depth clip leaves adjustedDepth empty, and the engine is then given a null
    // depth pointer.
    const int32_t result = ovn_smear::renderSmearOnCpu(
        settings, inputs.sourceCopy.data(), inputs.vectorX.data(), inputs.vectorY.data(),
        inputs.adjustedDepth.empty() ? nullptr : inputs.adjustedDepth.data(), width, height, outputBuffer.data(),
        width, height, abortQuery);
    switch (result) {
    case ovn_smear::kCpuRendered: writeToOutput(outputBuffer.data(), outputView, width, height); return kOfxStatOK;
    case ovn_smear::kCpuAborted: return kOfxStatOK;
    case ovn_smear::kCpuOutOfMemory: return kOfxStatErrMemory;
    default: return kOfxStatFailed;
    }
}

} // namespace velmora

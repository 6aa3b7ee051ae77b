// The render action's host side: render arguments, parameters, images, and the report of the
// frame back to the host. The frame itself goes through renderFrame on plain data.
#include "plugin/render_action.h"

#include "plugin/frame_parameters.h"
#include "plugin/host_suites.h"
#include "plugin/image_access.h"
#include "plugin/renderer_status.h"
#include "render/render_frame.h"

namespace velmora {

namespace {

// A clip takes part only when the host says it is connected.
bool isConnected(OfxImageClipHandle clip) {
    const HostSuites& s = hostSuites();
    if (clip == nullptr) return false;
    OfxPropertySetHandle properties = nullptr;
    if (s.imageEffectSuite->clipGetPropertySet(clip, &properties) != kOfxStatOK || properties == nullptr) return false;
    int connected = 0;
    s.propertySuite->propGetInt(properties, kOfxImageClipPropConnected, 0, &connected);
    return connected != 0;
}

OfxPropertySetHandle fetchImage(OfxImageClipHandle clip, double time, OfxStatus* status) {
    OfxPropertySetHandle image = nullptr;
    const OfxStatus result = hostSuites().imageEffectSuite->clipGetImage(clip, time, nullptr, &image);
    if (status != nullptr) *status = result;
    return image;
}

OfxStatus statusOf(FrameOutcome outcome) {
    switch (outcome) {
    case FrameOutcome::Rendered:
    case FrameOutcome::Aborted: return kOfxStatOK;
    case FrameOutcome::OutOfMemory: return kOfxStatErrMemory;
    default: return kOfxStatFailed;
    }
}

} // namespace

OfxStatus renderAction(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
    const HostSuites& s = hostSuites();
    if (s.imageEffectSuite == nullptr || s.propertySuite == nullptr || s.parameterSuite == nullptr) {
        return kOfxStatErrMissingHostFeature;
    }

    // The effect renders from host memory only.
    for (const char* flag : {kOfxImageEffectPropCudaEnabled, kOfxImageEffectPropOpenCLEnabled,
                             kOfxImageEffectPropMetalEnabled}) {
        int enabled = 0;
        s.propertySuite->propGetInt(inArgs, flag, 0, &enabled);
        if (enabled != 0) return kOfxStatErrUnsupported;
    }
    if (s.imageEffectSuite->abort(effect) != 0) return kOfxStatOK;
    if (s.messageSuiteV2 != nullptr) s.messageSuiteV2->clearPersistentMessage(effect);

    double time = 0.0;
    s.propertySuite->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    OfxParamSetHandle params = nullptr;
    if (s.imageEffectSuite->getParamSet(effect, &params) != kOfxStatOK) return kOfxStatErrUnknown;
    const FrameParameters parameters = readFrameParameters(params, time);

    OfxImageClipHandle sourceClip = nullptr, vectorsClip = nullptr, depthClip = nullptr, outputClip = nullptr;
    s.imageEffectSuite->clipGetHandle(effect, "Source", &sourceClip, nullptr);
    s.imageEffectSuite->clipGetHandle(effect, "MotionVectors", &vectorsClip, nullptr);
    s.imageEffectSuite->clipGetHandle(effect, "DepthMap", &depthClip, nullptr);
    s.imageEffectSuite->clipGetHandle(effect, "Output", &outputClip, nullptr);
    if (sourceClip == nullptr || outputClip == nullptr) return kOfxStatErrBadHandle;
    const bool vectorsConnected = isConnected(vectorsClip);
    const bool depthConnected = isConnected(depthClip);

    FetchedImages images;
    FetchedImagesGuard releaseOnExit(images);
    OfxStatus status = kOfxStatOK;
    images.source = fetchImage(sourceClip, time, &status);
    if (status != kOfxStatOK || images.source == nullptr) return kOfxStatErrImageFormat;
    if (vectorsConnected) images.motionVectors = fetchImage(vectorsClip, time, nullptr);
    if (depthConnected) images.depthMap = fetchImage(depthClip, time, nullptr);
    images.output = fetchImage(outputClip, time, &status);
    if (status != kOfxStatOK || images.output == nullptr) return kOfxStatErrImageFormat;
    if ((vectorsConnected && images.motionVectors == nullptr) || (depthConnected && images.depthMap == nullptr)) {
        return kOfxStatFailed;
    }

    FrameRequest request;
    request.settings = parameters.settings;
    request.settings.vectorsConnected = true; // the engines see vectors only when they are there
    request.settings.depthConnected = depthConnected;
    request.settings.composite.depthEnabled = depthConnected;
    request.outputMode = parameters.outputMode;
    request.gpuMode = parameters.gpuMode;
    request.source = makeImageView(images.source);
    request.output = makeImageView(images.output);
    // Indices the host does not answer keep the bounds.
    s.propertySuite->propGetInt(inArgs, kOfxImageEffectPropRenderWindow, 0, &request.output.windowX1);
    s.propertySuite->propGetInt(inArgs, kOfxImageEffectPropRenderWindow, 1, &request.output.windowY1);
    s.propertySuite->propGetInt(inArgs, kOfxImageEffectPropRenderWindow, 2, &request.output.windowX2);
    s.propertySuite->propGetInt(inArgs, kOfxImageEffectPropRenderWindow, 3, &request.output.windowY2);
    // Only the passes the output mode reads are checked as images.
    const bool smearing = parameters.outputMode != OutputMode::RawVectors &&
                          parameters.outputMode != OutputMode::AdjustedDepth;
    ImageView vectorsView, depthView;
    if (vectorsConnected && parameters.outputMode != OutputMode::AdjustedDepth) {
        vectorsView = makeImageView(images.motionVectors);
        request.vectors = &vectorsView;
    }
    if (depthConnected && (parameters.outputMode == OutputMode::AdjustedDepth || (smearing && vectorsConnected))) {
        depthView = makeImageView(images.depthMap);
        request.depth = &depthView;
    }
    request.abortQuery = [effect] { return hostSuites().imageEffectSuite->abort(effect) != 0; };

    const FrameResult result = renderFrame(request);
    if (!result.rendererStatus.empty()) setRendererStatus(effect, result.rendererStatus);
    if (!result.error.empty() && s.messageSuiteV2 != nullptr) {
        s.messageSuiteV2->setPersistentMessage(effect, kOfxMessageError, "Velmora.CUDA", "%s", result.error.c_str());
    }
    return statusOf(result.outcome);
}

} // namespace velmora

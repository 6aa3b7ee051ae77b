// The render action's host side: render arguments, parameters, images, and the report of the
// frame back to the host. The frame itself goes through renderFrame on plain data.
#include "plugin/render_action.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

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

// Says why the frame failed, or what to fix, in the host's two channels: a persistent message on
// the effect (cleared by the next render) and one log line.
void tell(OfxImageEffectHandle effect, const char* type, const std::string& text) {
    const HostSuites& s = hostSuites();
    // The text is an argument, never the format.
    if (s.messageSuiteV2 != nullptr) s.messageSuiteV2->setPersistentMessage(effect, type, "Velmora.Render", "%s", text.c_str());
    if (s.messageSuite != nullptr) s.messageSuite->message(effect, kOfxMessageLog, "Velmora.Render", "%s", text.c_str());
}

// A depth pass the black and white points flatten: a warning with its own id and log line, so it
// neither hides inside another message nor replaces one.
void tellDepthWarning(OfxImageEffectHandle effect, const std::string& text) {
    const HostSuites& s = hostSuites();
    if (s.messageSuiteV2 != nullptr) {
        s.messageSuiteV2->setPersistentMessage(effect, kOfxMessageWarning, "Velmora.Depth", "%s", text.c_str());
    }
    if (s.messageSuite != nullptr) s.messageSuite->message(effect, kOfxMessageLog, "Velmora.Depth", "%s", text.c_str());
}

OfxStatus failWith(OfxImageEffectHandle effect, OfxStatus status, const std::string& text) {
    tell(effect, kOfxMessageError, text);
    return status;
}

std::string timeText(double time) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", time);
    return text;
}

std::string noImageText(const char* clip, double time) {
    return std::string(clip) + " has no image at time " + timeText(time) +
           ". Extend the clip to cover this frame or disconnect it.";
}

// The image as a view, or the reason it cannot be one, naming the clip.
bool viewOf(OfxPropertySetHandle image, const char* clip, ImageView& view, std::string& reason) {
    try {
        view = makeImageView(image);
        return true;
    } catch (const std::runtime_error& e) {
        reason = std::string(e.what()) == kNotFloatRgba
                     ? std::string(clip) + " is not 32-bit float RGBA. Convert it to 32-bit float RGBA before this effect."
                     : std::string(clip) + " has invalid bounds or row stride.";
        return false;
    }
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
    // A proxy render hands over smaller images with the same vectors; a scale the host does not
    // answer, or cannot mean, is full resolution.
    double renderScale[2] = {1.0, 1.0};
    for (int axis = 0; axis < 2; ++axis) {
        s.propertySuite->propGetDouble(inArgs, kOfxImageEffectPropRenderScale, axis, &renderScale[axis]);
        if (!(renderScale[axis] > 0.0 && renderScale[axis] <= 1e6)) renderScale[axis] = 1.0;
    }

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
    if (status != kOfxStatOK || images.source == nullptr) {
        return failWith(effect, kOfxStatErrImageFormat, noImageText("Source", time));
    }
    if (vectorsConnected) images.motionVectors = fetchImage(vectorsClip, time, nullptr);
    if (depthConnected) images.depthMap = fetchImage(depthClip, time, nullptr);
    images.output = fetchImage(outputClip, time, &status);
    if (status != kOfxStatOK || images.output == nullptr) {
        return failWith(effect, kOfxStatErrImageFormat, noImageText("Output", time));
    }
    if (vectorsConnected && images.motionVectors == nullptr) {
        return failWith(effect, kOfxStatFailed, noImageText("MotionVectors", time));
    }
    if (depthConnected && images.depthMap == nullptr) {
        return failWith(effect, kOfxStatFailed, noImageText("DepthMap", time));
    }

    FrameRequest request;
    request.settings = parameters.settings;
    request.settings.vectorsConnected = true; // the engines see vectors only when they are there
    request.settings.depthConnected = depthConnected;
    request.settings.composite.depthEnabled = depthConnected;
    request.settings.vectors.renderScaleX = float(renderScale[0]);
    request.settings.vectors.renderScaleY = float(renderScale[1]);
    request.outputMode = parameters.outputMode;
    request.gpuMode = parameters.gpuMode;
    std::string reason;
    if (!viewOf(images.source, "Source", request.source, reason) ||
        !viewOf(images.output, "Output", request.output, reason)) {
        return failWith(effect, kOfxStatFailed, reason);
    }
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
        if (!viewOf(images.motionVectors, "MotionVectors", vectorsView, reason)) {
            return failWith(effect, kOfxStatFailed, reason);
        }
        request.vectors = &vectorsView;
    }
    if (depthConnected && (parameters.outputMode == OutputMode::AdjustedDepth || (smearing && vectorsConnected))) {
        if (!viewOf(images.depthMap, "DepthMap", depthView, reason)) return failWith(effect, kOfxStatFailed, reason);
        request.depth = &depthView;
    }
    request.abortQuery = [effect] { return hostSuites().imageEffectSuite->abort(effect) != 0; };

    FrameResult result;
    try {
        result = renderFrame(request);
    } catch (const std::runtime_error& e) {
        // A grid too large to address, or an input with no pixels.
        return failWith(effect, kOfxStatFailed, e.what());
    }
    // The frame's outcome is decided (a rendered frame is already in Output): a report that runs
    // out of memory is dropped rather than turning the outcome into a failure.
    const auto report = [](const auto& step) {
        try {
            step();
        } catch (const std::bad_alloc&) {
        }
    };
    if (!result.rendererStatus.empty()) report([&] { setRendererStatus(effect, result.rendererStatus); });
    // Warnings before the frame's own error, which a host that shows one message at a time shows
    // instead.
    if (!result.depthWarning.empty()) report([&] { tellDepthWarning(effect, result.depthWarning); });
    if (!result.warning.empty()) report([&] { tell(effect, kOfxMessageWarning, result.warning); });
    if (result.outcome == FrameOutcome::Failed && request.gpuMode == GpuMode::On) {
        // The renderer status already logged it; the GPU keeps its own message id.
        if (s.messageSuiteV2 != nullptr) {
            s.messageSuiteV2->setPersistentMessage(effect, kOfxMessageError, "Velmora.CUDA", "%s",
                                                   result.error.c_str());
        }
    } else if (!result.error.empty()) {
        tell(effect, kOfxMessageError, result.error);
    }
    return statusOf(result.outcome);
}

} // namespace velmora

// A tiny image effect for testing the host: out = Source × gain inside the render window,
// one abort poll per row. Clips Source, Mask (optional), Output; parameters gain, steps,
// mode, grp, flip, page.
#include <cstring>
#include <mutex>

#include "openfx/ofx_core.h"
#include "openfx/ofx_image_effect.h"
#include "openfx/ofx_message.h"
#include "openfx/ofx_param.h"
#include "openfx/ofx_property.h"
#include "tests/host/fake_effect.h"

#if defined(_WIN32)
// The entry points are looked up by name in the loaded library, so they need C linkage, which
// keeps the names unmangled, and an explicit export.
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps the symbols reachable even when the library is built with hidden
// visibility.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Set by setHost, which must run before the load action because load dereferences it.
OfxHost* gHost = nullptr;
// This and the next two suites are filled by load and then used without null checks, so no other
// action may come before a successful load.
const OfxPropertySuiteV1* gProps = nullptr;
const OfxParameterSuiteV1* gParams = nullptr;
const OfxImageEffectSuiteV1* gEffects = nullptr;
// Set whenever the host offers either version of the message suite; gMessageV2 stays null if only
// version 1 is there. Both may be null, and render checks each before use.
const OfxMessageSuiteV1* gMessage = nullptr;
const OfxMessageSuiteV2* gMessageV2 = nullptr;
std::mutex gMutex;  // two instances may render at once
// Tests read this through fakeEffectState. The lists of actions and parameter statuses grow with
// each call, while the render and change fields hold only the latest values.
FakeEffectState gState;

// The host owns the characters, so they are copied at once. A property that cannot be read leaves
// the pointer null and gives an empty string, since building a std::string from null is undefined.
std::string getString(OfxPropertySetHandle set, const char* name) {
    char* value = nullptr;
    gProps->propGetString(set, name, 0, &value);
    return value == nullptr ? std::string() : std::string(value);
}

// Gives the fallback when the read fails. Render passes -1, so a test can tell a property the host
// never set from one set to 0.
int getInt(OfxPropertySetHandle set, const char* name, int fallback) {
    int value = fallback;
    return gProps->propGetInt(set, name, 0, &value) == kOfxStatOK ? value : fallback;
}

// The property, parameter and effect suites are required and loading fails without them; the
// message suite is optional.
OfxStatus load() {
    gProps = static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, kOfxPropertySuite, 1));
    gParams = static_cast<const OfxParameterSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxParameterSuite, 1));
    gEffects = static_cast<const OfxImageEffectSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxImageEffectSuite, 1));
    if (gProps == nullptr || gParams == nullptr || gEffects == nullptr) return kOfxStatErrMissingHostFeature;
    gMessageV2 = static_cast<const OfxMessageSuiteV2*>(gHost->fetchSuite(gHost->host, kOfxMessageSuite, 2));
    // Version 2 begins with the same message function as version 1, so its table can be used
    // through the version 1 type. Version 1 is requested only if version 2 is refused.
    gMessage = gMessageV2 != nullptr
                   ? reinterpret_cast<const OfxMessageSuiteV1*>(gMessageV2)
                   : static_cast<const OfxMessageSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxMessageSuite, 1));
    // At most one of the two flags is true; both are false when the host has no message suite.
    gState.gotMessageV2 = gMessageV2 != nullptr;
    gState.gotMessageV1 = gMessageV2 == nullptr && gMessage != nullptr;
    return kOfxStatOK;
}

OfxStatus describe(OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    if (gEffects->getPropertySet(effect, &props) != kOfxStatOK) return kOfxStatErrUnknown;
    gProps->propSetString(props, kOfxPropLabel, 0, "Fake");
    gProps->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    gProps->propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    // Float is the only depth offered, and Image::pixel depends on it.
    gProps->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
    return kOfxStatOK;
}

// Records the host's status for every definition, in order, including refusals. A refused
// parameter returns null, so the caller skips its properties and describing goes on; a refused
// clip, by contrast, ends describeInContext.
OfxPropertySetHandle defineParam(OfxParamSetHandle set, const char* type, const char* name, const char* label) {
    OfxPropertySetHandle props = nullptr;
    const OfxStatus status = gParams->paramDefine(set, type, name, &props);
    gState.paramDefineStatus.push_back(status);
    if (status != kOfxStatOK) return nullptr;
    gProps->propSetString(props, kOfxPropLabel, 0, label);
    return props;
}

OfxStatus describeInContext(OfxImageEffectHandle effect) {
    const char* clips[] = {"Source", "Mask", "Output"};
    for (const char* name : clips) {
        OfxPropertySetHandle props = nullptr;
        const OfxStatus status = gEffects->clipDefine(effect, name, &props);
        if (status != kOfxStatOK) return status;
        // RGBA only: with float channels a pixel is 4 x 4 = 16 bytes, the step used by
        // Image::pixel.
        gProps->propSetString(props, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
        // Render never fetches the mask; it is here so that the host has an optional clip to
        // handle.
        if (std::strcmp(name, "Mask") == 0) gProps->propSetInt(props, kOfxImageClipPropOptional, 0, 1);
    }
    OfxParamSetHandle set = nullptr;
    if (gEffects->getParamSet(effect, &set) != kOfxStatOK) return kOfxStatErrUnknown;
    if (OfxPropertySetHandle p = defineParam(set, kOfxParamTypeDouble, "gain", "Gain")) {
        gProps->propSetString(p, kOfxParamPropHint, 0, "Multiplies the source.");
        gProps->propSetDouble(p, kOfxParamPropDefault, 0, 0.5);
        gProps->propSetDouble(p, kOfxParamPropMin, 0, 0.0);
        gProps->propSetDouble(p, kOfxParamPropMax, 0, 2.0);
    }
    if (OfxPropertySetHandle p = defineParam(set, kOfxParamTypeInteger, "steps", "Steps")) {
        gProps->propSetInt(p, kOfxParamPropDefault, 0, 3);
    }
    if (OfxPropertySetHandle p = defineParam(set, kOfxParamTypeChoice, "mode", "Mode")) {
        // The default of a choice is an index from 0, so 1 selects "Second".
        gProps->propSetInt(p, kOfxParamPropDefault, 0, 1);
        const char* options[] = {"First", "Second", "Third"};
        for (int i = 0; i < 3; ++i) gProps->propSetString(p, kOfxParamPropChoiceOption, i, options[i]);
    }
    // Defined before flip, which names it as its parent. The returned properties are not needed.
    defineParam(set, kOfxParamTypeGroup, "grp", "Group");
    if (OfxPropertySetHandle p = defineParam(set, kOfxParamTypeBoolean, "flip", "Flip")) {
        gProps->propSetString(p, kOfxParamPropParent, 0, "grp");
        gProps->propSetInt(p, kOfxParamPropDefault, 0, 1);
    }
    if (OfxPropertySetHandle p = defineParam(set, kOfxParamTypePage, "page", "Page")) {
        // The page lists children by name and leaves out steps.
        const char* children[] = {"gain", "mode", "flip"};
        for (int i = 0; i < 3; ++i) gProps->propSetString(p, kOfxParamPropPageChild, i, children[i]);
    }
    OfxParamHandle steps = nullptr;
    OfxPropertySetHandle stepsProps = nullptr;
    // Hides steps through the property set that paramGetHandle returns, not the one paramDefine
    // gave, so the flag holds only if the host lets a defined parameter be changed this way.
    if (gParams->paramGetHandle(set, "steps", &steps, &stepsProps) == kOfxStatOK) {
        gProps->propSetInt(stepsProps, kOfxParamPropSecret, 0, 1);
    }
    return kOfxStatOK;
}

// paramGetValueAtTime takes untyped variadic arguments, so T has to match the parameter: double
// for gain, int for the integer, choice and boolean ones. If the name is not found, out keeps the
// caller's value.
template <typename T>
void readParam(OfxParamSetHandle set, const char* name, double time, T* out) {
    OfxParamHandle param = nullptr;
    if (gParams->paramGetHandle(set, name, &param, nullptr) == kOfxStatOK) {
        gParams->paramGetValueAtTime(param, time, out);
    }
}

// A view of one fetched image. Bounds are x1, y1, x2, y2 with the upper ends excluded, and data
// points at pixel (x1, y1). The handle must be given back with clipReleaseImage, which render
// does.
struct Image {
    OfxPropertySetHandle handle = nullptr;
    char* data = nullptr;
    int bounds[4] = {0, 0, 0, 0};
    int rowBytes = 0;

    // Null outside the bounds or without data, so callers need no range check of their own. With
    // bounds {10, 20, 30, 40} and rowBytes 320, pixel (12, 21) lies at 1 x 320 + 2 x 16 = 352
    // bytes.
    float* pixel(int x, int y) const {
        if (data == nullptr || x < bounds[0] || x >= bounds[2] || y < bounds[1] || y >= bounds[3]) return nullptr;
        return reinterpret_cast<float*>(data + static_cast<long>(y - bounds[1]) * rowBytes + (x - bounds[0]) * 16L);
    }
};

OfxStatus fetch(OfxImageEffectHandle effect, const char* clipName, double time, Image* image) {
    OfxImageClipHandle clip = nullptr;
    if (gEffects->clipGetHandle(effect, clipName, &clip, nullptr) != kOfxStatOK) return kOfxStatFailed;
    const OfxStatus status = gEffects->clipGetImage(clip, time, nullptr, &image->handle);
    // A host that reports success but hands over no image counts as a failure; any other error
    // status is passed on unchanged.
    if (status != kOfxStatOK || image->handle == nullptr) return status == kOfxStatOK ? kOfxStatFailed : status;
    void* data = nullptr;
    gProps->propGetPointer(image->handle, kOfxImagePropData, 0, &data);
    image->data = static_cast<char*>(data);
    gProps->propGetIntN(image->handle, kOfxImagePropBounds, 4, image->bounds);
    gProps->propGetInt(image->handle, kOfxImagePropRowBytes, 0, &image->rowBytes);
    return kOfxStatOK;
}

OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle in) {
    double time = 0.0;
    int window[4] = {0, 0, 0, 0};
    gProps->propGetDouble(in, kOfxPropTime, 0, &time);
    gProps->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, window);
    OfxParamSetHandle set = nullptr;
    gEffects->getParamSet(effect, &set);
    double gain = 0.0;
    int steps = 0, mode = 0, flip = 0;
    readParam(set, "gain", time, &gain);
    readParam(set, "steps", time, &steps);
    readParam(set, "mode", time, &mode);
    readParam(set, "flip", time, &flip);
    {
        // Held only while the arguments are recorded, not during the pixel loop, so two instances
        // can really render at the same time.
        std::lock_guard<std::mutex> lock(gMutex);
        gState.time = time;
        std::memcpy(gState.window, window, sizeof window);
        gProps->propGetDoubleN(in, kOfxImageEffectPropRenderScale, 2, gState.scale);
        gState.field = getString(in, kOfxImageEffectPropFieldToRender);
        gState.sequential = getInt(in, kOfxImageEffectPropSequentialRenderStatus, -1);
        gState.interactive = getInt(in, kOfxImageEffectPropInteractiveRenderStatus, -1);
        gState.draft = getInt(in, kOfxImageEffectPropRenderQualityDraft, -1);
        gState.cuda = getInt(in, kOfxImageEffectPropCudaEnabled, -1);
        gState.openCL = getInt(in, kOfxImageEffectPropOpenCLEnabled, -1);
        gState.metal = getInt(in, kOfxImageEffectPropMetalEnabled, -1);
        gState.gain = gain;
        gState.steps = steps;
        gState.mode = mode;
        gState.flip = flip;
    }

    Image source, output;
    // A missing source is not fatal: the window is filled with zeros instead. Only the output's
    // status decides the result of the render.
    const OfxStatus sourceStatus = fetch(effect, "Source", time, &source);
    const OfxStatus outputStatus = fetch(effect, "Output", time, &output);
    int rows = 0;
    if (outputStatus == kOfxStatOK) {
        for (int y = window[1]; y < window[3]; ++y) {
            // Polled before the row is written, so an abort on the fourth poll leaves rows at 3.
            // The action still returns OK after an abort; rowsWritten is what shows it.
            if (gEffects->abort(effect) != 0) break;
            for (int x = window[0]; x < window[2]; ++x) {
                float* out = output.pixel(x, y);
                const float* src = sourceStatus == kOfxStatOK ? source.pixel(x, y) : nullptr;
                // Testing out in the loop condition skips pixels of the window that lie outside
                // the output image.
                for (int c = 0; c < 4 && out != nullptr; ++c) {
                    // The product is taken in double, because gain is one, and then narrowed. A
                    // source pixel that is missing or out of bounds gives 0 in all four channels.
                    out[c] = src != nullptr ? static_cast<float>(src[c] * gain) : 0.0f;
                }
            }
            ++rows;
        }
    }
    // Each image is released if it was obtained, even when fetching the other one failed.
    if (source.handle != nullptr) gEffects->clipReleaseImage(source.handle);
    if (output.handle != nullptr) gEffects->clipReleaseImage(output.handle);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gState.rowsWritten = rows;
    }
    // Passes a string and an integer through the variadic call, so a test can check that the host
    // formats both.
    if (gMessage != nullptr) gMessage->message(effect, kOfxMessageLog, "Fake.Rows", "%s wrote %d rows", "fake", rows);
    if (gMessageV2 != nullptr) {
        // The persistent error stays with the effect after this render until a later one that
        // finds its source clears it.
        if (sourceStatus != kOfxStatOK) {
            gMessageV2->setPersistentMessage(effect, kOfxMessageError, "Fake.Source", "no source (%d)", sourceStatus);
        } else {
            gMessageV2->clearPersistentMessage(effect);
        }
    }
    return outputStatus == kOfxStatOK ? kOfxStatOK : kOfxStatFailed;
}

OfxStatus instanceChanged(OfxPropertySetHandle in) {
    std::lock_guard<std::mutex> lock(gMutex);
    gState.changedType = getString(in, kOfxPropType);
    gState.changedName = getString(in, kOfxPropName);
    gState.changedReason = getString(in, kOfxPropChangeReason);
    gProps->propGetDouble(in, kOfxPropTime, 0, &gState.changedTime);
    gProps->propGetDoubleN(in, kOfxImageEffectPropRenderScale, 2, gState.changedScale);
    return kOfxStatOK;
}

OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle) {
    {
        // Released before the action is dispatched: render and instanceChanged take the same
        // mutex, and locking a std::mutex twice on one thread is undefined and would typically
        // hang.
        std::lock_guard<std::mutex> lock(gMutex);
        gState.actions.push_back(action);
    }
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    if (std::strcmp(action, kOfxActionLoad) == 0) return load();
    if (std::strcmp(action, kOfxActionDescribe) == 0) return describe(effect);
    if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0) return describeInContext(effect);
    // Instances keep no data of their own, so creating and destroying them only has to be
    // accepted.
    if (std::strcmp(action, kOfxActionCreateInstance) == 0) return kOfxStatOK;
    if (std::strcmp(action, kOfxActionDestroyInstance) == 0) return kOfxStatOK;
    if (std::strcmp(action, kOfxActionInstanceChanged) == 0) return instanceChanged(in);
    if (std::strcmp(action, kOfxImageEffectActionRender) == 0) return render(effect, in);
    // Tells the host to apply its default behaviour for actions not handled here; they are still
    // recorded above.
    return kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { gHost = host; }

// The host finds everything through this record: API name and version, identifier, plugin version
// 1.0, then the two functions, setHost being called before mainEntry.
OfxPlugin gPlugin = {kOfxImageEffectPluginApi, 1, "org.velmora.tests.FakeEffect", 1, 0, setHost, mainEntry};

}  // namespace

FAKE_EXPORT int OfxGetNumberOfPlugins() { return 1; }
FAKE_EXPORT OfxPlugin* OfxGetPlugin(int n) { return n == 0 ? &gPlugin : nullptr; }
// Not part of OpenFX: a test looks it up in the loaded library. The pointer refers to the
// library's own memory, so it is valid only until the library is unloaded.
FAKE_EXPORT FakeEffectState* fakeEffectState() { return &gState; }

// The image-effect suite, version 1: property and parameter sets, clips, images and abort.
// Image memory is not offered.
#include <new>

#include "host/suites.h"

namespace velmora::host {
namespace {

OfxStatus getPropertySet(OfxImageEffectHandle handle, OfxPropertySetHandle* out) {
    return guarded([&] {
        Effect* effect = Effect::fromHandle(handle);
        if (effect == nullptr) return kOfxStatErrBadHandle;
        if (auto fault = SuiteAccess::suiteCall(&effect->host(), "getPropertySet")) return *fault;
        if (out == nullptr) return kOfxStatErrValue;
        if (auto fault = SuiteAccess::propertySetFault(effect->host(), effect->isInstance())) return *fault;
        *out = effect->properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus getParamSet(OfxImageEffectHandle handle, OfxParamSetHandle* out) {
    return guarded([&] {
        Effect* effect = Effect::fromHandle(handle);
        if (effect == nullptr) return kOfxStatErrBadHandle;
        if (auto fault = SuiteAccess::suiteCall(&effect->host(), "getParamSet")) return *fault;
        if (out == nullptr) return kOfxStatErrValue;
        if (auto fault = SuiteAccess::paramSetFault(effect->host(), effect->isInstance())) return *fault;
        *out = effect->paramSet().handle();
        return kOfxStatOK;
    });
}

OfxStatus clipDefine(OfxImageEffectHandle handle, const char* name, OfxPropertySetHandle* props) {
    return guarded([&] {
        Effect* effect = Effect::fromHandle(handle);
        if (effect == nullptr) return kOfxStatErrBadHandle;
        if (auto fault = SuiteAccess::suiteCall(&effect->host(), "clipDefine")) return *fault;
        return SuiteAccess::clipDefine(*effect, name, props);
    });
}

OfxStatus clipGetHandle(OfxImageEffectHandle handle, const char* name, OfxImageClipHandle* out,
                        OfxPropertySetHandle* props) {
    return guarded([&] {
        Effect* effect = Effect::fromHandle(handle);
        if (effect == nullptr) return kOfxStatErrBadHandle;
        if (auto fault = SuiteAccess::suiteCall(&effect->host(), "clipGetHandle")) return *fault;
        if (name == nullptr) return kOfxStatErrUnknown;
        if (out == nullptr) return kOfxStatErrValue;
        if (auto fault = SuiteAccess::namedFault(&effect->host(), &Faults::clipGetHandle, name)) return *fault;
        Clip* clip = effect->clip(name);
        if (clip == nullptr) return kOfxStatErrUnknown;
        *out = clip->handle();
        if (props != nullptr) *props = clip->properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus clipGetPropertySet(OfxImageClipHandle handle, OfxPropertySetHandle* out) {
    Clip* clip = Clip::fromHandle(handle);
    if (clip == nullptr) return kOfxStatErrBadHandle;
    if (auto fault = SuiteAccess::suiteCall(&clip->effect().host(), "clipGetPropertySet")) return *fault;
    if (out == nullptr) return kOfxStatErrValue;
    *out = clip->properties().handle();
    return kOfxStatOK;
}

OfxStatus clipGetImage(OfxImageClipHandle handle, OfxTime time, const OfxRectD* region, OfxPropertySetHandle* out) {
    return guarded([&] {
        Clip* clip = Clip::fromHandle(handle);
        if (clip == nullptr) return kOfxStatErrBadHandle;
        if (out == nullptr) return kOfxStatErrValue;
        if (auto fault = SuiteAccess::suiteCall(&clip->effect().host(), "clipGetImage")) {
            *out = nullptr;
            return *fault;
        }
        return SuiteAccess::clipGetImage(*clip, time, region, out);
    });
}

OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
    return guarded([&] { return SuiteAccess::clipReleaseImage(image); });
}

OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle handle, OfxTime time, OfxRectD* out) {
    return guarded([&] {
        Clip* clip = Clip::fromHandle(handle);
        if (clip == nullptr) return kOfxStatErrBadHandle;
        if (auto fault = SuiteAccess::suiteCall(&clip->effect().host(), "clipGetRegionOfDefinition")) return *fault;
        if (out == nullptr) return kOfxStatErrValue;
        return SuiteAccess::clipGetRegionOfDefinition(*clip, time, out);
    });
}

int abortQuery(OfxImageEffectHandle handle) {
    try {
        Effect* effect = Effect::fromHandle(handle);
        if (effect == nullptr) return 0;
        if (SuiteAccess::suiteCall(&effect->host(), "abort")) return 1;
        return SuiteAccess::abort(*effect);
    } catch (...) {
        return 1;  // a callback that throws asks to stop
    }
}

OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryFree(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryLock(OfxImageMemoryHandle, void**) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,   getParamSet,        clipDefine,      clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortQuery,       imageMemoryAlloc,   imageMemoryFree, imageMemoryLock,
    imageMemoryUnlock,
};

}  // namespace

const OfxImageEffectSuiteV1* imageEffectSuiteV1() { return &kImageEffectSuite; }

}  // namespace velmora::host

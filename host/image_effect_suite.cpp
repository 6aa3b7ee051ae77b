// The image-effect suite, version 1: property and parameter sets, clips, images and abort.
// Image memory is not offered.
#include <new>

#include "host/handle_registry.h"
#include "host/suites.h"

namespace velmora::host {
namespace {

// Answers plugin calls about effects, clips and images. The functions in the suite table typically
// turn a C handle into an object, ask the gate whether the call may go on, check the pointers and
// leave the longer work to SuiteAccess. A fetched image becomes a property set kept by its
// Instance, which also logs fetches and releases under imageMutex_. The handle given out leads
// back to that Instance through the image-owner lookup, so a release needs nothing but the handle.
// A second release of the same image is logged and answered with an error.
void setRect(PropertySet& p, const char* name, const OfxRectI& r) { p.defineInt(name, {r.x1, r.y1, r.x2, r.y2}); }

}  // namespace

// Once the clip is known to belong to an instance, the outcome is appended to fetchLog_ whether
// the fetch is refused, finds no image or succeeds. The region is not used to crop anything; the
// log only notes whether one was passed. *out stays null unless the fetch succeeds.
OfxStatus SuiteAccess::clipGetImage(Clip& clip, OfxTime time, const OfxRectD* region, OfxPropertySetHandle* out) {
    *out = nullptr;
    // The cast below is valid only for instances, so a clip of a descriptor has to be turned away
    // first.
    if (!clip.effect().isInstance()) return kOfxStatErrBadHandle;
    auto& instance = static_cast<Instance&>(clip.effect());
    ImageFetch record{clip.name(), time, region != nullptr, kOfxStatOK, nullptr};

    // The gate is asked before imageMutex_ is taken, so its code does not run inside the lock. The
    // answer is held back until the lock is there, because logging the refusal needs it.
    const std::optional<OfxStatus> refused = gateFetchImage(clip);
    std::unique_lock<std::mutex> lock(instance.imageMutex_);
    if (refused) {
        record.status = *refused;
        instance.fetchLog_.push_back(record);
        return record.status;
    }
    std::shared_ptr<HostImage> image;
    if (clip.connected()) {
        // Instance::image() locks the same non-recursive mutex, so holding it across this call
        // would deadlock. Other threads may change the logs in the gap, which is why nothing read
        // from them before this point is reused.
        lock.unlock();
        image = instance.image(clip.name(), time);
        lock.lock();
    }
    if (!image) {
        record.status = kOfxStatFailed;  // no image at that time: the effect treats it as black
        instance.fetchLog_.push_back(record);
        return record.status;
    }

    // The entry shares ownership of the image, so the pixel pointer published below stays valid
    // even if setImage() replaces the image on the clip meanwhile.
    auto fetched = std::make_unique<Instance::Fetched>();
    fetched->clip = clip.name();
    fetched->image = image;
    fetched->properties = std::make_unique<PropertySet>(&instance.host(), false);
    PropertySet& p = *fetched->properties;
    p.defineString(kOfxPropType, {kOfxTypeImage});
    p.defineString(kOfxImageEffectPropPixelDepth, {image->pixelDepth});
    p.defineString(kOfxImageEffectPropComponents, {image->components});
    p.defineString(kOfxImageEffectPropPreMultiplication, {image->preMultiplication});
    p.defineDouble(kOfxImageEffectPropRenderScale, {image->renderScale.x, image->renderScale.y});
    p.defineDouble(kOfxImagePropPixelAspectRatio, {image->pixelAspectRatio});
    // A reported value, when set, is published in place of the image's real one, here and for the
    // bounds, region of definition and row bytes. The image itself is not altered.
    p.definePointer(kOfxImagePropData, {image->reportedData ? *image->reportedData : image->data()});
    const OfxRectI bounds = image->reportedBounds ? *image->reportedBounds : image->bounds();
    setRect(p, kOfxImagePropBounds, bounds);
    // The fallback is the bounds just published, not the image's own. With only reportedBounds set
    // to 0, 0, 8, 8, the region of definition also reads 0, 0, 8, 8.
    setRect(p, kOfxImagePropRegionOfDefinition,
            image->reportedRegionOfDefinition ? *image->reportedRegionOfDefinition : bounds);
    p.defineInt(kOfxImagePropRowBytes,
                {image->reportedRowBytes ? *image->reportedRowBytes : static_cast<int>(image->rowBytes())});
    p.defineString(kOfxImagePropField, {image->field});
    p.defineString(kOfxImagePropUniqueIdentifier,
                   {clip.name() + "@" + std::to_string(time) + "#" + std::to_string(instance.fetchLog_.size())});

    OfxPropertySetHandle handle = p.handle();
    instance.fetched_.push_back(std::move(fetched));
    setImageOwner(handle, &instance);
    record.image = handle;
    instance.fetchLog_.push_back(record);
    *out = handle;
    return kOfxStatOK;
}

// The owner lookup comes first because the instance, its host and therefore the gate are known
// only through it. A handle without an owner is answered without any log entry.
OfxStatus SuiteAccess::clipReleaseImage(OfxPropertySetHandle image) {
    Instance* instance = imageOwner(image);
    if (instance == nullptr) return kOfxStatErrBadHandle;
    const std::optional<OfxStatus> refused = gateCall(&instance->host(), "clipReleaseImage");
    std::lock_guard<std::mutex> lock(instance->imageMutex_);
    for (const auto& f : instance->fetched_) {
        // Released entries stay in the list and still match, which is how a second release is
        // recognised and logged instead of looking like a foreign handle.
        if (f->properties->handle() != image) continue;
        ImageRelease record{image, f->clip, kOfxStatOK};
        if (refused) {
            record.status = *refused;  // the attempt is on record; the image stays fetched
        } else if (f->released) {
            record.status = kOfxStatErrBadHandle;
        } else {
            f->released = true;
            // Reading a released image now answers kOfxStatErrBadHandle; the memory stays so
            // the address is never handed out again while records refer to it.
            unregisterHandle(f->properties.get());
        }
        instance->releaseLog_.push_back(record);
        return record.status;
    }
    // Reached when the owner is still known but the entry has gone, as in the moment when
    // Instance::clearRecords() has emptied the list and not yet forgotten the owners.
    return kOfxStatErrBadHandle;
}

// Tries three sources in order: the region set on the clip, the bounds of the image at that time,
// and finally the zero box written at the start. The last case still returns kOfxStatOK, so a
// caller sees an empty region and not an error.
OfxStatus SuiteAccess::clipGetRegionOfDefinition(Clip& clip, OfxTime time, OfxRectD* bounds) {
    *bounds = OfxRectD{0.0, 0.0, 0.0, 0.0};
    if (!clip.effect().isInstance()) return kOfxStatErrBadHandle;
    auto& instance = static_cast<Instance&>(clip.effect());
    {
        // The lock ends with this block because instance.image() below takes the same mutex.
        std::lock_guard<std::mutex> lock(instance.imageMutex_);
        if (clip.regionOfDefinition_) {
            *bounds = *clip.regionOfDefinition_;
            return kOfxStatOK;
        }
    }
    if (std::shared_ptr<HostImage> image = instance.image(clip.name(), time)) {
        const OfxRectI b = image->reportedBounds ? *image->reportedBounds : image->bounds();
        *bounds = OfxRectD{double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
    }
    return kOfxStatOK;
}

// Each poll on an instance is numbered by the value of the counter before it is raised, and it
// counts even when the flag already answers it. The flag wins over the callback, which is then not
// called.
int SuiteAccess::abort(Effect& effect) {
    if (!effect.isInstance()) return 0;
    auto& instance = static_cast<Instance&>(effect);
    const int poll = instance.abortPolls_.fetch_add(1);
    if (instance.abortFlag_.load()) return 1;
    return instance.abortCallback_ && instance.abortCallback_(poll) ? 1 : 0;
}

namespace {

OfxStatus getPropertySet(OfxImageEffectHandle handle, OfxPropertySetHandle* out) {
    return guarded([&] {
        Effect* effect = Effect::fromHandle(handle);
        if (effect == nullptr) return kOfxStatErrBadHandle;
        // The gate comes before the check of out, so a refused call returns the gate's status even
        // when out is null.
        if (auto refused = gateCall(&effect->host(), "getPropertySet")) return *refused;
        if (out == nullptr) return kOfxStatErrValue;
        if (auto refused = gateEffectSet(HostGate::EffectSet::Properties, *effect)) return *refused;
        *out = effect->properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus getParamSet(OfxImageEffectHandle handle, OfxParamSetHandle* out) {
    return guarded([&] {
        Effect* effect = Effect::fromHandle(handle);
        if (effect == nullptr) return kOfxStatErrBadHandle;
        if (auto refused = gateCall(&effect->host(), "getParamSet")) return *refused;
        if (out == nullptr) return kOfxStatErrValue;
        if (auto refused = gateEffectSet(HostGate::EffectSet::Params, *effect)) return *refused;
        *out = effect->paramSet().handle();
        return kOfxStatOK;
    });
}

OfxStatus clipDefine(OfxImageEffectHandle handle, const char* name, OfxPropertySetHandle* props) {
    return guarded([&] {
        Effect* effect = Effect::fromHandle(handle);
        if (effect == nullptr) return kOfxStatErrBadHandle;
        if (auto refused = gateCall(&effect->host(), "clipDefine")) return *refused;
        return SuiteAccess::clipDefine(*effect, name, props);
    });
}

OfxStatus clipGetHandle(OfxImageEffectHandle handle, const char* name, OfxImageClipHandle* out,
                        OfxPropertySetHandle* props) {
    return guarded([&] {
        Effect* effect = Effect::fromHandle(handle);
        if (effect == nullptr) return kOfxStatErrBadHandle;
        if (auto refused = gateCall(&effect->host(), "clipGetHandle")) return *refused;
        // A null name gets the same answer as a name the effect does not have, and is caught
        // before it reaches the gate or the lookup.
        if (name == nullptr) return kOfxStatErrUnknown;
        if (out == nullptr) return kOfxStatErrValue;
        if (auto refused = gateNamed(&effect->host(), HostGate::Named::ClipGetHandle, name)) return *refused;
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
    if (auto refused = gateCall(&clip->effect().host(), "clipGetPropertySet")) return *refused;
    if (out == nullptr) return kOfxStatErrValue;
    *out = clip->properties().handle();
    return kOfxStatOK;
}

OfxStatus clipGetImage(OfxImageClipHandle handle, OfxTime time, const OfxRectD* region, OfxPropertySetHandle* out) {
    return guarded([&] {
        Clip* clip = Clip::fromHandle(handle);
        if (clip == nullptr) return kOfxStatErrBadHandle;
        // This check precedes the gate, unlike in the neighbouring functions, because a refusal
        // here also writes null through out.
        if (out == nullptr) return kOfxStatErrValue;
        if (auto refused = gateCall(&clip->effect().host(), "clipGetImage")) {
            *out = nullptr;
            return *refused;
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
        if (auto refused = gateCall(&clip->effect().host(), "clipGetRegionOfDefinition")) return *refused;
        if (out == nullptr) return kOfxStatErrValue;
        return SuiteAccess::clipGetRegionOfDefinition(*clip, time, out);
    });
}

int abortQuery(OfxImageEffectHandle handle) {
    try {
        Effect* effect = Effect::fromHandle(handle);
        if (effect == nullptr) return 0;
        // The return type has no room for a status, so a refusal is expressed as a request to
        // stop, while an unknown handle above reads as "carry on".
        if (gateCall(&effect->host(), "abort")) return 1;
        return SuiteAccess::abort(*effect);
    } catch (...) {
        return 1;  // a callback that throws asks to stop
    }
}

// These four keep the table free of null entries, so a plugin that calls them gets a status back.
// They write nothing through their pointers.
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryFree(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryLock(OfxImageMemoryHandle, void**) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }

// The entries are matched to the struct's members by position. imageMemoryFree and
// imageMemoryUnlock have the same signature, so swapping them would still compile.
const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,   getParamSet,        clipDefine,      clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortQuery,       imageMemoryAlloc,   imageMemoryFree, imageMemoryLock,
    imageMemoryUnlock,
};

}  // namespace

const OfxImageEffectSuiteV1* imageEffectSuiteV1() { return &kImageEffectSuite; }

}  // namespace velmora::host

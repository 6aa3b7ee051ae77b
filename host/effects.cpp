// Effect descriptors and clips, with the properties a host gives each of them.
#include "host/handle_registry.h"
#include "host/suites.h"

namespace velmora::host {
namespace {

// Gives a new effect the values that hold until something else is set. Properties defined with {}
// start with no values at all, unlike those given one empty string.
void describeEffect(PropertySet& p, const std::string& bundlePath) {
    p.defineString(kOfxPropType, {kOfxTypeImageEffect});
    p.defineString(kOfxPropLabel, {""});
    p.defineString(kOfxPropShortLabel, {""});
    p.defineString(kOfxPropLongLabel, {""});
    p.defineString(kOfxPropPluginDescription, {""});
    p.defineInt(kOfxPropVersion, {});
    p.defineString(kOfxPropVersionLabel, {""});
    p.defineString(kOfxPropIcon, {"", ""});
    p.defineString(kOfxPluginPropFilePath, {bundlePath});
    p.defineString(kOfxImageEffectPluginPropGrouping, {""});
    p.defineString(kOfxImageEffectPropSupportedContexts, {});
    p.defineString(kOfxImageEffectPropSupportedPixelDepths, {});
    // Instance-safe means that different instances may render at the same time, but one instance
    // gets one render call at a time.
    p.defineString(kOfxImageEffectPluginRenderThreadSafety, {kOfxImageEffectRenderInstanceSafe});
    p.defineInt(kOfxImageEffectPluginPropHostFrameThreading, {1});
    p.defineInt(kOfxImageEffectPropSupportsTiles, {1});
    p.defineInt(kOfxImageEffectPropSupportsMultiResolution, {1});
    p.defineInt(kOfxImageEffectPropTemporalClipAccess, {0});
    p.defineInt("OfxImageEffectPluginPropSingleInstance", {0});
    p.defineInt("OfxImageEffectPluginPropFieldRenderTwiceAlways", {1});
    p.defineInt("OfxImageEffectPropMultipleClipDepths", {0});
    p.defineInt("OfxImageEffectPropSupportsMultipleClipPARs", {0});
    p.defineString("OfxImageEffectPropClipPreferencesSlaveParam", {});
    p.defineInt("OfxImageEffectInstancePropSequentialRender", {0});
    p.definePointer("OfxImageEffectPluginPropOverlayInteractV1", {nullptr});
    p.definePointer("OfxImageEffectPluginPropOverlayInteractV2", {nullptr});
    // Every GPU path starts as "false" and only the CPU path as "true", so an effect that sets
    // none of these counts as CPU-only.
    p.defineString("OfxImageEffectPropOpenGLRenderSupported", {"false"});
    p.defineString(kOfxImageEffectPropCudaRenderSupported, {"false"});
    p.defineString(kOfxImageEffectPropOpenCLRenderSupported, {"false"});
    p.defineString("OfxImageEffectPropOpenCLSupported", {"false"});
    p.defineString(kOfxImageEffectPropMetalRenderSupported, {"false"});
    p.defineString("OfxImageEffectPropCudaStreamSupported", {"false"});
    p.defineString(kOfxImageEffectPropCPURenderSupported, {"true"});
    p.defineString("OfxImageEffectPropNoSpatialAwareness", {"false"});
    // The effect's set doubles as its parameter set's properties.
    p.defineString(kOfxPluginPropParamPageOrder, {});
    p.defineInt("OfxPropParamSetNeedsSyncing", {0});
}

// The clip's name also serves as its three labels until other labels are set. Clips start as
// required, not optional, and without any supported components.
void describeClip(PropertySet& p, const std::string& name) {
    p.defineString(kOfxPropType, {kOfxTypeClip});
    p.defineString(kOfxPropName, {name});
    p.defineString(kOfxPropLabel, {name});
    p.defineString(kOfxPropShortLabel, {name});
    p.defineString(kOfxPropLongLabel, {name});
    p.defineString(kOfxImageEffectPropSupportedComponents, {});
    p.defineInt(kOfxImageEffectPropTemporalClipAccess, {0});
    p.defineInt(kOfxImageClipPropOptional, {0});
    p.defineInt(kOfxImageClipPropIsMask, {0});
    p.defineString("OfxImageClipPropFieldExtraction", {"OfxFieldDoubled"});
    p.defineInt(kOfxImageEffectPropSupportsTiles, {1});
}

}  // namespace

// The plug-in must not be null, because its host is read while the members are built. Registration
// comes last, so fromHandle does not accept the effect before its properties are described.
Effect::Effect(Kind kind, Plugin* plugin, std::string context)
    : kind_(kind), plugin_(plugin), context_(std::move(context)),
      properties_(std::make_unique<PropertySet>(&plugin->host(), false)),
      params_(new ParamSet(this)) {
    describeEffect(*properties_, plugin->bundlePath());
    registerHandle(this, HandleKind::Effect);
}

// The destructor body runs before the members are destroyed, so the handle stops being live while
// the properties and parameters still exist.
Effect::~Effect() { unregisterHandle(this); }

// The handle is the object's own address, which is also the key in the handle registry; fromHandle
// relies on that to cast it back.
OfxImageEffectHandle Effect::handle() const {
    return reinterpret_cast<OfxImageEffectHandle>(const_cast<Effect*>(this));
}

// The address is looked up before it is cast and is not dereferenced, so null, an address no
// longer registered or a handle of another kind yields null.
Effect* Effect::fromHandle(const void* handle) {
    return isLiveHandle(handle, HandleKind::Effect) ? static_cast<Effect*>(const_cast<void*>(handle)) : nullptr;
}

Host& Effect::host() const { return plugin_->host(); }

std::vector<std::string> Effect::paramNames() const {
    std::vector<std::string> names;
    for (Param* p : params_->params()) names.push_back(p->name());
    return names;
}

Param* Effect::param(const std::string& name) const { return params_->find(name); }

// Copies the names under the lock, so the caller can walk the list while addClip runs on another
// thread.
std::vector<std::string> Effect::clipNames() const {
    std::lock_guard<std::mutex> lock(clipMutex_);
    std::vector<std::string> names;
    for (const auto& c : clips_) names.push_back(c->name());
    return names;
}

// The pointer stays valid when more clips are added: clips_ holds owning pointers, and its growth
// moves those, not the clips themselves.
Clip* Effect::clip(const std::string& name) const {
    std::lock_guard<std::mutex> lock(clipMutex_);
    for (const auto& c : clips_) {
        if (c->name() == name) return c.get();
    }
    return nullptr;
}

// Appends without looking for an equal name; clipDefine makes that check first. The effect keeps
// ownership of the returned clip.
Clip* Effect::addClip(const std::string& name) {
    std::lock_guard<std::mutex> lock(clipMutex_);
    clips_.push_back(std::unique_ptr<Clip>(new Clip(this, name)));
    return clips_.back().get();
}

// The out-handle is cleared before any check, so every refusal leaves it null. The gate is asked
// once the arguments are valid but before the name is looked up, the order HostGate::named
// describes.
OfxStatus SuiteAccess::clipDefine(Effect& effect, const char* name, OfxPropertySetHandle* props) {
    if (props != nullptr) *props = nullptr;
    if (effect.isInstance()) return kOfxStatErrBadHandle;  // clips are defined in describe in context
    if (name == nullptr) return kOfxStatErrUnknown;
    if (auto refused = gateNamed(&effect.host(), HostGate::Named::ClipDefine, name)) return *refused;
    // Defining "Source" twice answers kOfxStatErrExists the second time and leaves the first clip
    // as it was.
    if (effect.clip(name) != nullptr) return kOfxStatErrExists;
    Clip* clip = effect.addClip(name);
    // props may be null; the clip is defined all the same.
    if (props != nullptr) *props = clip->properties().handle();
    return kOfxStatOK;
}

Clip::Clip(Effect* effect, std::string name)
    : effect_(effect), name_(std::move(name)), properties_(std::make_unique<PropertySet>(&effect->host(), false)) {
    // Reads the member name_, because the parameter name has already been moved from.
    describeClip(*properties_, name_);
    registerHandle(this, HandleKind::Clip);
}

Clip::~Clip() { unregisterHandle(this); }

OfxImageClipHandle Clip::handle() const { return reinterpret_cast<OfxImageClipHandle>(const_cast<Clip*>(this)); }

// The kind must match as well: a live effect's handle passed here gives null, not a miscast
// pointer.
Clip* Clip::fromHandle(OfxImageClipHandle handle) {
    void* object = reinterpret_cast<void*>(handle);
    return isLiveHandle(object, HandleKind::Clip) ? static_cast<Clip*>(object) : nullptr;
}

// Reads the property on each call instead of a cached flag, so a changed value takes effect at
// once.
bool Clip::connected() const { return properties_->getInt(kOfxImageClipPropConnected) != 0; }

bool Clip::optional() const { return properties_->getInt(kOfxImageClipPropOptional) != 0; }

}  // namespace velmora::host

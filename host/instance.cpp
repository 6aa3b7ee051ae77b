// Effect instances: building one from its descriptor, driving its actions, and the images,
// abort polls and records that belong to it.
#include <cmath>
#include <stdexcept>

#include "host/handle_registry.h"
#include "host/suites.h"

namespace velmora::host {
namespace {

// Builds effect instances from their descriptors and drives them as a host would: create, change,
// render, destroy. Tests prepare clips, images and parameter values through the setters, then send
// actions. While an action runs, the plugin calls back through the suites, which read the images
// and append to the fetch and release logs kept here. imageMutex_ guards the images, the logs and
// the clip regions, and it is not held while an action is sent. Messages live in the Host and are
// filtered by handle when asked for.
void describeInstanceClip(PropertySet& p, bool connected) {
    p.defineInt(kOfxImageClipPropConnected, {connected ? 1 : 0});
    // An unconnected clip reports "none" for depth and components, mapped and unmapped alike. The
    // float and RGBA used for a connected clip match what describeHost() offers, so the two should
    // change together.
    p.defineString(kOfxImageEffectPropPixelDepth, {connected ? kOfxBitDepthFloat : kOfxBitDepthNone});
    p.defineString(kOfxImageEffectPropComponents, {connected ? kOfxImageComponentRGBA : kOfxImageComponentNone});
    p.defineString("OfxImageClipPropUnmappedPixelDepth", {connected ? kOfxBitDepthFloat : kOfxBitDepthNone});
    p.defineString("OfxImageClipPropUnmappedComponents", {connected ? kOfxImageComponentRGBA : kOfxImageComponentNone});
    // From here on the values are the same for connected and unconnected clips.
    p.defineString(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
    p.defineDouble(kOfxImagePropPixelAspectRatio, {1.0});
    p.defineDouble("OfxImageEffectPropFrameRate", {24.0});
    p.defineDouble(kOfxImageEffectPropFrameRange, {0.0, 100.0});
    p.defineDouble("OfxImageEffectPropUnmappedFrameRate", {24.0});
    p.defineDouble("OfxImageEffectPropUnmappedFrameRange", {0.0, 100.0});
    p.defineString("OfxImageClipPropFieldOrder", {"OfxFieldNone"});
    p.defineInt("OfxImageClipPropContinuousSamples", {0});
}

// Stores the rectangle as four ints in the order x1, y1, x2, y2, so a window of 64 by 32 at the
// origin becomes 0, 0, 64, 32.
void setRect(PropertySet& p, const char* name, const OfxRectI& r) { p.defineInt(name, {r.x1, r.y1, r.x2, r.y2}); }

}  // namespace

// Copies the descriptor's properties, clips and parameters, then sets what differs for an
// instance. No action is sent here; the plugin first hears of the instance in create().
Instance::Instance(Plugin* plugin, const Effect& descriptor) : Effect(Kind::Instance, plugin, descriptor.context()) {
    PropertySet& p = properties();
    // The copy has to come first, so that the type, context and other values below are set over
    // the descriptor's.
    p.copyFrom(descriptor.properties());
    p.defineString(kOfxPropType, {kOfxTypeImageEffectInstance});
    p.defineString(kOfxImageEffectPropContext, {descriptor.context()});
    p.definePointer(kOfxPropInstanceData, {nullptr});
    // The instance points back to the handle of the descriptor it was built from.
    p.definePointer(kOfxImageEffectPropPluginHandle, {static_cast<void*>(descriptor.handle())});
    p.defineDouble("OfxImageEffectPropProjectSize", {1920.0, 1080.0});
    p.defineDouble("OfxImageEffectPropProjectOffset", {0.0, 0.0});
    p.defineDouble("OfxImageEffectPropProjectExtent", {1920.0, 1080.0});
    p.defineDouble("OfxImageEffectPropPixelAspectRatio", {1.0});
    p.defineDouble("OfxImageEffectInstancePropEffectDuration", {100.0});
    p.defineDouble("OfxImageEffectPropFrameRate", {24.0});
    p.defineInt(kOfxPropIsInteractive, {0});

    for (const std::string& name : descriptor.clipNames()) {
        const Clip* source = descriptor.clip(name);
        Clip* clip = addClip(name);
        clip->properties().copyFrom(source->properties());
        // Output and required clips start connected, while optional ones start unconnected until
        // setClipConnected() or connectClip() changes that.
        describeInstanceClip(clip->properties(), clip->isOutput() || !clip->optional());
    }
    for (Param* source : descriptor.paramSet().params()) {
        auto param = std::unique_ptr<Param>(new Param(this, source->type(), source->name()));
        param->properties().copyFrom(source->properties());
        if (param->valueKind() == ValueKind::Double) {
            param->doubleValues_ = source->properties().getDoubles(kOfxParamPropDefault);
            // The value vector is made exactly as long as the parameter's dimension. A
            // two-dimensional parameter with the single default 0.5 starts as 0.5, 0.0, and
            // surplus defaults are cut. The getters' at(0) relies on this length.
            param->doubleValues_.resize(static_cast<size_t>(param->dimension()), 0.0);
        } else if (param->valueKind() == ValueKind::Int) {
            param->intValues_ = source->properties().getInts(kOfxParamPropDefault);
            param->intValues_.resize(static_cast<size_t>(param->dimension()), 0);
        }
        paramSet().add(std::move(param));
    }
}

// The destroy action goes out first because the plugin may still release images during it, and
// that needs the records cleared next. The gate is told last, when the instance has finished its
// own work.
Instance::~Instance() {
    if (created_) destroy();
    clearRecords();
    if (HostGate* gate = host().gate()) gate->instanceGone(*this);
}

OfxStatus Instance::create() {
    OfxStatus status = sendAction(kOfxActionCreateInstance);
    // kOfxStatReplyDefault counts as success, since a plugin may leave this action unhandled.
    // After any other status the instance is not marked as created, and no destroy action will
    // follow.
    created_ = status == kOfxStatOK || status == kOfxStatReplyDefault;
    return status;
}

OfxStatus Instance::destroy() {
    if (!created_) return kOfxStatOK;
    // Cleared before the action is sent, so an explicit destroy() followed by the destructor sends
    // the action once, whatever the plugin answers.
    created_ = false;
    return sendAction(kOfxActionDestroyInstance);
}

OfxStatus Instance::sendAction(const std::string& action, PropertySet* inArgs, PropertySet* outArgs) {
    return plugin().sendAction(action, handle(), inArgs, outArgs);
}

// Makes sure an Output image exists, then sends the render action, optionally between begin and
// end of a sequence. Only the status of the render action is returned; those of begin and end are
// dropped.
OfxStatus Instance::render(const RenderArgs& args) {
    std::shared_ptr<HostImage> output = outputImage(args.time);
    if (!output) {
        // Without an image, the render window is the only source for the size of a new one.
        if (!args.renderWindow) throw std::invalid_argument("render needs a render window or an Output image");
        output = HostImage::make(*args.renderWindow);
        // The new image has to be stored before the action is sent, because the plugin gets it by
        // fetching the Output clip at this time.
        setImage(kOfxImageEffectOutputClipName, output, args.time);
    }
    // Overwrites existing content too, including that of an image the caller supplied. Pixels the
    // plugin does not write remain NaN and can be told apart from rendered ones.
    if (args.poisonOutput) output->fillNaN();
    // An explicit window may cover just part of an existing Output image; without one the whole
    // image is rendered.
    const OfxRectI window = args.renderWindow ? *args.renderWindow : output->bounds();

    auto gpuFlags = [&](PropertySet& in) {
        // When the flags are off the properties are left undefined, which a plugin can tell from
        // their being present with the value 0.
        if (!args.gpuFlags) return;
        in.defineInt(kOfxImageEffectPropCudaEnabled, {args.cudaEnabled});
        in.defineInt(kOfxImageEffectPropOpenCLEnabled, {args.openCLEnabled});
        in.defineInt(kOfxImageEffectPropMetalEnabled, {args.metalEnabled});
    };
    auto sequenceArgs = [&](PropertySet& in) {
        // A sequence here is a single frame: at time 5 the range is 5, 5 with a step of 1.
        in.defineDouble(kOfxImageEffectPropFrameRange, {args.time, args.time});
        in.defineDouble(kOfxImageEffectPropFrameStep, {1.0});
        in.defineInt(kOfxPropIsInteractive, {args.interactiveRenderStatus});
        in.defineDouble(kOfxImageEffectPropRenderScale, {args.renderScale.x, args.renderScale.y});
        in.defineInt(kOfxImageEffectPropSequentialRenderStatus, {args.sequentialRenderStatus});
        in.defineInt(kOfxImageEffectPropInteractiveRenderStatus, {args.interactiveRenderStatus});
        gpuFlags(in);
    };

    if (args.sequence) {
        PropertySet begin(&host(), false);
        sequenceArgs(begin);
        sendAction(kOfxImageEffectActionBeginSequenceRender, &begin);
    }
    PropertySet in(&host(), false);
    in.defineDouble(kOfxPropTime, {args.time});
    in.defineString(kOfxImageEffectPropFieldToRender, {args.field});
    setRect(in, kOfxImageEffectPropRenderWindow, window);
    in.defineDouble(kOfxImageEffectPropRenderScale, {args.renderScale.x, args.renderScale.y});
    in.defineInt(kOfxImageEffectPropSequentialRenderStatus, {args.sequentialRenderStatus});
    in.defineInt(kOfxImageEffectPropInteractiveRenderStatus, {args.interactiveRenderStatus});
    in.defineInt(kOfxImageEffectPropRenderQualityDraft, {args.renderQualityDraft});
    gpuFlags(in);
    const OfxStatus status = sendAction(kOfxImageEffectActionRender, &in);
    // The end action is sent whatever the render returned, so each begin has its end.
    if (args.sequence) {
        PropertySet end(&host(), false);
        sequenceArgs(end);
        sendAction(kOfxImageEffectActionEndSequenceRender, &end);
    }
    return status;
}

// Sends the change, by default of the arguments or by choice between begin and end actions that
// carry just the reason. The returned status is that of the change itself.
OfxStatus Instance::instanceChanged(const InstanceChangedArgs& args) {
    if (args.bracket) {
        PropertySet begin(&host(), false);
        begin.defineString(kOfxPropChangeReason, {args.reason});
        sendAction(kOfxActionBeginInstanceChanged, &begin);
    }
    PropertySet in(&host(), false);
    in.defineString(kOfxPropType, {args.type});
    in.defineString(kOfxPropName, {args.name});
    in.defineString(kOfxPropChangeReason, {args.reason});
    in.defineDouble(kOfxPropTime, {args.time});
    in.defineDouble(kOfxImageEffectPropRenderScale, {args.renderScale.x, args.renderScale.y});
    const OfxStatus status = sendAction(kOfxActionInstanceChanged, &in);
    if (args.bracket) {
        PropertySet end(&host(), false);
        end.defineString(kOfxPropChangeReason, {args.reason});
        sendAction(kOfxActionEndInstanceChanged, &end);
    }
    return status;
}

OfxStatus Instance::paramChanged(const std::string& name, const std::string& reason) {
    InstanceChangedArgs args;
    args.type = kOfxTypeParameter;
    args.name = name;
    args.reason = reason;
    return instanceChanged(args);
}

// The lookup up front turns an unknown name into a status, where setClipConnected() would throw.
// The clip's properties are updated before the plugin is told, so it reads the new state while
// handling the change.
OfxStatus Instance::connectClip(const std::string& name, bool connected) {
    if (clip(name) == nullptr) return kOfxStatErrUnknown;
    setClipConnected(name, connected);
    InstanceChangedArgs args;
    args.type = kOfxTypeClip;
    args.name = name;
    return instanceChanged(args);
}

// Shared lookup of the typed getters and setters. It writes *status on every path. An unknown name
// gives kOfxStatErrUnknown; a wrong kind, a wrong type or more than one dimension gives
// kOfxStatErrValue. An empty type accepts any type of the right kind.
Param* Instance::valueParam(const std::string& name, ValueKind kind, const std::string& type, OfxStatus* status) const {
    Param* p = param(name);
    if (p == nullptr) {
        *status = kOfxStatErrUnknown;
        return nullptr;
    }
    if (p->valueKind() != kind || p->dimension() != 1 || (!type.empty() && p->type() != type)) {
        *status = kOfxStatErrValue;
        return nullptr;
    }
    *status = kOfxStatOK;
    return p;
}

// Changes the value without sending an instance-changed action; paramChanged() does that
// separately. The same holds for the other value setters.
OfxStatus Instance::setDouble(const std::string& name, double value) {
    OfxStatus status;
    Param* p = valueParam(name, ValueKind::Double, "", &status);
    return p == nullptr ? status : p->setDoubles({value});
}

OfxStatus Instance::setInt(const std::string& name, int value) {
    OfxStatus status;
    // Integer, choice and boolean parameters share the Int kind, so the type must be named to keep
    // them apart.
    Param* p = valueParam(name, ValueKind::Int, kOfxParamTypeInteger, &status);
    return p == nullptr ? status : p->setInts({value});
}

OfxStatus Instance::setChoice(const std::string& name, int index) {
    OfxStatus status;
    Param* p = valueParam(name, ValueKind::Int, kOfxParamTypeChoice, &status);
    return p == nullptr ? status : p->setInts({index});
}

OfxStatus Instance::setChoice(const std::string& name, const std::string& option) {
    OfxStatus status;
    Param* p = valueParam(name, ValueKind::Int, kOfxParamTypeChoice, &status);
    if (p == nullptr) return status;
    const std::vector<std::string> options = p->choiceOptions();
    for (size_t i = 0; i < options.size(); ++i) {
        // The first exact match wins: with the options "Add" and "Multiply", "Multiply" stores 1.
        // A text that matches no option changes nothing and gives kOfxStatErrValue.
        if (options[i] == option) return p->setInts({static_cast<int>(i)});
    }
    return kOfxStatErrValue;
}

OfxStatus Instance::setBool(const std::string& name, bool value) {
    OfxStatus status;
    Param* p = valueParam(name, ValueKind::Int, kOfxParamTypeBoolean, &status);
    return p == nullptr ? status : p->setInts({value ? 1 : 0});
}

// A failed lookup yields 0.0, which cannot be told from a stored zero. The other getters answer 0
// or false in the same way.
double Instance::getDouble(const std::string& name) const {
    OfxStatus status;
    Param* p = valueParam(name, ValueKind::Double, "", &status);
    return p == nullptr ? 0.0 : p->doubles().at(0);
}

int Instance::getInt(const std::string& name) const {
    OfxStatus status;
    Param* p = valueParam(name, ValueKind::Int, kOfxParamTypeInteger, &status);
    return p == nullptr ? 0 : p->ints().at(0);
}

int Instance::getChoice(const std::string& name) const {
    OfxStatus status;
    Param* p = valueParam(name, ValueKind::Int, kOfxParamTypeChoice, &status);
    return p == nullptr ? 0 : p->ints().at(0);
}

bool Instance::getBool(const std::string& name) const {
    OfxStatus status;
    Param* p = valueParam(name, ValueKind::Int, kOfxParamTypeBoolean, &status);
    return p != nullptr && p->ints().at(0) != 0;
}

void Instance::setClipConnected(const std::string& name, bool connected) {
    Clip* c = clip(name);
    if (c == nullptr) throw std::invalid_argument("no clip named " + name);
    describeInstanceClip(c->properties(), connected);
}

// An empty rod removes the override, and clipGetRegionOfDefinition() goes back to the image's
// bounds.
void Instance::setClipRegionOfDefinition(const std::string& name, std::optional<OfxRectD> rod) {
    Clip* c = clip(name);
    if (c == nullptr) throw std::invalid_argument("no clip named " + name);
    std::lock_guard<std::mutex> lock(imageMutex_);
    c->regionOfDefinition_ = rod;
}

// With a time, the image applies to that time only; without one, it serves times that have no
// entry of their own.
void Instance::setImage(const std::string& clipName, std::shared_ptr<HostImage> image, std::optional<double> time) {
    std::lock_guard<std::mutex> lock(imageMutex_);
    if (time) {
        images_[clipName][*time] = std::move(image);
    } else {
        anyTimeImages_[clipName] = std::move(image);
    }
}

std::shared_ptr<HostImage> Instance::image(const std::string& clipName, double time) const {
    std::lock_guard<std::mutex> lock(imageMutex_);
    auto perClip = images_.find(clipName);
    if (perClip != images_.end()) {
        auto atTime = perClip->second.find(time);
        // Times are matched exactly, without rounding or nearest frame: an image stored for 1.0 is
        // not found at 1.5, which falls through to the any-time image. A null image stored for a
        // time is returned as it is and hides the any-time image there.
        if (atTime != perClip->second.end()) return atTime->second;
    }
    auto any = anyTimeImages_.find(clipName);
    return any == anyTimeImages_.end() ? nullptr : any->second;
}

void Instance::setAbortCallback(std::function<bool(int)> callback) { abortCallback_ = std::move(callback); }

void Instance::abortAtPoll(int poll) {
    // Polls below the given number pass and all from it onwards abort: with 2, polls 0 and 1
    // continue and poll 2 stops the render. Using >= keeps the answer at "stop" if the plugin asks
    // again.
    setAbortCallback([poll](int n) { return n >= poll; });
}

std::vector<ImageFetch> Instance::fetches() const {
    std::lock_guard<std::mutex> lock(imageMutex_);
    return fetchLog_;
}

std::vector<ImageRelease> Instance::releases() const {
    std::lock_guard<std::mutex> lock(imageMutex_);
    return releaseLog_;
}

int Instance::unreleasedImages() const {
    std::lock_guard<std::mutex> lock(imageMutex_);
    int count = 0;
    // A release refused by the gate leaves the flag unset, so such an image still counts.
    for (const auto& f : fetched_) count += f->released ? 0 : 1;
    return count;
}

std::vector<MessageRecord> Instance::messages() const {
    std::vector<MessageRecord> mine;
    // The host returns a copy of its list, so moving records out of it leaves the host's own
    // records whole.
    for (MessageRecord& m : host().messages()) {
        if (m.handle == static_cast<const void*>(handle())) mine.push_back(std::move(m));
    }
    return mine;
}

std::vector<MessageRecord> Instance::logMessages() const {
    std::vector<MessageRecord> logs;
    for (MessageRecord& m : messages()) {
        if (m.kind == MessageRecord::Kind::Message && m.type == kOfxMessageLog) logs.push_back(std::move(m));
    }
    return logs;
}

// Replays the records from oldest to newest: set A, clear, set B leaves B. Failed attempts are
// skipped, so a rejected set does not replace the message already shown.
std::optional<MessageRecord> Instance::persistentMessage() const {
    std::optional<MessageRecord> shown;
    for (MessageRecord& m : messages()) {
        if (m.status != kOfxStatOK) continue;
        if (m.kind == MessageRecord::Kind::SetPersistent) shown = std::move(m);
        if (m.kind == MessageRecord::Kind::ClearPersistent) shown.reset();
    }
    return shown;
}

void Instance::clearRecords() {
    std::vector<std::unique_ptr<Fetched>> fetched;
    {
        std::lock_guard<std::mutex> lock(imageMutex_);
        // The list is swapped out under the lock and taken apart outside it. The owners are
        // forgotten before the local vector frees the property sets, so the lookup does not keep
        // entries for freed ones.
        fetched.swap(fetched_);
        fetchLog_.clear();
        releaseLog_.clear();
    }
    for (const auto& f : fetched) forgetImageOwner(f->properties.get());
}

}  // namespace velmora::host

/*
 * Runs one OpenFX plug-in inside this process and renders frames with a single instance of it.
 * Opening loads and describes the plug-in, chooses a context and builds the instance; parameter
 * values are set next, and the first render creates the instance before it asks for pixels. These
 * steps share one State, whose host records what the plug-in says; the records are drained after
 * each action, to the sink and into the text of exceptions. Pictures reach the plug-in as views of
 * existing pixels that last for one render call.
 */
#include "render_session.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "host/ofx_host.h"

namespace velmora::cli {
namespace {

// Types outside this list, such as strings and colours, become Other, which set() refuses.
ParamKind kindOf(const std::string& type) {
    if (type == kOfxParamTypeDouble) return ParamKind::Double;
    if (type == kOfxParamTypeInteger) return ParamKind::Integer;
    if (type == kOfxParamTypeBoolean) return ParamKind::Boolean;
    if (type == kOfxParamTypeChoice) return ParamKind::Choice;
    if (type == kOfxParamTypeGroup) return ParamKind::Group;
    if (type == kOfxParamTypePage) return ParamKind::Page;
    return ParamKind::Other;
}

// Takes the first value of a property, int or double, as a double, so one reader serves every
// numeric kind. A property that is missing, empty or of another kind gives nullopt rather than 0,
// which keeps an undeclared limit apart from a limit of zero.
std::optional<double> numberProperty(const host::PropertySet& props, const char* name) {
    const std::optional<host::Property> p = props.find(name);
    if (!p) return std::nullopt;
    if (p->kind == host::PropertyKind::Double && !p->doubles.empty()) return p->doubles[0];
    if (p->kind == host::PropertyKind::Int && !p->ints.empty()) return p->ints[0];
    return std::nullopt;
}

ParamInfo describeParam(const host::Param& param) {
    ParamInfo info;
    info.name = param.name();
    info.type = param.type();
    info.kind = kindOf(param.type());
    info.label = param.label();
    info.hint = param.hint();
    info.parent = param.parent();
    info.secret = param.secret();
    const host::PropertySet& props = param.properties();
    if (info.kind == ParamKind::Double || info.kind == ParamKind::Integer ||
        info.kind == ParamKind::Boolean || info.kind == ParamKind::Choice)
        info.defaultValue = numberProperty(props, kOfxParamPropDefault);
    // Booleans and choices get no limits; a choice is bounded by its list of options instead.
    if (info.kind == ParamKind::Double || info.kind == ParamKind::Integer) {
        info.min = numberProperty(props, kOfxParamPropMin);
        info.max = numberProperty(props, kOfxParamPropMax);
        info.displayMin = numberProperty(props, kOfxParamPropDisplayMin);
        info.displayMax = numberProperty(props, kOfxParamPropDisplayMax);
    }
    if (info.kind == ParamKind::Choice) info.options = param.choiceOptions();
    if (info.kind == ParamKind::Page) info.children = param.pageChildren();
    return info;
}

// Identifier, version, label and grouping come from the plug-in itself and its main descriptor.
// Clips and parameters come from the context's descriptor, because a plug-in defines those for
// each context.
PluginInfo describePlugin(host::Plugin& plugin, const host::Effect& context) {
    PluginInfo info;
    info.identifier = plugin.identifier();
    if (const OfxPlugin* record = plugin.record())
        info.version = std::to_string(record->pluginVersionMajor) + "." +
                       std::to_string(record->pluginVersionMinor);
    if (const host::Effect* descriptor = plugin.descriptor()) {
        info.label = descriptor->properties().getString(kOfxPropLabel);
        info.grouping = descriptor->properties().getString(kOfxImageEffectPluginPropGrouping);
    }
    for (const std::string& name : context.clipNames()) {
        const host::Clip* clip = context.clip(name);
        // The list holds inputs only, so the output clip is left out.
        if (!clip || clip->isOutput()) continue;
        info.clips.push_back(
            ClipInfo{name, clip->properties().getString(kOfxPropLabel), clip->optional()});
    }
    for (const std::string& name : context.paramNames())
        if (const host::Param* param = context.param(name))
            info.params.push_back(describeParam(*param));
    return info;
}

// Builds one printable line: type OfxMessageError with id E7 and text "no memory" becomes "error
// E7: no memory". A type without the prefix is kept whole, and an empty one reads "message".
std::string messageLine(const host::MessageRecord& m) {
    std::string type = m.type;
    if (type.rfind("OfxMessage", 0) == 0) type = type.substr(std::strlen("OfxMessage"));
    // The cast to unsigned char matters, since tolower is undefined for negative char values.
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string line = type.empty() ? "message" : type;
    if (!m.id.empty()) line += " " + m.id;
    return line + ": " + m.text;
}

// The host image is a view of the picture's own pixels, handed to the plug-in for one render:
// frames of tens to hundreds of megabytes are neither filled nor copied on the way in or out.
// Inputs are only read by the plug-in.
std::shared_ptr<host::HostImage> hostImageOver(const RgbaImage& image) {
    const Rect& b = image.bounds;
    const OfxRectI bounds{b.x1, b.y1, b.x2, b.y2};
    // An empty picture has no pixels to point at, so the host makes an image of its own with the
    // same bounds.
    if (image.pixels.empty()) return host::HostImage::make(bounds);
    // The output picture passes through here too, and the plug-in writes to it through this
    // pointer. That is valid because render() holds it as a non-const object.
    return host::HostImage::over(bounds, const_cast<float*>(image.pixels.data()));
}

} // namespace

std::string statusName(int status) {
    switch (status) {
        case kOfxStatOK: return "kOfxStatOK";
        case kOfxStatFailed: return "kOfxStatFailed";
        case kOfxStatErrFatal: return "kOfxStatErrFatal";
        case kOfxStatErrUnknown: return "kOfxStatErrUnknown";
        case kOfxStatErrMissingHostFeature: return "kOfxStatErrMissingHostFeature";
        case kOfxStatErrUnsupported: return "kOfxStatErrUnsupported";
        case kOfxStatErrExists: return "kOfxStatErrExists";
        case kOfxStatErrFormat: return "kOfxStatErrFormat";
        case kOfxStatErrMemory: return "kOfxStatErrMemory";
        case kOfxStatErrBadHandle: return "kOfxStatErrBadHandle";
        case kOfxStatErrBadIndex: return "kOfxStatErrBadIndex";
        case kOfxStatErrValue: return "kOfxStatErrValue";
        case kOfxStatReplyYes: return "kOfxStatReplyYes";
        case kOfxStatReplyNo: return "kOfxStatReplyNo";
        case kOfxStatReplyDefault: return "kOfxStatReplyDefault";
        case kOfxStatErrImageFormat: return "kOfxStatErrImageFormat";
        case kOfxStatGPUOutOfMemory: return "kOfxStatGPUOutOfMemory";
        case kOfxStatGPURenderFailed: return "kOfxStatGPURenderFailed";
        default: return "status " + std::to_string(status);
    }
}

// Members in this order so that the instance goes before its plug-in, and both before the host.
struct RenderSession::State {
    MessageSink sink;
    host::Host host;
    std::unique_ptr<host::Plugin> plugin;
    std::string context;
    // Filled once in open() from the descriptors; later parameter changes do not show here.
    PluginInfo info;
    std::unique_ptr<host::Instance> instance;
    // Connections follow the pictures given to the first render() call and are not touched again,
    // so vectors and depth have to be given, or left out, alike for every frame.
    bool connectionsSet = false;

    // Hands on what the plug-in said since last time; returns its last complaint (not a log line).
    std::string drainMessages() {
        std::string complaint;
        for (const host::MessageRecord& m : host.messages()) {
            // A clear request withdraws an earlier message and says nothing new, so it is neither
            // printed nor taken as a complaint.
            if (m.kind == host::MessageRecord::Kind::ClearPersistent) continue;
            if (sink) sink(messageLine(m));
            if (m.type != kOfxMessageLog) complaint = m.text;
        }
        // Without this the next drain would hand the same messages to the sink again and blame a
        // later action for them.
        host.clearRecords();
        return complaint;
    }

    // Drains before looking at the status, so messages reach the sink on success as well.
    // kOfxStatReplyDefault passes because it only means that the plug-in left the action to the
    // host's default.
    void require(OfxStatus status, const char* action) {
        const std::string said = drainMessages();
        if (status == kOfxStatOK || status == kOfxStatReplyDefault) return;
        throw SessionError(std::string(action) + " failed with " + statusName(status) +
                           (said.empty() ? "" : ": " + said));
    }
};

RenderSession::RenderSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The instance is destroyed while the plug-in is still loaded, because destroying it runs plug-in
// code. The last drain delivers what was said during teardown, so whatever the sink refers to must
// outlive the session.
RenderSession::~RenderSession() {
    if (!state_) return;
    if (state_->instance) state_->instance->destroy();
    state_->instance.reset();
    if (state_->plugin && state_->plugin->loaded()) state_->plugin->unload();
    state_->drainMessages();
}

std::unique_ptr<RenderSession> RenderSession::open(const std::string& path, MessageSink sink) {
    auto state = std::make_unique<State>();
    state->sink = std::move(sink);
    std::string error;
    state->plugin = state->host.open(path, &error);
    if (!state->plugin) throw SessionError(path + ": " + error);
    // Owned from here on, so a failure below still unloads what was loaded.
    std::unique_ptr<RenderSession> session(new RenderSession(std::move(state)));
    State& s = *session->state_;
    s.require(s.plugin->load(), "load");
    s.require(s.plugin->describe(), "describe");

    // The general context lets optional inputs stay unconnected, as the filter context may not.
    if (!s.plugin->descriptor()) throw SessionError(path + ": no descriptor after describe");
    const std::vector<std::string> contexts =
        s.plugin->descriptor()->properties().getStrings(kOfxImageEffectPropSupportedContexts);
    // The order of this list decides, not the plug-in's own: one that lists filter before general
    // still gets general.
    for (const char* wanted : {kOfxImageEffectContextGeneral, kOfxImageEffectContextFilter})
        if (std::find(contexts.begin(), contexts.end(), wanted) != contexts.end()) {
            s.context = wanted;
            break;
        }
    if (s.context.empty())
        throw SessionError(path +
                           ": the plug-in supports neither the general nor the filter context");
    s.require(s.plugin->describeInContext(s.context), "describe in context");
    const host::Effect* descriptor = s.plugin->contextDescriptor(s.context);
    if (!descriptor) throw SessionError(path + ": no descriptor for " + s.context);
    s.info = describePlugin(*s.plugin, *descriptor);
    // Only builds the instance; it is created in the first render(), after set() has put the
    // values in place.
    s.instance = s.plugin->newInstance(s.context);
    if (!s.instance) throw SessionError(path + ": cannot build an instance");
    // render() shows pictures to these two clips without checking that they exist, so a plug-in
    // lacking either is turned away here. The vector and depth clips are optional and are checked
    // where they are used.
    for (const char* clip : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName})
        if (!s.instance->clip(clip))
            throw SessionError(path + ": the plug-in has no " + clip + " clip");
    return session;
}

const PluginInfo& RenderSession::info() const {
    return state_->info;
}

const std::string& RenderSession::binaryPath() const {
    return state_->plugin->binaryPath();
}

void RenderSession::set(const ParamSetting& setting) {
    host::Instance& instance = *state_->instance;
    // Kinds with no case below, such as Group and Page, keep this value and so end in the
    // exception.
    OfxStatus status = kOfxStatErrValue;
    switch (setting.kind) {
        case ParamKind::Double: status = instance.setDouble(setting.name, setting.number); break;
        case ParamKind::Integer: status = instance.setInt(setting.name, setting.integer); break;
        case ParamKind::Boolean:
            status = instance.setBool(setting.name, setting.integer != 0);
            break;
        case ParamKind::Choice: status = instance.setChoice(setting.name, setting.integer); break;
        default: break;
    }
    if (status != kOfxStatOK)
        throw SessionError("cannot set " + setting.name + ": " + statusName(status));
}

int RenderSession::choice(const std::string& name) const {
    return state_->instance->getChoice(name);
}

// The window must lie inside the source's bounds, because the final copy reads the window's rows
// out of an output of exactly that size.
RgbaImage RenderSession::render(double time, const RgbaImage& source, const RgbaImage* vectors,
                                const RgbaImage* depth, const Rect& window) {
    State& s = *state_;
    host::Instance& instance = *s.instance;
    const std::pair<const char*, const RgbaImage*> inputs[] = {{"MotionVectors", vectors},
                                                               {"DepthMap", depth}};
    if (!s.connectionsSet) {
        // Done before create(), so that the plug-in can already see its connections while it is
        // being created. Clips it does not define are skipped.
        for (const auto& [clip, image] : inputs)
            if (instance.clip(clip)) instance.setClipConnected(clip, image != nullptr);
        s.connectionsSet = true;
    }
    if (!instance.created()) {
        const OfxStatus status = instance.create();
        const std::string said = s.drainMessages();
        // Whether to go on depends on created(), not on the status, which only goes into the
        // error. After a failure the next call tries to create again.
        if (!instance.created())
            throw RenderFailure(status, "create instance failed with " + statusName(status) +
                                            (said.empty() ? "" : ": " + said));
    }

    // Output is the whole source frame, as a host gives it; the result keeps the window.
    RgbaImage output(source.bounds, source.displayWindow);
    // The images are views of this frame's pictures: none may outlive the call, however it ends.
    struct Views {
        host::Instance& instance;
        std::vector<std::string> clips;
        void show(const char* clip, const RgbaImage& image) {
            instance.setImage(clip, hostImageOver(image));
            clips.emplace_back(clip);
        }
        // Runs on return and on exceptions alike, and before output is destroyed, since views is
        // declared after it.
        ~Views() {
            for (const std::string& clip : clips) instance.setImage(clip, nullptr);
        }
    } views{instance, {}};
    views.show(kOfxImageEffectSimpleSourceClipName, source);
    for (const auto& [clip, image] : inputs)
        if (image && instance.clip(clip)) views.show(clip, *image);
    views.show(kOfxImageEffectOutputClipName, output);

    host::RenderArgs args;
    args.time = time;
    args.renderWindow = OfxRectI{window.x1, window.y1, window.x2, window.y2};
    args.sequence = true;
    args.poisonOutput = false; // the output starts as zeros; NaN poison is for the tests' host
    const OfxStatus status = instance.render(args);
    const std::string said = s.drainMessages();
    // Released images stay alive in the records until cleared; a long sequence would pile them up.
    instance.clearRecords();
    // Stricter than require(): kOfxStatReplyDefault is a failure here, because a render left to
    // the default has produced no picture. A silent kOfxStatFailed reads "kOfxStatFailed (the
    // plug-in gave no reason)".
    if (status != kOfxStatOK) {
        // Memory running out may leave the plug-in without the means to say so; the status does.
        const std::string unsaid = status == kOfxStatErrMemory ? ": not enough memory to render the frame"
                                                               : " (the plug-in gave no reason)";
        throw RenderFailure(status, statusName(status) + (said.empty() ? unsaid : ": " + said));
    }

    if (window == source.bounds) return output;
    RgbaImage result(window, source.displayWindow);
    // Rows are copied one at a time because the two pictures differ in row length. With a source
    // of x 0 to 1920 and a window of x 100 to 300, each row copies 200 pixels, 3200 bytes,
    // starting 100 pixels into the output's row.
    for (int y = window.y1; y < window.y2; ++y)
        std::memcpy(result.at(window.x1, y), output.at(window.x1, y),
                    sizeof(float) * 4 * window.width());
    return result;
}

} // namespace velmora::cli

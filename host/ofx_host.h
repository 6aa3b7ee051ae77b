// A small OpenFX host of our own: loads a bundle, drives an image effect through its real entry
// point, owns its parameters, clips and images, and records what the effect asks of it. A gate
// (host_gate.h) may be installed to make it fail where a real host might.
//
// Typical use:
//   Host host;
//   std::string error;
//   auto plugin = host.open(bundleDir, &error);           // dlopen, checks, setHost
//   plugin->load(); plugin->describe();
//   plugin->describeInContext(kOfxImageEffectContextFilter);
//   auto instance = plugin->newInstance(kOfxImageEffectContextFilter);
//   instance->setImage("Source", HostImage::make({0, 0, 64, 32}));
//   instance->create();
//   RenderArgs args; args.renderWindow = OfxRectI{0, 0, 64, 32};
//   instance->render(args);
//   instance->outputImage(args.time)->pixel(3, 4);
//
// Ownership: the Host outlives its Plugins, a Plugin outlives its Instances. Destroying an
// Instance sends destroy-instance if create-instance succeeded; destroying a Plugin sends unload
// if load succeeded, then closes the binary.
//
// Threads: two instances may render at once on different threads. Host-wide records are
// guarded; each instance's own state is touched by one action at a time, as OpenFX promises for
// instance-safe effects.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_gate.h"
#include "host/host_image.h"
#include "host/property_set.h"
#include "openfx/ofx_core.h"
#include "openfx/ofx_image_effect.h"
#include "openfx/ofx_message.h"
#include "openfx/ofx_param.h"
#include "openfx/ofx_property.h"

namespace velmora::host {

class Effect;
class Instance;
class Plugin;

// ---------------------------------------------------------------------------------------------
// Records

struct SuiteRequest {
    std::string name;
    int version = 0;
    bool given = false;
};

struct MessageRecord {
    enum class Kind { Message, SetPersistent, ClearPersistent };
    Kind kind = Kind::Message;
    const void* handle = nullptr;  // effect descriptor or instance handle the plug-in passed
    std::string type;              // e.g. kOfxMessageLog; empty for ClearPersistent
    std::string id;                // "" when the plug-in passed null
    std::string text;              // the format applied to its arguments
    OfxStatus status = kOfxStatOK;  // what the host answered
};

struct ImageFetch {
    std::string clip;
    double time = 0.0;
    bool regionGiven = false;
    OfxStatus status = kOfxStatOK;
    OfxPropertySetHandle image = nullptr;  // null when the fetch failed or was told to give null
};

struct ImageRelease {
    OfxPropertySetHandle image = nullptr;
    std::string clip;  // "" when the handle was not a fetched image
    OfxStatus status = kOfxStatOK;
};

// ---------------------------------------------------------------------------------------------
// Parameters

enum class ValueKind { None, Int, Double };

class Param {
public:
    ~Param();
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }  // e.g. kOfxParamTypeDouble
    OfxParamHandle handle() const;
    static Param* fromHandle(OfxParamHandle handle);
    PropertySet& properties() { return *properties_; }
    const PropertySet& properties() const { return *properties_; }
    const Effect& effect() const { return *effect_; }

    ValueKind valueKind() const { return valueKind_; }
    int dimension() const { return dimension_; }  // values per get/set; 0 for groups and pages

    // Current value, or the key at exactly `time` when one was set there.
    std::vector<double> doubles(std::optional<double> time = std::nullopt) const;
    std::vector<int> ints(std::optional<double> time = std::nullopt) const;
    // kOfxStatErrValue for the wrong kind or count, a choice index outside its options.
    OfxStatus setDoubles(const std::vector<double>& values, std::optional<double> time = std::nullopt);
    OfxStatus setInts(const std::vector<int>& values, std::optional<double> time = std::nullopt);
    // Stores any int of the right count, out-of-range choices and non-0/1 booleans included, so
    // a test can show the effect what a careless host might hand it.
    OfxStatus setIntsUnchecked(const std::vector<int>& values, std::optional<double> time = std::nullopt);

    // Declared properties, as a host shows them.
    std::string label() const;
    std::string hint() const;
    std::string parent() const;
    bool secret() const;
    bool enabled() const;
    std::vector<std::string> choiceOptions() const;
    std::vector<std::string> pageChildren() const;

private:
    friend class Effect;
    friend class Instance;
    friend struct SuiteAccess;
    Param(Effect* effect, std::string type, std::string name);

    Effect* effect_;
    std::string type_;
    std::string name_;
    ValueKind valueKind_ = ValueKind::None;
    int dimension_ = 0;
    std::unique_ptr<PropertySet> properties_;
    mutable std::mutex valueMutex_;
    std::vector<double> doubleValues_;
    std::vector<int> intValues_;
    std::map<double, std::vector<double>> doubleKeys_;
    std::map<double, std::vector<int>> intKeys_;
};

// The OfxParamSetHandle of an effect: its parameters in declaration order.
class ParamSet {
public:
    ~ParamSet();
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    OfxParamSetHandle handle() const;
    static ParamSet* fromHandle(OfxParamSetHandle handle);
    Effect& effect() const { return *effect_; }
    std::vector<Param*> params() const;
    Param* find(const std::string& name) const;
    size_t size() const;

private:
    friend class Effect;
    friend class Instance;
    friend struct SuiteAccess;
    explicit ParamSet(Effect* effect);
    Param* add(std::unique_ptr<Param> param);

    Effect* effect_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Param>> params_;
};

// ---------------------------------------------------------------------------------------------
// Clips

class Clip {
public:
    ~Clip();
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    const std::string& name() const { return name_; }
    OfxImageClipHandle handle() const;
    static Clip* fromHandle(OfxImageClipHandle handle);
    PropertySet& properties() { return *properties_; }
    const PropertySet& properties() const { return *properties_; }
    Effect& effect() const { return *effect_; }
    bool connected() const;
    bool optional() const;
    bool isOutput() const { return name_ == kOfxImageEffectOutputClipName; }

private:
    friend class Effect;
    friend class Instance;
    friend struct SuiteAccess;
    Clip(Effect* effect, std::string name);

    Effect* effect_;
    std::string name_;
    std::unique_ptr<PropertySet> properties_;
    std::optional<OfxRectD> regionOfDefinition_;
};

// ---------------------------------------------------------------------------------------------
// Effects: the describe descriptor, one descriptor per context, and instances.

class Effect {
public:
    enum class Kind { Descriptor, ContextDescriptor, Instance };

    virtual ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    Kind kind() const { return kind_; }
    bool isInstance() const { return kind_ == Kind::Instance; }
    const std::string& context() const { return context_; }  // "" for the describe descriptor
    OfxImageEffectHandle handle() const;
    static Effect* fromHandle(const void* handle);
    Plugin& plugin() const { return *plugin_; }
    Host& host() const;

    PropertySet& properties() { return *properties_; }
    const PropertySet& properties() const { return *properties_; }
    ParamSet& paramSet() { return *params_; }
    const ParamSet& paramSet() const { return *params_; }

    // Parameters in declaration order.
    std::vector<std::string> paramNames() const;
    Param* param(const std::string& name) const;

    // Clips in declaration order.
    std::vector<std::string> clipNames() const;
    Clip* clip(const std::string& name) const;

protected:
    Effect(Kind kind, Plugin* plugin, std::string context);
    Clip* addClip(const std::string& name);

private:
    friend class Plugin;
    friend struct SuiteAccess;

    Kind kind_;
    Plugin* plugin_;
    std::string context_;
    std::unique_ptr<PropertySet> properties_;
    std::unique_ptr<ParamSet> params_;
    mutable std::mutex clipMutex_;
    std::vector<std::unique_ptr<Clip>> clips_;
};

struct RenderArgs {
    double time = 0.0;
    std::string field = "OfxFieldNone";
    // Default: the Output image's bounds. Without an Output image for this time the host makes
    // one with the window as its bounds.
    std::optional<OfxRectI> renderWindow;
    OfxPointD renderScale{1.0, 1.0};
    int sequentialRenderStatus = 0;
    int interactiveRenderStatus = 0;
    int renderQualityDraft = 0;
    int cudaEnabled = 0;
    int openCLEnabled = 0;
    int metalEnabled = 0;
    bool gpuFlags = true;            // false leaves the three GPU flags out of inArgs
    bool poisonOutput = true;        // fill the Output image with NaN first
    bool sequence = false;           // bracket with begin/end sequence render
};

struct InstanceChangedArgs {
    std::string type = kOfxTypeParameter;  // or kOfxTypeClip
    std::string name;
    std::string reason = kOfxChangeUserEdited;
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    bool bracket = true;  // send begin/end instance changed around it, as hosts do
};

class Instance final : public Effect {
public:
    ~Instance() override;

    // Sends create-instance; OK or ReplyDefault count as created.
    OfxStatus create();
    // Sends destroy-instance when created; afterwards the instance only serves as a record.
    OfxStatus destroy();
    bool created() const { return created_; }

    // Throws std::invalid_argument when there is neither a window nor an Output image.
    OfxStatus render(const RenderArgs& args);
    OfxStatus instanceChanged(const InstanceChangedArgs& args);
    OfxStatus paramChanged(const std::string& name, const std::string& reason = kOfxChangeUserEdited);
    // Sets the connection and tells the effect, as a host does when a user (dis)connects.
    OfxStatus connectClip(const std::string& name, bool connected);
    // Any action string on this instance.
    OfxStatus sendAction(const std::string& action, PropertySet* inArgs = nullptr,
                         PropertySet* outArgs = nullptr);

    // Parameter values by name. Setters answer kOfxStatErrUnknown for an unknown name and
    // kOfxStatErrValue for a parameter of another kind or a choice index out of range;
    // getters read 0 then.
    OfxStatus setDouble(const std::string& name, double value);
    OfxStatus setInt(const std::string& name, int value);
    OfxStatus setChoice(const std::string& name, int index);
    OfxStatus setChoice(const std::string& name, const std::string& option);
    OfxStatus setBool(const std::string& name, bool value);
    double getDouble(const std::string& name) const;
    int getInt(const std::string& name) const;
    int getChoice(const std::string& name) const;
    bool getBool(const std::string& name) const;

    // Clip connection without telling the effect (e.g. before create-instance).
    void setClipConnected(const std::string& name, bool connected);
    void setClipRegionOfDefinition(const std::string& name, std::optional<OfxRectD> rod);

    // Images per clip: for one time, or for every time without an image of its own.
    void setImage(const std::string& clip, std::shared_ptr<HostImage> image,
                  std::optional<double> time = std::nullopt);
    std::shared_ptr<HostImage> image(const std::string& clip, double time) const;
    std::shared_ptr<HostImage> outputImage(double time = 0.0) const {
        return image(kOfxImageEffectOutputClipName, time);
    }

    // Abort: the flag, or a callback given the 0-based number of the poll.
    void setAbort(bool abort) { abortFlag_.store(abort); }
    void setAbortCallback(std::function<bool(int poll)> callback);
    void abortAtPoll(int poll);  // answers 1 from that poll on
    int abortPolls() const { return abortPolls_.load(); }

    // Records of this instance.
    std::vector<ImageFetch> fetches() const;
    std::vector<ImageRelease> releases() const;
    int unreleasedImages() const;      // fetched and not yet released
    std::vector<MessageRecord> messages() const;  // every message naming this instance
    std::vector<MessageRecord> logMessages() const;  // kOfxMessageLog only
    std::optional<MessageRecord> persistentMessage() const;  // currently shown, if any
    void clearRecords();

private:
    friend class Plugin;
    friend struct SuiteAccess;
    Instance(Plugin* plugin, const Effect& descriptor);

    Param* valueParam(const std::string& name, ValueKind kind, const std::string& type, OfxStatus* status) const;

    bool created_ = false;
    std::atomic<bool> abortFlag_{false};
    std::atomic<int> abortPolls_{0};
    std::function<bool(int)> abortCallback_;

    struct Fetched {
        std::string clip;
        std::shared_ptr<HostImage> image;
        std::unique_ptr<PropertySet> properties;
        bool released = false;
    };
    mutable std::mutex imageMutex_;
    std::map<std::string, std::map<double, std::shared_ptr<HostImage>>> images_;
    std::map<std::string, std::shared_ptr<HostImage>> anyTimeImages_;
    // Released images stay allocated until clearRecords so a stale handle never aliases a new one.
    std::vector<std::unique_ptr<Fetched>> fetched_;
    std::vector<ImageFetch> fetchLog_;
    std::vector<ImageRelease> releaseLog_;
};

// ---------------------------------------------------------------------------------------------
// A plug-in from a loaded binary.

struct OpenOptions {
    int pluginIndex = 0;
    bool callSetHost = true;  // false: hand over nothing, so load sees no host
};

class Plugin {
public:
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    Host& host() const { return *host_; }
    const std::string& binaryPath() const { return binaryPath_; }
    const std::string& bundlePath() const { return bundlePath_; }
    const OfxPlugin* record() const { return record_; }
    std::string identifier() const;

    // Hands the host record to the plug-in again (e.g. after unload).
    void setHost();
    OfxStatus load();
    OfxStatus describe();
    OfxStatus describeInContext(const std::string& context);
    OfxStatus unload();
    bool loaded() const { return loaded_; }

    // Null until describe / describe in context.
    Effect* descriptor() const { return descriptor_.get(); }
    Effect* contextDescriptor(const std::string& context) const;

    // Builds an instance from the context's descriptor: its clips with their properties and a
    // connection state (Output and required inputs connected, optional inputs not), its
    // parameters with values at their defaults. Sends nothing; call create() next.
    // Null when the context has not been described.
    std::unique_ptr<Instance> newInstance(const std::string& context);

    // Any action with any handle and arguments, straight to the entry point.
    OfxStatus sendAction(const std::string& action, const void* handle, PropertySet* inArgs = nullptr,
                         PropertySet* outArgs = nullptr);

private:
    friend class Host;
    Plugin(Host* host, void* library, const OfxPlugin* record, std::string binaryPath, std::string bundlePath);

    Host* host_;
    void* library_;
    const OfxPlugin* record_;
    std::string binaryPath_;
    std::string bundlePath_;
    bool loaded_ = false;
    std::unique_ptr<Effect> descriptor_;
    std::map<std::string, std::unique_ptr<Effect>> contextDescriptors_;
};

// ---------------------------------------------------------------------------------------------

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Opens a bundle folder (…/X.ofx.bundle) or the .ofx file inside one: dlopen, the two entry
    // points, pluginApi "OfxImageEffectPluginAPI" version 1, then setHost. Null with a reason in
    // *error on any failure.
    std::unique_ptr<Plugin> open(const std::string& path, std::string* error, const OpenOptions& options = {});

    // The host descriptor (OfxHost::host); a test may change it before opening.
    PropertySet& properties() { return *properties_; }
    const OfxHost* ofxHost() const { return &ofxHost_; }
    // Exactly what the plug-in gets from fetchSuite, omissions included.
    const void* fetchSuite(const char* name, int version);

    // The gate asked before every call the plug-in makes; null (the default) for none. Not
    // owned; install it between actions and keep it alive while installed.
    void setGate(HostGate* gate) { gate_.store(gate, std::memory_order_release); }
    HostGate* gate() const { return gate_.load(std::memory_order_acquire); }

    // Answer to kOfxMessageQuestion messages (default kOfxStatReplyYes).
    void setQuestionReply(OfxStatus reply);

    // Host-wide records, oldest first.
    std::vector<SuiteRequest> suiteRequests() const;
    std::vector<MessageRecord> messages() const;
    void clearRecords();

private:
    friend struct SuiteAccess;
    friend class Plugin;
    friend class Instance;

    std::unique_ptr<PropertySet> properties_;
    OfxHost ofxHost_;
    std::atomic<HostGate*> gate_{nullptr};
    mutable std::mutex mutex_;
    OfxStatus questionReply_ = kOfxStatReplyYes;
    std::vector<SuiteRequest> suiteRequests_;
    std::vector<MessageRecord> messages_;
};

}  // namespace velmora::host

// The host record, the suites it hands out and its host-wide records.
#include <algorithm>
#include <cstring>

#include "host/suites.h"

namespace velmora::host {
namespace {

// Sets up the host a plugin sees and keeps what is recorded for it. The constructor fills a
// property set, places its handle and the suite entry point in the C struct, and then adds the
// host to a process-wide list. Plugins come in through fetchSuiteEntry(), which finds the Host
// from that handle and passes the request on. The list stays in order of creation, so messages
// without a usable handle can go to the newest host. Each Host guards its records with its own
// mutex, and the list has another.
struct LiveHosts {
    std::mutex mutex;
    std::vector<Host*> hosts;
};

LiveHosts& liveHosts() {
    static LiveHosts* hosts = new LiveHosts;  // never destroyed: hosts may die during exit
    return *hosts;
}

// The function pointer stored in the C struct. Failures become a null result, and exceptions stop
// here so that none crosses into the plugin's C call.
const void* fetchSuiteEntry(OfxPropertySetHandle hostHandle, const char* name, int version) {
    try {
        PropertySet* set = PropertySet::fromHandle(hostHandle);
        if (set == nullptr || set->owner() == nullptr || name == nullptr) return nullptr;
        // Other property sets, such as those of fetched images, also have a host as owner. Only
        // the host's own set is accepted as a host handle.
        if (set->owner()->properties().handle() != hostHandle) return nullptr;
        // A refused call does not reach Host::fetchSuite(), so it leaves no entry in
        // suiteRequests_.
        if (gateCall(set->owner(), "fetchSuite")) return nullptr;
        return set->owner()->fetchSuite(name, version);
    } catch (...) {
        return nullptr;
    }
}

void describeHost(PropertySet& p) {
    p.defineString(kOfxPropType, {kOfxTypeImageEffectHost});
    p.defineString(kOfxPropName, {"org.velmora.TestHost"});
    p.defineString(kOfxPropLabel, {"Velmora Test Host"});
    p.defineInt(kOfxPropAPIVersion, {1, 5});
    p.defineInt(kOfxPropVersion, {1, 0, 0});
    p.defineString(kOfxPropVersionLabel, {"1.0"});
    p.defineInt("OfxImageEffectHostPropIsBackground", {1});
    p.defineInt("OfxImageEffectPropSupportsOverlays", {0});
    p.defineInt(kOfxImageEffectPropSupportsMultiResolution, {1});
    p.defineInt(kOfxImageEffectPropSupportsTiles, {1});
    p.defineInt(kOfxImageEffectPropTemporalClipAccess, {0});
    // RGBA and float are the formats that instance clips report when connected, and the contexts
    // are limited to filter and general.
    p.defineString(kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA});
    p.defineString(kOfxImageEffectPropSupportedContexts, {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
    p.defineString(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthFloat});
    p.defineInt("OfxImageEffectPropMultipleClipDepths", {0});
    p.defineInt("OfxImageEffectPropSupportsMultipleClipPARs", {0});
    p.defineInt("OfxImageEffectPropSetableFrameRate", {0});
    p.defineInt("OfxImageEffectPropSetableFielding", {0});
    p.defineInt("OfxImageEffectInstancePropSequentialRender", {0});
    p.defineInt(kOfxImageEffectPropRenderQualityDraft, {0});
    p.defineString("OfxImageEffectHostPropNativeOrigin", {"kOfxImageEffectHostPropNativeOriginBottomLeft"});
    p.defineInt("OfxParamHostPropSupportsCustomInteract", {0});
    p.defineInt("OfxParamHostPropSupportsStringAnimation", {0});
    p.defineInt("OfxParamHostPropSupportsChoiceAnimation", {0});
    p.defineInt("OfxParamHostPropSupportsBooleanAnimation", {0});
    p.defineInt("OfxParamHostPropSupportsCustomAnimation", {0});
    p.defineInt("OfxParamHostPropSupportsStrChoice", {0});
    p.defineInt("OfxParamHostPropSupportsStrChoiceAnimation", {0});
    p.defineInt("OfxParamHostPropMaxParameters", {-1});
    p.defineInt("OfxParamHostPropMaxPages", {0});
    p.defineInt("OfxParamHostPropPageRowColumnCount", {0, 0});
    p.defineString("OfxImageEffectPropOpenGLRenderSupported", {"false"});
    p.defineString(kOfxImageEffectPropCPURenderSupported, {"true"});
    p.defineString(kOfxImageEffectPropCudaRenderSupported, {"false"});
    p.defineString(kOfxImageEffectPropMetalRenderSupported, {"false"});
    p.defineString(kOfxImageEffectPropOpenCLRenderSupported, {"false"});
    p.defineString("OfxImageEffectPropCudaStreamSupported", {"false"});
    p.defineString("OfxImageEffectPropOpenCLSupported", {"false"});
}

}  // namespace

Host::Host() : properties_(std::make_unique<PropertySet>(this, false)) {
    describeHost(*properties_);
    // The property set has to exist by now, since the struct passes its handle to plugins.
    ofxHost_.host = properties_->handle();
    ofxHost_.fetchSuite = fetchSuiteEntry;
    LiveHosts& live = liveHosts();
    std::lock_guard<std::mutex> lock(live.mutex);
    // Added last, when the properties and the C struct are complete, so anyHost() cannot return a
    // half-built host.
    live.hosts.push_back(this);
}

Host::~Host() {
    LiveHosts& live = liveHosts();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.hosts.erase(std::remove(live.hosts.begin(), live.hosts.end(), this), live.hosts.end());
}

// Names and versions must match exactly: version 3 of the message suite gives null, while versions
// 1 and 2 give different tables. The name must not be null, which fetchSuiteEntry() checks
// beforehand.
const void* Host::fetchSuite(const char* name, int version) {
    const void* suite = nullptr;
    if (std::strcmp(name, kOfxPropertySuite) == 0 && version == 1) suite = propertySuiteV1();
    if (std::strcmp(name, kOfxParameterSuite) == 0 && version == 1) suite = parameterSuiteV1();
    if (std::strcmp(name, kOfxImageEffectSuite) == 0 && version == 1) suite = imageEffectSuiteV1();
    if (std::strcmp(name, kOfxMessageSuite) == 0 && version == 1) suite = messageSuiteV1();
    if (std::strcmp(name, kOfxMessageSuite) == 0 && version == 2) suite = messageSuiteV2();
    // The gate can withdraw a suite but not add one, because its answer only ever resets the
    // pointer.
    if (HostGate* g = gate(); g != nullptr && !g->offersSuite(name, version)) suite = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // Requests that found nothing are recorded too, with false as the last field.
    suiteRequests_.push_back(SuiteRequest{name, version, suite != nullptr});
    return suite;
}

// Affects questions asked from now on; statuses already recorded stay as they are.
void Host::setQuestionReply(OfxStatus reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    questionReply_ = reply;
}

std::vector<SuiteRequest> Host::suiteRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return suiteRequests_;
}

std::vector<MessageRecord> Host::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

// Empties the lists but keeps the reply set for questions.
void Host::clearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    suiteRequests_.clear();
    messages_.clear();
}

OfxStatus SuiteAccess::recordMessage(Host& host, MessageRecord record) {
    std::lock_guard<std::mutex> lock(host.mutex_);
    // Only a question that is still OK takes the prepared reply, so one with a bad handle keeps
    // its error.
    if (record.status == kOfxStatOK && record.kind == MessageRecord::Kind::Message &&
        record.type == kOfxMessageQuestion) {
        record.status = host.questionReply_;
    }
    // Copied out first, because the record is moved into the list before the return.
    const OfxStatus status = record.status;
    host.messages_.push_back(std::move(record));
    return status;
}

Host* SuiteAccess::anyHost() {
    LiveHosts& live = liveHosts();
    std::lock_guard<std::mutex> lock(live.mutex);
    // New hosts are appended, so the last entry is the newest one still alive.
    return live.hosts.empty() ? nullptr : live.hosts.back();
}

}  // namespace velmora::host

// The host record, the suites it hands out, its faults and its host-wide records.
#include <algorithm>
#include <cstring>

#include "host/suites.h"

namespace velmora::host {
namespace {

struct LiveHosts {
    std::mutex mutex;
    std::vector<Host*> hosts;
};

LiveHosts& liveHosts() {
    static LiveHosts* hosts = new LiveHosts;  // never destroyed: hosts may die during exit
    return *hosts;
}

const void* fetchSuiteEntry(OfxPropertySetHandle hostHandle, const char* name, int version) {
    try {
        PropertySet* set = PropertySet::fromHandle(hostHandle);
        if (set == nullptr || set->owner() == nullptr || name == nullptr) return nullptr;
        if (set->owner()->properties().handle() != hostHandle) return nullptr;
        if (SuiteAccess::suiteCall(set->owner(), "fetchSuite")) return nullptr;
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

bool scopeMatches(FaultScope scope, bool instance) {
    return scope == FaultScope::Any || (scope == FaultScope::Instance) == instance;
}

}  // namespace

Host::Host() : properties_(std::make_unique<PropertySet>(this, false)) {
    describeHost(*properties_);
    ofxHost_.host = properties_->handle();
    ofxHost_.fetchSuite = fetchSuiteEntry;
    LiveHosts& live = liveHosts();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.hosts.push_back(this);
}

Host::~Host() {
    LiveHosts& live = liveHosts();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.hosts.erase(std::remove(live.hosts.begin(), live.hosts.end(), this), live.hosts.end());
}

const void* Host::fetchSuite(const char* name, int version) {
    const void* suite = nullptr;
    if (std::strcmp(name, kOfxPropertySuite) == 0 && version == 1) suite = propertySuiteV1();
    if (std::strcmp(name, kOfxParameterSuite) == 0 && version == 1) suite = parameterSuiteV1();
    if (std::strcmp(name, kOfxImageEffectSuite) == 0 && version == 1) suite = imageEffectSuiteV1();
    if (std::strcmp(name, kOfxMessageSuite) == 0 && version == 1) suite = messageSuiteV1();
    if (std::strcmp(name, kOfxMessageSuite) == 0 && version == 2) suite = messageSuiteV2();
    std::lock_guard<std::mutex> lock(mutex_);
    if (faults_.omittedSuites.count({name, 0}) != 0 || faults_.omittedSuites.count({name, version}) != 0) {
        suite = nullptr;
    }
    suiteRequests_.push_back(SuiteRequest{name, version, suite != nullptr});
    return suite;
}

void Host::refuseClipDefine(const std::string& clip, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clipDefine[clip] = status;
}

void Host::refuseParamDefine(const std::string& param, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.paramDefine[param] = status;
}

void Host::failParamGetHandle(const std::string& param, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.paramGetHandle[param] = status;
}

void Host::failClipGetHandle(const std::string& clip, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clipGetHandle[clip] = status;
}

void Host::failPropertySetter(const std::string& property, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.propSet[property] = status;
}

void Host::failPropertyGetter(const std::string& property, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.propGet[property] = status;
}

void Host::failGetPropertySet(OfxStatus status, FaultScope scope) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.getPropertySet = status;
    faults_.getPropertySetScope = scope;
}

void Host::failGetParamSet(OfxStatus status, FaultScope scope) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.getParamSet = status;
    faults_.getParamSetScope = scope;
}

void Host::omitSuite(const std::string& name, int version) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.omittedSuites.insert({name, version});
}

void Host::setFaults(Faults faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = std::move(faults);
}

Faults Host::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void Host::clearFaults() { setFaults(Faults{}); }

void Host::startCallLog(SuiteCallFault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    logCalls_ = true;
    callFault_ = fault;
    callLog_.clear();
    failedCall_.reset();
}

void Host::stopCallLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    logCalls_ = false;
    callFault_ = SuiteCallFault{};
}

std::vector<std::string> Host::callLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callLog_;
}

std::optional<std::string> Host::failedCall() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failedCall_;
}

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

void Host::clearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    suiteRequests_.clear();
    messages_.clear();
}

std::optional<OfxStatus> SuiteAccess::namedFault(const Host* host, NamedFaults field, const std::string& name) {
    if (host == nullptr) return std::nullopt;
    std::lock_guard<std::mutex> lock(host->mutex_);
    const auto& faults = host->faults_.*field;
    if (faults.empty()) return std::nullopt;
    auto it = faults.find(name);
    if (it == faults.end()) return std::nullopt;
    return it->second;
}

std::optional<OfxStatus> SuiteAccess::propertySetFault(const Host& host, bool instance) {
    std::lock_guard<std::mutex> lock(host.mutex_);
    if (!host.faults_.getPropertySet || !scopeMatches(host.faults_.getPropertySetScope, instance)) return std::nullopt;
    return host.faults_.getPropertySet;
}

std::optional<OfxStatus> SuiteAccess::paramSetFault(const Host& host, bool instance) {
    std::lock_guard<std::mutex> lock(host.mutex_);
    if (!host.faults_.getParamSet || !scopeMatches(host.faults_.getParamSetScope, instance)) return std::nullopt;
    return host.faults_.getParamSet;
}

OfxStatus SuiteAccess::recordMessage(Host& host, MessageRecord record) {
    std::lock_guard<std::mutex> lock(host.mutex_);
    if (record.status == kOfxStatOK && record.kind == MessageRecord::Kind::Message &&
        record.type == kOfxMessageQuestion) {
        record.status = host.questionReply_;
    }
    const OfxStatus status = record.status;
    host.messages_.push_back(std::move(record));
    return status;
}

std::optional<OfxStatus> SuiteAccess::suiteCall(Host* host, const char* member) {
    if (host == nullptr) return std::nullopt;
    std::lock_guard<std::mutex> lock(host->mutex_);
    if (!host->logCalls_) return std::nullopt;
    host->callLog_.emplace_back(member);
    if (host->callFault_.nth != static_cast<int>(host->callLog_.size())) return std::nullopt;
    host->failedCall_ = member;
    return host->callFault_.status;
}

Host* SuiteAccess::anyHost() {
    LiveHosts& live = liveHosts();
    std::lock_guard<std::mutex> lock(live.mutex);
    return live.hosts.empty() ? nullptr : live.hosts.back();
}

}  // namespace velmora::host

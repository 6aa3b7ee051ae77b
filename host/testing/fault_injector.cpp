/*
 * Answers the host's gate queries from a table of faults that a test fills in. An engaged optional
 * is the status to answer in the host's place, and an empty one lets the host carry on. Test-side
 * setters and gate-side queries take the same mutex, and results go out as copies, so nothing
 * refers to the tables once the lock is released. Host-wide faults, image fetch faults and the
 * call log are separate state, each with its own way of being reset.
 */
#include "host/testing/fault_injector.h"

#include <iterator>

namespace velmora::host::testing {
namespace {

// Comparing two booleans covers both narrow scopes: Descriptor with instance false gives false ==
// false, a match, while Descriptor with instance true gives false == true, no match.
bool scopeMatches(FaultScope scope, bool instance) {
    return scope == FaultScope::Any || (scope == FaultScope::Instance) == instance;
}

// Takes no lock itself, so the caller must hold the mutex that guards the map. The explicit
// optional gives both arms of the conditional one type, which nullopt and a bare status lack.
std::optional<OfxStatus> find(const std::map<std::string, OfxStatus>& faults, const char* name) {
    auto it = faults.find(name);
    return it == faults.end() ? std::nullopt : std::optional<OfxStatus>(it->second);
}

}  // namespace

FaultInjector::FaultInjector(Host& host) : host_(host) { host_.setGate(this); }

FaultInjector::~FaultInjector() {
    // If another gate has been installed since, it stays in place; only this injector's own
    // registration is removed.
    if (host_.gate() == this) host_.setGate(nullptr);
}

void FaultInjector::refuseClipDefine(const std::string& clip, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clipDefine[clip] = status;
}

void FaultInjector::refuseParamDefine(const std::string& param, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.paramDefine[param] = status;
}

void FaultInjector::failParamGetHandle(const std::string& param, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.paramGetHandle[param] = status;
}

void FaultInjector::failClipGetHandle(const std::string& clip, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clipGetHandle[clip] = status;
}

void FaultInjector::failPropertySetter(const std::string& property, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.propSet[property] = status;
}

void FaultInjector::failPropertyGetter(const std::string& property, OfxStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.propGet[property] = status;
}

void FaultInjector::failGetPropertySet(OfxStatus status, FaultScope scope) {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is one status and one scope for this call, so a second setting replaces the first; a
    // descriptor fault and an instance fault cannot be held together.
    faults_.getPropertySet = status;
    faults_.getPropertySetScope = scope;
}

void FaultInjector::failGetParamSet(OfxStatus status, FaultScope scope) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.getParamSet = status;
    faults_.getParamSetScope = scope;
}

void FaultInjector::omitSuite(const std::string& name, int version) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.omittedSuites.insert({name, version});
}

void FaultInjector::setFaults(Faults faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = std::move(faults);
}

Faults FaultInjector::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

// Locks through setFaults. Taking the mutex here as well would deadlock, because std::mutex is not
// recursive.
void FaultInjector::clearFaults() { setFaults(Faults{}); }

void FaultInjector::failImageFetch(const Instance& instance, const std::string& clip, OfxStatus status,
                                   bool nullHandle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A status other than OK is stored whatever nullHandle says. OK is stored only with
    // nullHandle, so a stored OK means a null handle, not the absence of a fault.
    if (status == kOfxStatOK && !nullHandle) {
        fetchFaults_.erase({&instance, clip});
    } else {
        fetchFaults_[{&instance, clip}] = status;
    }
}

void FaultInjector::clearImageFetchFault(const Instance& instance, const std::string& clip) {
    std::lock_guard<std::mutex> lock(mutex_);
    fetchFaults_.erase({&instance, clip});
}

void FaultInjector::startCallLog(SuiteCallFault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    logCalls_ = true;
    callFault_ = fault;
    callLog_.clear();
    failedCall_.reset();
}

// Leaves the log and the failed call in place so a test can read them afterwards; the next
// startCallLog empties them.
void FaultInjector::stopCallLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    logCalls_ = false;
    callFault_ = SuiteCallFault{};
}

std::vector<std::string> FaultInjector::callLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callLog_;
}

std::optional<std::string> FaultInjector::failedCall() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failedCall_;
}

std::optional<OfxStatus> FaultInjector::call(const char* member) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!logCalls_) return std::nullopt;
    callLog_.emplace_back(member);
    // The call is logged before the comparison, so the size is its 1-based number. With nth 3, two
    // calls pass, the third is answered with the status, and the fourth passes again because the
    // size is then 4. An nth of 0 never matches, as the size is at least 1 here.
    if (callFault_.nth != static_cast<int>(callLog_.size())) return std::nullopt;
    failedCall_ = member;
    return callFault_.status;
}

// Omitting version 2 of a suite leaves version 1 on offer, while an entry with version 0 hides
// both.
bool FaultInjector::offersSuite(const char* name, int version) {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.omittedSuites.count({name, 0}) == 0 && faults_.omittedSuites.count({name, version}) == 0;
}

std::optional<OfxStatus> FaultInjector::named(Named what, const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (what) {
        case Named::ClipDefine: return find(faults_.clipDefine, name);
        case Named::ParamDefine: return find(faults_.paramDefine, name);
        case Named::ClipGetHandle: return find(faults_.clipGetHandle, name);
        case Named::ParamGetHandle: return find(faults_.paramGetHandle, name);
        case Named::PropertySetter: return find(faults_.propSet, name);
        case Named::PropertyGetter: return find(faults_.propGet, name);
    }
    return std::nullopt;
}

std::optional<OfxStatus> FaultInjector::effectSet(EffectSet which, const Effect& effect) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool properties = which == EffectSet::Properties;
    const std::optional<OfxStatus>& status = properties ? faults_.getPropertySet : faults_.getParamSet;
    const FaultScope scope = properties ? faults_.getPropertySetScope : faults_.getParamSetScope;
    // The scope is tested only once a status is set, so a scope left at its default has no effect
    // alone.
    if (!status || !scopeMatches(scope, effect.isInstance())) return std::nullopt;
    return status;
}

std::optional<OfxStatus> FaultInjector::fetchImage(const Clip& clip) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = fetchFaults_.find({&clip.effect(), clip.name()});
    return it == fetchFaults_.end() ? std::nullopt : std::optional<OfxStatus>(it->second);
}

// Faults are keyed by address, and a later instance may be allocated at the same one. Without this
// sweep it would inherit the faults of the instance that has gone.
void FaultInjector::instanceGone(const Instance& instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Effect* gone = &instance;
    for (auto it = fetchFaults_.begin(); it != fetchFaults_.end();) {
        // Erasing invalidates the iterator, so the loop continues from the one erase returns.
        it = it->first.first == gone ? fetchFaults_.erase(it) : std::next(it);
    }
}

int badReleases(const Instance& instance) {
    int count = 0;
    for (const ImageRelease& r : instance.releases()) count += r.status == kOfxStatOK ? 0 : 1;
    return count;
}

}  // namespace velmora::host::testing

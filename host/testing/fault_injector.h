// Test-only: makes a Host fail where a real host might, and logs every call the plug-in makes
// through it, by installing itself as the host's gate. Tests link velmora_ofx_host_testing;
// velmora-render never does.
//
//   Host host;
//   FaultInjector faults(host);  // installed until it goes out of scope
//   faults.refuseClipDefine("Mask", kOfxStatErrMemory);
//   faults.startCallLog({3, kOfxStatFailed});  // the third call from now fails
//
// Faults are set between actions and hold until cleared. The host must outlive the injector.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/host_gate.h"
#include "host/ofx_host.h"

namespace velmora::host::testing {

enum class FaultScope { Any, Descriptor, Instance };

// Host-wide faults. Suites are omitted by (name, version); version 0 omits every version.
struct Faults {
    std::map<std::string, OfxStatus> clipDefine;      // clipDefine(name) answers this status
    std::map<std::string, OfxStatus> paramDefine;     // paramDefine(.., name, ..) answers this
    std::map<std::string, OfxStatus> paramGetHandle;  // paramGetHandle(.., name, ..) answers this
    std::map<std::string, OfxStatus> clipGetHandle;   // clipGetHandle(.., name, ..) answers this, null handle
    std::map<std::string, OfxStatus> propSet;         // any suite setter of this property name
    std::map<std::string, OfxStatus> propGet;         // any suite getter of this property name
    std::optional<OfxStatus> getPropertySet;          // image-effect getPropertySet
    FaultScope getPropertySetScope = FaultScope::Any;
    std::optional<OfxStatus> getParamSet;             // image-effect getParamSet
    FaultScope getParamSetScope = FaultScope::Any;
    std::set<std::pair<std::string, int>> omittedSuites;
};

// Every call the plug-in makes through the host (its suites' members and fetchSuite) is logged by
// member name, so a test can count them and then make any one of them fail the way
// HostGate::call describes.
struct SuiteCallFault {
    int nth = 0;                        // 1-based among the calls logged since startCallLog; 0: none
    OfxStatus status = kOfxStatFailed;  // what that call answers
};

class FaultInjector final : public HostGate {
public:
    explicit FaultInjector(Host& host);
    ~FaultInjector() override;
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;

    void refuseClipDefine(const std::string& clip, OfxStatus status);
    void refuseParamDefine(const std::string& param, OfxStatus status);
    void failParamGetHandle(const std::string& param, OfxStatus status);
    void failClipGetHandle(const std::string& clip, OfxStatus status);
    void failPropertySetter(const std::string& property, OfxStatus status);
    void failPropertyGetter(const std::string& property, OfxStatus status);
    void failGetPropertySet(OfxStatus status, FaultScope scope = FaultScope::Any);
    void failGetParamSet(OfxStatus status, FaultScope scope = FaultScope::Any);
    void omitSuite(const std::string& name, int version = 0);
    void setFaults(Faults faults);
    Faults faults() const;
    void clearFaults();  // host-wide faults only; image fetch faults stay

    // clipGetImage on this instance's clip answers `status` with a null handle; with kOfxStatOK
    // and nullHandle it answers OK with a null handle (kOfxStatOK alone clears the fault).
    // The fault ends with the instance.
    void failImageFetch(const Instance& instance, const std::string& clip, OfxStatus status,
                        bool nullHandle = false);
    void clearImageFetchFault(const Instance& instance, const std::string& clip);

    // The call log: restarts the count and arms the fault (if any) until stopCallLog.
    void startCallLog(SuiteCallFault fault = {});
    void stopCallLog();
    std::vector<std::string> callLog() const;       // member names, oldest first
    std::optional<std::string> failedCall() const;  // the member the fault hit, once it has

    // HostGate
    std::optional<OfxStatus> call(const char* member) override;
    bool offersSuite(const char* name, int version) override;
    std::optional<OfxStatus> named(Named what, const char* name) override;
    std::optional<OfxStatus> effectSet(EffectSet which, const Effect& effect) override;
    std::optional<OfxStatus> fetchImage(const Clip& clip) override;
    void instanceGone(const Instance& instance) override;

private:
    Host& host_;
    mutable std::mutex mutex_;
    Faults faults_;
    std::map<std::pair<const Effect*, std::string>, OfxStatus> fetchFaults_;
    bool logCalls_ = false;
    SuiteCallFault callFault_;
    std::vector<std::string> callLog_;
    std::optional<std::string> failedCall_;
};

// Releases of this instance's images the host answered with an error: a second release of the
// same image, or one a fault refused.
int badReleases(const Instance& instance);

}  // namespace velmora::host::testing

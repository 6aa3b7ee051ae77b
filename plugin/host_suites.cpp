/*
 * Keeps one shared record of the host's function tables. The host pointer has to be in it before
 * loadHostSuites runs; the rest of the plugin then reads the suites through hostSuites() until
 * unloadHostSuites clears them.
 */
#include "plugin/host_suites.h"

namespace velmora {

HostSuites& hostSuites() {
    static HostSuites suites;
    return suites;
}

OfxStatus loadHostSuites() {
    HostSuites& s = hostSuites();
    // Without a host nothing can be fetched, so the required pointers are cleared instead of
    // keeping values from an earlier load.
    if (s.host == nullptr) {
        s.imageEffectSuite = nullptr;
        s.propertySuite = nullptr;
        s.parameterSuite = nullptr;
        return kOfxStatErrMissingHostFeature;
    }
    auto fetch = [&](const char* name, int version) { return s.host->fetchSuite(s.host->host, name, version); };
    s.imageEffectSuite = static_cast<const OfxImageEffectSuiteV1*>(fetch(kOfxImageEffectSuite, 1));
    s.propertySuite = static_cast<const OfxPropertySuiteV1*>(fetch(kOfxPropertySuite, 1));
    s.parameterSuite = static_cast<const OfxParameterSuiteV1*>(fetch(kOfxParameterSuite, 1));
    // Returns before the message suites are fetched, so those keep their previous values.
    if (s.imageEffectSuite == nullptr || s.propertySuite == nullptr || s.parameterSuite == nullptr) {
        return kOfxStatErrMissingHostFeature;
    }
    s.messageSuiteV2 = static_cast<const OfxMessageSuiteV2*>(fetch(kOfxMessageSuite, 2));
    if (s.messageSuiteV2 != nullptr) {
        // Version 2 begins with version 1's only member, so the same table serves both.
        s.messageSuite = reinterpret_cast<const OfxMessageSuiteV1*>(s.messageSuiteV2);
    } else {
        s.messageSuite = static_cast<const OfxMessageSuiteV1*>(fetch(kOfxMessageSuite, 1));
    }
    return kOfxStatOK;
}

// Resets the host pointer too, so it must be set again before another load can succeed.
void unloadHostSuites() {
    hostSuites() = HostSuites{};
}

} // namespace velmora

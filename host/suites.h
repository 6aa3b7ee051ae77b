// Internal: the suite tables the host hands out, and the one door through which their C
// functions reach the host's private state.
#pragma once

#include <new>
#include <optional>
#include <string>

#include "host/ofx_host.h"
#include "openfx/ofx_image_effect.h"
#include "openfx/ofx_message.h"
#include "openfx/ofx_param.h"
#include "openfx/ofx_property.h"

namespace velmora::host {

// The C boundary: no exception may leave a suite function.
template <typename F>
OfxStatus guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        return kOfxStatFailed;
    }
}

const OfxPropertySuiteV1* propertySuiteV1();
const OfxParameterSuiteV1* parameterSuiteV1();
const OfxImageEffectSuiteV1* imageEffectSuiteV1();
const OfxMessageSuiteV1* messageSuiteV1();
const OfxMessageSuiteV2* messageSuiteV2();

// What the host's gate answers in the host's place, if a gate is installed (see host_gate.h).
inline std::optional<OfxStatus> gateCall(const Host* host, const char* member) {
    HostGate* gate = host == nullptr ? nullptr : host->gate();
    return gate == nullptr ? std::nullopt : gate->call(member);
}
inline std::optional<OfxStatus> gateNamed(const Host* host, HostGate::Named what, const char* name) {
    HostGate* gate = host == nullptr ? nullptr : host->gate();
    return gate == nullptr ? std::nullopt : gate->named(what, name);
}
inline std::optional<OfxStatus> gateEffectSet(HostGate::EffectSet which, const Effect& effect) {
    HostGate* gate = effect.host().gate();
    return gate == nullptr ? std::nullopt : gate->effectSet(which, effect);
}
inline std::optional<OfxStatus> gateFetchImage(const Clip& clip) {
    HostGate* gate = clip.effect().host().gate();
    return gate == nullptr ? std::nullopt : gate->fetchImage(clip);
}

struct SuiteAccess {
    static OfxStatus recordMessage(Host& host, MessageRecord record);
    // The host a message with a null handle is recorded by: the newest live one.
    static Host* anyHost();

    // Parameter suite
    static OfxStatus paramDefine(ParamSet& set, const char* type, const char* name, OfxPropertySetHandle* props);
    static std::vector<double>& doubleValues(Param& param) { return param.doubleValues_; }
    static std::vector<int>& intValues(Param& param) { return param.intValues_; }

    // Image-effect suite
    static OfxStatus clipDefine(Effect& effect, const char* name, OfxPropertySetHandle* props);
    static OfxStatus clipGetImage(Clip& clip, OfxTime time, const OfxRectD* region, OfxPropertySetHandle* image);
    static OfxStatus clipReleaseImage(OfxPropertySetHandle image);
    static OfxStatus clipGetRegionOfDefinition(Clip& clip, OfxTime time, OfxRectD* bounds);
    static int abort(Effect& effect);
};

}  // namespace velmora::host

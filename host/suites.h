// Internal: the suite tables the host hands out, and the one door through which their C
// functions reach the host's private state.
#pragma once

#include <map>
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

struct SuiteAccess {
    using NamedFaults = std::map<std::string, OfxStatus> Faults::*;
    static std::optional<OfxStatus> namedFault(const Host* host, NamedFaults field, const std::string& name);
    static std::optional<OfxStatus> propertySetFault(const Host& host, bool instance);
    static std::optional<OfxStatus> paramSetFault(const Host& host, bool instance);
    static OfxStatus recordMessage(Host& host, MessageRecord record);
    // Logs one call of a suite member; answers the injected status when it is the one to fail.
    static std::optional<OfxStatus> suiteCall(Host* host, const char* member);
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

/*
 * Reads parameter values and string properties through the host's suites. The numeric readers look
 * their parameter up by name on each call through findParam, whose null covers both a missing
 * parameter suite and a failed lookup, and then ask for the value at the given time.
 */
#include "plugin/parameter_access.h"

#include "plugin/host_suites.h"

namespace velmora {

namespace {

OfxParamHandle findParam(OfxParamSetHandle paramSet, const char* name) {
    const OfxParameterSuiteV1* params = hostSuites().parameterSuite;
    if (params == nullptr) return nullptr;
    OfxParamHandle param = nullptr;
    if (params->paramGetHandle(paramSet, name, &param, nullptr) != kOfxStatOK) return nullptr;
    return param;
}

} // namespace

double readDoubleAtTime(OfxParamSetHandle paramSet, const char* name, double time) {
    OfxParamHandle param = findParam(paramSet, name);
    if (param == nullptr) return 0.0;
    double value = 0.0;
    // The call is variadic, so the compiler cannot check the pointer: this reader suits only
    // parameters holding a single double.
    hostSuites().parameterSuite->paramGetValueAtTime(param, time, &value);
    return value;
}

int readIntAtTime(OfxParamSetHandle paramSet, const char* name, double time) {
    OfxParamHandle param = findParam(paramSet, name);
    if (param == nullptr) return 0;
    int value = 0;
    hostSuites().parameterSuite->paramGetValueAtTime(param, time, &value);
    return value;
}

std::string readStringProperty(OfxPropertySetHandle properties, const char* name, int index) {
    const OfxPropertySuiteV1* props = hostSuites().propertySuite;
    if (props == nullptr) return std::string();
    char* text = nullptr;
    props->propGetString(properties, name, index, &text);
    // Copies the host's text so the caller does not depend on its lifetime; a std::string must not
    // be built from null.
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace velmora

// The parameter suite, version 1: definition, look-up and values; keys, derivatives, integrals,
// copies and edit brackets are not offered.
#include <cstdarg>
#include <new>

#include "host/suites.h"

namespace velmora::host {

// Answers the plug-in's parameter calls. The working entries of the suite table turn an opaque
// handle back into a ParamSet or Param, ask the gate whether the call may go on, check the
// arguments and then act on that object. Definition passes on to SuiteAccess::paramDefine, which
// adds a Param to a descriptor's set. The variadic value calls meet in getValue and setValue,
// where the parameter's own kind and dimension decide which trailing arguments are read, so the
// plug-in has to pass exactly those.
bool paramTypeSupported(const std::string& type);

OfxStatus SuiteAccess::paramDefine(ParamSet& set, const char* type, const char* name, OfxPropertySetHandle* props) {
    // Cleared before the checks, so a refusal below leaves the plug-in with a null handle instead
    // of an old one.
    if (props != nullptr) *props = nullptr;
    Effect& effect = set.effect();
    if (effect.isInstance()) return kOfxStatErrBadHandle;  // definitions belong to describe in context
    if (type == nullptr || name == nullptr) return kOfxStatErrUnknown;
    // The named question needs a non-null name, so it comes after the null check; it also comes
    // before the duplicate and type checks, so a gate refusal hides both.
    if (auto refused = gateNamed(&effect.host(), HostGate::Named::ParamDefine, name)) return *refused;
    if (set.find(name) != nullptr) return kOfxStatErrExists;
    if (!paramTypeSupported(type)) return kOfxStatErrUnsupported;
    // Uses plain new because the constructor is private: SuiteAccess is a friend, std::make_unique
    // is not. The set owns the parameter from here on.
    Param* param = set.add(std::unique_ptr<Param>(new Param(&effect, type, name)));
    if (props != nullptr) *props = param->properties().handle();
    return kOfxStatOK;
}

namespace {

OfxStatus paramDefine(OfxParamSetHandle setHandle, const char* type, const char* name, OfxPropertySetHandle* props) {
    return guarded([&] {
        ParamSet* set = ParamSet::fromHandle(setHandle);
        if (set == nullptr) return kOfxStatErrBadHandle;
        // First of two gate questions: this one is about the call as such, the one inside
        // SuiteAccess::paramDefine is about the parameter's name.
        if (auto refused = gateCall(&set->effect().host(), "paramDefine")) return *refused;
        return SuiteAccess::paramDefine(*set, type, name, props);
    });
}

OfxStatus paramGetHandle(OfxParamSetHandle setHandle, const char* name, OfxParamHandle* out,
                         OfxPropertySetHandle* props) {
    return guarded([&] {
        ParamSet* set = ParamSet::fromHandle(setHandle);
        if (set == nullptr) return kOfxStatErrBadHandle;
        if (auto refused = gateCall(&set->effect().host(), "paramGetHandle")) return *refused;
        if (name == nullptr) return kOfxStatErrUnknown;
        // The parameter handle is required, while props may be null. On failure neither output is
        // written.
        if (out == nullptr) return kOfxStatErrValue;
        if (auto refused = gateNamed(&set->effect().host(), HostGate::Named::ParamGetHandle, name)) return *refused;
        Param* param = set->find(name);
        if (param == nullptr) return kOfxStatErrUnknown;
        *out = param->handle();
        if (props != nullptr) *props = param->properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle setHandle, OfxPropertySetHandle* out) {
    ParamSet* set = ParamSet::fromHandle(setHandle);
    if (set == nullptr) return kOfxStatErrBadHandle;
    if (auto refused = gateCall(&set->effect().host(), "paramSetGetPropertySet")) return *refused;
    if (out == nullptr) return kOfxStatErrValue;
    *out = set->effect().properties().handle();  // the effect's own set, as hosts do
    return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle paramHandle, OfxPropertySetHandle* out) {
    Param* param = Param::fromHandle(paramHandle);
    if (param == nullptr) return kOfxStatErrBadHandle;
    if (auto refused = gateCall(&param->effect().host(), "paramGetPropertySet")) return *refused;
    if (out == nullptr) return kOfxStatErrValue;
    *out = param->properties().handle();
    return kOfxStatOK;
}

// Trailing arguments by type: one double* (or int*) per dimension. The pointers are all read
// before anything is written so a null one leaves every output untouched.
OfxStatus getValue(const char* member, OfxParamHandle paramHandle, std::optional<double> time, va_list args) {
    Param* param = Param::fromHandle(paramHandle);
    if (param == nullptr) return kOfxStatErrBadHandle;
    if (auto refused = gateCall(&param->effect().host(), member)) return *refused;
    // The call carries no argument count, so the dimension supplies it: an RGBA parameter takes
    // four double*, an Integer2D two int*.
    const int dim = param->dimension();
    if (param->valueKind() == ValueKind::Double) {
        std::vector<double*> outs;
        for (int i = 0; i < dim; ++i) outs.push_back(va_arg(args, double*));
        for (double* out : outs) {
            if (out == nullptr) return kOfxStatErrValue;
        }
        // A time only matters when a key sits at exactly that time. With one key at 10, asking for
        // 10.5 gives the current value; nothing is interpolated.
        std::vector<double> values = param->doubles(time);
        // Stops at the shorter list. On a descriptor the values come from the default property,
        // not from the stored list whose length setDoubles checks; outputs beyond the end keep
        // what they held.
        for (size_t i = 0; i < outs.size() && i < values.size(); ++i) *outs[i] = values[i];
        return kOfxStatOK;
    }
    if (param->valueKind() == ValueKind::Int) {
        std::vector<int*> outs;
        for (int i = 0; i < dim; ++i) outs.push_back(va_arg(args, int*));
        for (int* out : outs) {
            if (out == nullptr) return kOfxStatErrValue;
        }
        std::vector<int> values = param->ints(time);
        for (size_t i = 0; i < outs.size() && i < values.size(); ++i) *outs[i] = values[i];
        return kOfxStatOK;
    }
    return kOfxStatErrUnsupported;  // groups, pages and buttons hold no value
}

// Trailing arguments by type: one double (or int) per dimension, promoted as C varargs are.
OfxStatus setValue(const char* member, OfxParamHandle paramHandle, std::optional<double> time, va_list args) {
    Param* param = Param::fromHandle(paramHandle);
    if (param == nullptr) return kOfxStatErrBadHandle;
    if (auto refused = gateCall(&param->effect().host(), member)) return *refused;
    const int dim = param->dimension();
    if (param->valueKind() == ValueKind::Double) {
        std::vector<double> values;
        // A float passed through "..." arrives as a double, so double is the right type to read
        // for both.
        for (int i = 0; i < dim; ++i) values.push_back(va_arg(args, double));
        // Nothing is checked here for descriptors: setDoubles and setInts refuse them with
        // kOfxStatErrBadHandle.
        return param->setDoubles(values, time);
    }
    if (param->valueKind() == ValueKind::Int) {
        std::vector<int> values;
        for (int i = 0; i < dim; ++i) values.push_back(va_arg(args, int));
        return param->setInts(values, time);
    }
    return kOfxStatErrUnsupported;
}

OfxStatus paramGetValue(OfxParamHandle param, ...) {
    va_list args;
    va_start(args, param);
    // Captured by reference, so getValue advances this very list, and va_end closes it in the
    // function that opened it, as C requires.
    OfxStatus status = guarded([&] { return getValue("paramGetValue", param, std::nullopt, args); });
    va_end(args);
    return status;
}

OfxStatus paramGetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
    va_list args;
    va_start(args, time);
    OfxStatus status = guarded([&] { return getValue("paramGetValueAtTime", param, time, args); });
    va_end(args);
    return status;
}

OfxStatus paramSetValue(OfxParamHandle param, ...) {
    va_list args;
    va_start(args, param);
    OfxStatus status = guarded([&] { return setValue("paramSetValue", param, std::nullopt, args); });
    va_end(args);
    return status;
}

OfxStatus paramSetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
    va_list args;
    va_start(args, time);
    // Stores a key and leaves the current value alone, so a later paramGetValue without a time
    // does not see it.
    OfxStatus status = guarded([&] { return setValue("paramSetValueAtTime", param, time, args); });
    va_end(args);
    return status;
}

// The entries from here to paramEditEnd look at neither handle nor gate and write no output. They
// fill their slots in the table so that a call gets a status instead of jumping through a null
// pointer.
OfxStatus paramGetDerivative(OfxParamHandle, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus paramGetNumKeys(OfxParamHandle, unsigned int*) { return kOfxStatErrUnsupported; }
OfxStatus paramGetKeyTime(OfxParamHandle, unsigned int, OfxTime*) { return kOfxStatErrUnsupported; }
OfxStatus paramGetKeyIndex(OfxParamHandle, OfxTime, int, int*) { return kOfxStatErrUnsupported; }
OfxStatus paramDeleteKey(OfxParamHandle, OfxTime) { return kOfxStatErrUnsupported; }
OfxStatus paramDeleteAllKeys(OfxParamHandle) { return kOfxStatErrUnsupported; }
OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) { return kOfxStatErrUnsupported; }
OfxStatus paramEditBegin(OfxParamSetHandle, const char*) { return kOfxStatErrUnsupported; }
OfxStatus paramEditEnd(OfxParamSetHandle) { return kOfxStatErrUnsupported; }

// Filled by position, so the order must follow the fields of OfxParameterSuiteV1. The compiler
// won't catch every slip: paramGetValue and paramSetValue have the same signature, as do their
// AtTime forms.
const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,      paramGetHandle,      paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,     paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,  paramGetKeyTime,     paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,        paramEditBegin,      paramEditEnd,
};

}  // namespace

// The table has static storage, so the plug-in may keep the pointer across actions.
const OfxParameterSuiteV1* parameterSuiteV1() { return &kParameterSuite; }

}  // namespace velmora::host

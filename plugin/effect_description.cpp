/*
 * Declares the effect to the host in two steps. describe writes the properties that hold for the
 * effect as a whole; describeInContext then walks the clip and parameter tables, turns each row
 * into a host object, hides the rows marked hidden and finally lays out the page. All calls go
 * through the pointers in hostSuites(), which are used without a null test, so loadHostSuites must
 * have returned kOfxStatOK first.
 */
#include "plugin/effect_description.h"

#include <cstddef>


#include "plugin/effect_parameters.h"
#include "plugin/host_suites.h"

namespace velmora {

namespace {

// Dereferences the pointer directly, so it may be called only while the suites are loaded.
const OfxPropertySuiteV1& props() { return *hostSuites().propertySuite; }

// Only a failing clipDefine is reported. The property writes are not checked, so a host that
// rejects one of them still gets the clip.
OfxStatus defineClip(OfxImageEffectHandle descriptor, const char* name, const char* label, bool optional,
                     bool isOutput) {
    OfxPropertySetHandle clip = nullptr;
    const OfxStatus status = hostSuites().imageEffectSuite->clipDefine(descriptor, name, &clip);
    if (status != kOfxStatOK) return status;
    props().propSetString(clip, kOfxPropLabel, 0, label);
    props().propSetString(clip, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    // The output is not something a user connects, so optionality is written for inputs only.
    // Tiles are switched off for inputs, in line with the effect-wide setting in describe.
    if (!isOutput) {
        props().propSetInt(clip, kOfxImageClipPropOptional, 0, optional ? 1 : 0);
        props().propSetInt(clip, kOfxImageEffectPropSupportsTiles, 0, 0);
    }
    return kOfxStatOK;
}

// Returns the new parameter's property set, or null when the host refused it.
OfxPropertySetHandle defineParam(OfxParamSetHandle paramSet, const char* type, const ParamSpec& spec) {
    OfxPropertySetHandle param = nullptr;
    if (hostSuites().parameterSuite->paramDefine(paramSet, type, spec.name, &param) != kOfxStatOK) return nullptr;
    props().propSetString(param, kOfxPropLabel, 0, spec.label);
    // The group row has a null hint in the table, so this test keeps a null string from reaching
    // the host.
    if (spec.kind != ParamKind::Group) props().propSetString(param, kOfxParamPropHint, 0, spec.hint);
    // The parent is given by name. The group's row stands before its children in kParams, so the
    // host already knows it at this point.
    if (spec.group != nullptr) props().propSetString(param, kOfxParamPropParent, 0, spec.group);
    return param;
}

// Min and max bound the value, the display pair bounds the slider. Both come straight from the
// table, whose numbers are doubles already.
OfxPropertySetHandle defineDoubleParam(OfxParamSetHandle paramSet, const ParamSpec& spec) {
    OfxPropertySetHandle p = defineParam(paramSet, kOfxParamTypeDouble, spec);
    if (p == nullptr) return nullptr;
    props().propSetDouble(p, kOfxParamPropDefault, 0, spec.defaultValue);
    props().propSetDouble(p, kOfxParamPropMin, 0, spec.min);
    props().propSetDouble(p, kOfxParamPropMax, 0, spec.max);
    props().propSetDouble(p, kOfxParamPropDisplayMin, 0, spec.displayMin);
    props().propSetDouble(p, kOfxParamPropDisplayMax, 0, spec.displayMax);
    props().propSetString(p, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypePlain);
    // Three decimals and a step of 0.001 belong together: one step changes the last digit shown.
    props().propSetInt(p, kOfxParamPropDigits, 0, 3);
    props().propSetDouble(p, kOfxParamPropIncrement, 0, 0.001);
    return p;
}

// The table stores numbers as doubles, and the casts truncate toward zero. Its integer rows hold
// whole numbers, such as 4 within 2 to 64 for minBlurSamples, so nothing is lost.
OfxPropertySetHandle defineIntParam(OfxParamSetHandle paramSet, const ParamSpec& spec) {
    OfxPropertySetHandle p = defineParam(paramSet, kOfxParamTypeInteger, spec);
    if (p == nullptr) return nullptr;
    props().propSetInt(p, kOfxParamPropDefault, 0, static_cast<int>(spec.defaultValue));
    props().propSetInt(p, kOfxParamPropMin, 0, static_cast<int>(spec.min));
    props().propSetInt(p, kOfxParamPropMax, 0, static_cast<int>(spec.max));
    props().propSetInt(p, kOfxParamPropDisplayMin, 0, static_cast<int>(spec.displayMin));
    props().propSetInt(p, kOfxParamPropDisplayMax, 0, static_cast<int>(spec.displayMax));
    return p;
}

OfxPropertySetHandle defineChoiceParam(OfxParamSetHandle paramSet, const ParamSpec& spec) {
    OfxPropertySetHandle p = defineParam(paramSet, kOfxParamTypeChoice, spec);
    if (p == nullptr) return nullptr;
    props().propSetInt(p, kOfxParamPropDefault, 0, static_cast<int>(spec.defaultValue));
    // Stops at the first null label or at the array's end. Vector Channel Mapping has two labels
    // and stops at i = 2; Depth Ordering Precision fills all six slots, so only the kMaxOptions
    // test ends the loop there.
    for (int i = 0; i < kMaxOptions && spec.options[i] != nullptr; ++i) {
        props().propSetString(p, kOfxParamPropChoiceOption, i, spec.options[i]);
    }
    return p;
}

OfxPropertySetHandle defineBooleanParam(OfxParamSetHandle paramSet, const ParamSpec& spec) {
    OfxPropertySetHandle p = defineParam(paramSet, kOfxParamTypeBoolean, spec);
    if (p == nullptr) return nullptr;
    // The default is fixed at off and the row's defaultValue is not read, so a boolean row with
    // another default would need a change here.
    props().propSetInt(p, kOfxParamPropDefault, 0, 0);
    return p;
}

// A group holds no value, so the label from defineParam is all it gets.
OfxPropertySetHandle defineGroupParam(OfxParamSetHandle paramSet, const ParamSpec& spec) {
    return defineParam(paramSet, kOfxParamTypeGroup, spec);
}

// Some hosts do not look parameters up while describing; the set the declaration returned
// then serves. A parameter the host refused stays unknown and is passed over.
void hideParam(OfxParamSetHandle paramSet, const char* name, OfxPropertySetHandle declared) {
    OfxParamHandle param = nullptr;
    OfxPropertySetHandle properties = nullptr;
    // A lookup that succeeds but yields no property set is treated like a failed one.
    if (hostSuites().parameterSuite->paramGetHandle(paramSet, name, &param, &properties) != kOfxStatOK ||
        properties == nullptr) {
        properties = declared;
    }
    if (properties != nullptr) props().propSetInt(properties, kOfxParamPropSecret, 0, 1);
}

void definePage(OfxParamSetHandle paramSet) {
    OfxPropertySetHandle page = nullptr;
    const OfxStatus status = hostSuites().parameterSuite->paramDefine(paramSet, kOfxParamTypePage, "controls", &page);
    if (page != nullptr) props().propSetString(page, kOfxPropLabel, 0, "Velmora");
    if (status != kOfxStatOK) return;
    int index = 0;
    // The index counts up from 0 in table order, which puts maxDisplacement at position 0 and
    // smearOutputMode at 12.
    for (const char* child : kPageChildren) props().propSetString(page, kOfxParamPropPageChild, index++, child);
}

} // namespace

// Fails only when the effect's own property set cannot be had; individual property writes are not
// checked.
OfxStatus describe(OfxImageEffectHandle descriptor) {
    OfxPropertySetHandle effect = nullptr;
    if (hostSuites().imageEffectSuite->getPropertySet(descriptor, &effect) != kOfxStatOK) return kOfxStatErrUnknown;
    const OfxPropertySuiteV1& p = props();
    p.propSetString(effect, kOfxPropLabel, 0, "Velmora");
    p.propSetString(effect, kOfxImageEffectPluginPropGrouping, 0, "Blur & Sharpen");
    // Supported contexts form a list, so the second one goes to index 1. Writing it to index 0
    // would replace the filter context.
    p.propSetString(effect, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    p.propSetString(effect, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    // These flags tell the host which kind of image memory it may pass in: main memory only. The
    // effect's own gpuMode parameter is separate from them.
    p.propSetString(effect, kOfxImageEffectPropCudaRenderSupported, 0, "false");
    p.propSetString(effect, kOfxImageEffectPropOpenCLRenderSupported, 0, "false");
    p.propSetString(effect, kOfxImageEffectPropMetalRenderSupported, 0, "false");
    p.propSetString(effect, kOfxImageEffectPropCPURenderSupported, 0, "true");
    p.propSetString(effect, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
    // Instance safe lets the host render different instances at the same time, but not two frames
    // of one instance.
    p.propSetString(effect, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderInstanceSafe);
    p.propSetInt(effect, kOfxImageEffectPropSupportsTiles, 0, 0);
    p.propSetInt(effect, kOfxImageEffectPropSupportsMultiResolution, 0, 0);
    p.propSetInt(effect, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
    return kOfxStatOK;
}

// A clip the host refuses ends the description with that clip's status, while a refused parameter
// only leaves a null in declared and the rest go on.
OfxStatus describeInContext(OfxImageEffectHandle descriptor) {
    for (const ClipSpec& clip : kClips) {
        const OfxStatus status = defineClip(descriptor, clip.name, clip.label, clip.optional, clip.isOutput);
        if (status != kOfxStatOK) return status;
    }
    OfxParamSetHandle paramSet = nullptr;
    if (hostSuites().imageEffectSuite->getParamSet(descriptor, &paramSet) != kOfxStatOK) return kOfxStatErrUnknown;

    constexpr size_t kParamCount = sizeof(kParams) / sizeof(kParams[0]);
    // Keeps each row's property set at the row's own index, for the hiding pass to fall back on. A
    // null means the host refused the parameter.
    OfxPropertySetHandle declared[kParamCount] = {};
    for (size_t i = 0; i < kParamCount; ++i) {
        const ParamSpec& spec = kParams[i];
        // Covers the five kinds without a default. A new ParamKind needs its own case, or its rows
        // are never declared.
        switch (spec.kind) {
        case ParamKind::Double: declared[i] = defineDoubleParam(paramSet, spec); break;
        case ParamKind::Integer: declared[i] = defineIntParam(paramSet, spec); break;
        case ParamKind::Choice: declared[i] = defineChoiceParam(paramSet, spec); break;
        case ParamKind::Boolean: declared[i] = defineBooleanParam(paramSet, spec); break;
        case ParamKind::Group: declared[i] = defineGroupParam(paramSet, spec); break;
        }
    }
    // Runs after the declaring loop, so every accepted parameter exists by the time hideParam
    // looks it up by name.
    for (size_t i = 0; i < kParamCount; ++i) {
        if (kParams[i].hidden) hideParam(paramSet, kParams[i].name, declared[i]);
    }
    definePage(paramSet);
    return kOfxStatOK;
}

} // namespace velmora

/*
 * Keeps four depth controls enabled or disabled to match the DepthMap clip. A change notice naming
 * that clip leads to refreshDepthControls, which reads the clip's connected flag from the host and
 * writes it to each control's enabled property. Nothing is remembered between calls, and
 * createInstance runs the same refresh to set the state a new instance starts with.
 */
#include "plugin/instance_changed.h"

#include "plugin/effect_parameters.h"
#include "plugin/host_suites.h"
#include "plugin/parameter_access.h"

namespace velmora {

OfxStatus instanceChanged(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
    // Every other parameter is read afresh by each render; only the depth clip needs work here.
    if (readStringProperty(inArgs, kOfxPropName, 0) == "DepthMap") refreshDepthControls(effect);
    return kOfxStatOK;
}

void refreshDepthControls(OfxImageEffectHandle effect) {
    const HostSuites& s = hostSuites();
    if (s.imageEffectSuite == nullptr || s.propertySuite == nullptr || s.parameterSuite == nullptr) return;
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle clipProperties = nullptr;
    if (s.imageEffectSuite->clipGetHandle(effect, "DepthMap", &clip, &clipProperties) != kOfxStatOK) return;
    OfxParamSetHandle paramSet = nullptr;
    if (s.imageEffectSuite->getParamSet(effect, &paramSet) != kOfxStatOK) return;
    // Stays 0 when the host returns no clip properties, which leaves the controls disabled.
    int connected = 0;
    if (clipProperties != nullptr) {
        s.propertySuite->propGetInt(clipProperties, kOfxImageClipPropConnected, 0, &connected);
    }
    for (const char* name : {kDepthChannel, kDepthBlack, kDepthWhite, kInvertDepth}) {
        OfxParamHandle param = nullptr;
        OfxPropertySetHandle paramProperties = nullptr;
        // A control the host does not find is skipped, so the remaining ones are still updated.
        if (s.parameterSuite->paramGetHandle(paramSet, name, &param, &paramProperties) != kOfxStatOK) continue;
        s.propertySuite->propSetInt(paramProperties, kOfxParamPropEnabled, 0, connected);
    }
}

} // namespace velmora

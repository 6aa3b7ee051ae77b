/*
 * Ties a heap-allocated InstanceData to an effect instance through a pointer property on the
 * instance's own property set. createInstance stores the pointer, findInstanceData reads it back
 * on demand, and destroyInstance deletes the record and clears the property. The host holds a raw
 * pointer, so one obtained from findInstanceData must not be used once destroyInstance has run.
 */
#include "plugin/instance_data.h"

#include <memory>

#include "plugin/host_suites.h"
#include "plugin/instance_changed.h"

namespace velmora {

namespace {

OfxPropertySetHandle instanceProperties(OfxImageEffectHandle effect) {
    const HostSuites& s = hostSuites();
    if (s.imageEffectSuite == nullptr) return nullptr;
    OfxPropertySetHandle properties = nullptr;
    if (s.imageEffectSuite->getPropertySet(effect, &properties) != kOfxStatOK) return nullptr;
    return properties;
}

} // namespace

InstanceData* findInstanceData(OfxImageEffectHandle effect) {
    OfxPropertySetHandle properties = instanceProperties(effect);
    const OfxPropertySuiteV1* props = hostSuites().propertySuite;
    if (properties == nullptr || props == nullptr) return nullptr;
    void* record = nullptr;
    if (props->propGetPointer(properties, kOfxPropInstanceData, 0, &record) != kOfxStatOK) return nullptr;
    return static_cast<InstanceData*>(record);
}

OfxStatus createInstance(OfxImageEffectHandle effect) {
    OfxPropertySetHandle properties = instanceProperties(effect);
    if (properties == nullptr || hostSuites().propertySuite == nullptr) return kOfxStatErrBadHandle;
    auto record = std::make_unique<InstanceData>();
    // The unique_ptr still owns the record during this call, so a refused store frees it on
    // return.
    if (hostSuites().propertySuite->propSetPointer(properties, kOfxPropInstanceData, 0, record.get()) !=
        kOfxStatOK) {
        return kOfxStatErrBadHandle;
    }
    record.release(); // the host now holds it until destroy-instance
    refreshDepthControls(effect);
    return kOfxStatOK;
}

OfxStatus destroyInstance(OfxImageEffectHandle effect) {
    // Takes ownership back: the record is deleted on return, after the property has been cleared
    // below. A null record deletes nothing.
    std::unique_ptr<InstanceData> record(findInstanceData(effect));
    OfxPropertySetHandle properties = instanceProperties(effect);
    if (properties != nullptr && hostSuites().propertySuite != nullptr) {
        hostSuites().propertySuite->propSetPointer(properties, kOfxPropInstanceData, 0, nullptr);
    }
    return kOfxStatOK;
}

} // namespace velmora

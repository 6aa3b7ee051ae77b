// The one place a host can be made to answer otherwise than it would: before it serves a
// plug-in's call, the host asks its gate, if one is installed (Host::setGate). A gate answers
// with a status to refuse the call, or with nothing to let the host go on. No gate is installed
// unless a test installs one, so the host pays one pointer load per call.
//
// A gate may be asked from several render threads at once.
#pragma once

#include <optional>

#include "openfx/ofx_core.h"

namespace velmora::host {

class Clip;
class Effect;
class Instance;

class HostGate {
public:
    // What the plug-in names in a call that defines or looks something up by name.
    enum class Named { ClipDefine, ParamDefine, ClipGetHandle, ParamGetHandle, PropertySetter, PropertyGetter };
    // The image-effect suite's getPropertySet and getParamSet.
    enum class EffectSet { Properties, Params };

    virtual ~HostGate() = default;

    // Every call, by member name ("fetchSuite" included), before anything else: a refused call
    // does nothing else. Getters leave their out-values alone (clipGetImage hands back a null
    // handle), a message is not recorded, a release leaves the image unreleased, fetchSuite
    // answers null and abort answers 1.
    virtual std::optional<OfxStatus> call(const char* /*member*/) { return std::nullopt; }
    // Whether fetchSuite hands this suite out.
    virtual bool offersSuite(const char* /*name*/, int /*version*/) { return true; }
    // Once the arguments are found valid, before the name is looked up or defined.
    virtual std::optional<OfxStatus> named(Named /*what*/, const char* /*name*/) { return std::nullopt; }
    // Once the arguments are found valid, on a descriptor or an instance.
    virtual std::optional<OfxStatus> effectSet(EffectSet /*which*/, const Effect& /*effect*/) { return std::nullopt; }
    // clipGetImage on an instance's clip: a status is answered with a null handle, and recorded.
    virtual std::optional<OfxStatus> fetchImage(const Clip& /*clip*/) { return std::nullopt; }
    // The instance is going away; anything the gate keeps for it must go too.
    virtual void instanceGone(const Instance& /*instance*/) {}
};

}  // namespace velmora::host

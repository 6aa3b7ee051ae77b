#pragma once
#include <mutex>
#include <string>

#include "openfx/ofx_core.h"

namespace velmora {

// Per-instance record, kept by the host under "OfxPropInstanceData".
struct InstanceData {
    std::mutex statusMutex;
    std::string rendererStatus = "No render yet. GPU mode defaults to ON if supported.";
};

// The instance's record, or null when there is none or the host cannot say.
InstanceData* findInstanceData(OfxImageEffectHandle effect);

OfxStatus createInstance(OfxImageEffectHandle effect);
OfxStatus destroyInstance(OfxImageEffectHandle effect);

} // namespace velmora

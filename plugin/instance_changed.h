#pragma once
#include <string>

#include "openfx/ofx_core.h"

namespace velmora {

// Keeps the depth controls' enabled state in step with the DepthMap connection.
OfxStatus instanceChanged(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);
void refreshDepthControls(OfxImageEffectHandle effect);

} // namespace velmora

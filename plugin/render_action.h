#pragma once
#include "openfx/ofx_core.h"

namespace velmora {

// The host's render action: one frame into the Output image inside the render window.
OfxStatus renderAction(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);

} // namespace velmora

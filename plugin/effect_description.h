#pragma once
#include "openfx/ofx_core.h"

namespace velmora {

OfxStatus describe(OfxImageEffectHandle descriptor);
// The context is not consulted: filter and general get the same clips and parameters.
OfxStatus describeInContext(OfxImageEffectHandle descriptor);

} // namespace velmora

#pragma once
#include <string>

#include "openfx/ofx_core.h"

namespace velmora {

// Records which renderer produced the instance's last frame; logs a line only when it changes.
void setRendererStatus(OfxImageEffectHandle effect, const std::string& text);

} // namespace velmora

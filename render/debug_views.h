#pragma once
#include <cstdint>
#include <vector>

#include "openfx/ofx_core.h"
#include "plugin/image_view.h"
#include "smear/pixel.h"

namespace velmora {

// Inspection outputs and the missing-input warning. All run on the CPU, whatever the GPU
// setting, and end by writing their buffer into the Output inside the render window.

// vectorsImage is the fetched MotionVectors image, or null when that clip is not connected.
void renderRawVectorView(OfxImageEffectHandle effect, OfxPropertySetHandle vectorsImage, int32_t width,
                         int32_t height, const ImageView& output);

// depthImage is the fetched DepthMap image, or null when that clip is not connected.
void renderAdjustedDepthView(OfxImageEffectHandle effect, OfxPropertySetHandle depthImage, int32_t width,
                             int32_t height, const ImageView& output, int32_t depthChannel, float depthBlack,
                             float depthWhite, bool invertDepth);

void renderMissingVectorsOverlay(OfxImageEffectHandle effect, const std::vector<ovn_smear::Float4>& sourceCopy,
                                 bool depthConnected, int32_t width, int32_t height, const ImageView& output);

} // namespace velmora

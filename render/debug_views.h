#pragma once
#include <cstdint>

#include "core/float4.h"
#include "core/fresh_array.h"
#include "core/render_settings.h"
#include "render/image_view.h"

namespace velmora {

// Inspection outputs and the missing-input warning. All run on the CPU, whatever the GPU
// setting, and end by writing their buffer into the Output inside the render window.

// vectors is the MotionVectors image, or null when that clip is not connected.
void renderRawVectorView(const ImageView* vectors, int32_t width, int32_t height, const ImageView& output);

// depth is the DepthMap image, or null when that clip is not connected.
void renderAdjustedDepthView(const ImageView* depth, const DepthDecoding& decoding, int32_t width, int32_t height,
                             const ImageView& output);

void renderMissingVectorsOverlay(const velmora::FreshArray<velmora::Float4>& sourceCopy, bool depthConnected,
                                 int32_t width, int32_t height, const ImageView& output);

} // namespace velmora

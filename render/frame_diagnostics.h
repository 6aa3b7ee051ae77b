#pragma once
// What the pipeline tells the user about a frame it cannot render well: texts that name the cause
// and what to do.
#include <cstdint>
#include <string>

#include "core/float4.h"
#include "core/render_settings.h"
#include "render/decoding.h"

namespace velmora {

// The longest trail, in pixels, that the resampled vector pass asks for under these settings.
float longestTrail(const velmora::Float4* vectorCopy, int32_t width, int32_t height,
                   const RenderSettings& settings);

// A warning when trails are implausibly long for the frame (beyond four times its diagonal),
// which usually means the vector mapping does not match the pass; empty otherwise.
std::string implausibleTrailWarning(float longestTrailPixels, int32_t width, int32_t height);

// A warning when more than half of the counted depth pixels lie outside the black and white
// points, which clamp them all to one depth (a pass in scene distances, say); empty otherwise.
std::string depthRangeWarning(const DepthFit& fit, const DepthDecoding& decoding);

// "Not enough memory for a W x H frame (about N MB needed)." with what to do; GB from a gigabyte up.
std::string outOfMemoryText(int32_t width, int32_t height);

} // namespace velmora

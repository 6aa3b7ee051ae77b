#pragma once
#include <cmath>
#include <cstdint>

#include "core/decode_rules.h"
#include "core/float4.h"
#include "core/fresh_array.h"
#include "core/render_settings.h"
#include "render/image_view.h"

namespace velmora {

using velmora::Float4;
using velmora::FreshArray;

// The planes of one render on the working grid (W x H, top row first); each is empty or W x H.
// Fresh storage: every plane is written whole by a pass on all threads, which is then also the
// first touch of its pages, instead of after a zero fill on the calling thread.
struct DecodedInputs {
    FreshArray<Float4> sourceCopy;
    FreshArray<Float4> vectorCopy;
    FreshArray<Float4> depthCopy;
    FreshArray<float> vectorX;
    FreshArray<float> vectorY;
    FreshArray<float> adjustedDepth;
};

// Throws std::runtime_error when a grid of width x height would hold 2^31 pixels or more,
// before anything is allocated.
void checkWorkingGrid(int32_t width, int32_t height);

// Row-flips, edge-clamps and sanitises an input onto the grid whose top-left is the Output
// pixel (outputX1, outputY1 + height - 1). Resizes target to width x height.
void resampleToGrid(const ImageView& input, int32_t width, int32_t height, int32_t outputX1,
                    int32_t outputY1, FreshArray<Float4>& target);

// vectorX / vectorY must be sized width x height by the caller.
void decodeVectors(const Float4* vectorCopy, int32_t width, int32_t height, const VectorDecoding& decoding,
                   float* vectorX, float* vectorY);

// The adjusted depth of one resampled depth pixel.
float adjustedDepthOf(const Float4& pixel, const DepthDecoding& decoding);

// Grid columns [x1, x2) and rows [y1, y2).
struct GridRect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The render window of output (in image pixels, y up) as grid columns and rows, cut to the grid.
GridRect renderWindowOnGrid(const ImageView& output);

// How the values of a depth pass sit against the black and white points, over the pixels counted.
// Values read as 0 (0 itself, and NaN, infinities and huge values, which resampling makes 0) are
// counted but never outside and no bound: in a pass of scene distances they mark no surface.
struct DepthFit {
    int64_t counted = 0;
    int64_t outside = 0; // values the points clamp: below the lower or above the higher of the two
    float lowest = INFINITY; // lowest > highest when no counted value was other than 0
    float highest = -INFINITY;
};

// adjustedDepth must be sized width x height by the caller. The pixels inside `counted` are also
// measured against the black and white points in the same pass.
DepthFit decodeDepth(const Float4* depthCopy, int32_t width, int32_t height, const DepthDecoding& decoding,
                     float* adjustedDepth, const GridRect& counted = GridRect());

// Copies the buffer into the Output image, only inside output's window (the render window).
void writeToOutput(const Float4* buffer, const ImageView& output, int32_t width, int32_t height);

} // namespace velmora

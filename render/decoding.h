#pragma once
#include <cstdint>

#include "core/decode_rules.h"
#include "core/render_settings.h"
#include "render/image_view.h"
#include "smear/huge_page_arrays.h"
#include "smear/pixel.h"

namespace velmora {

using ovn_smear::Float4;
using ovn_smear::FreshArray;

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

// adjustedDepth must be sized width x height by the caller.
void decodeDepth(const Float4* depthCopy, int32_t width, int32_t height, const DepthDecoding& decoding,
                 float* adjustedDepth);

// Copies the buffer into the Output image, only inside output's window (the render window).
void writeToOutput(const Float4* buffer, const ImageView& output, int32_t width, int32_t height);

} // namespace velmora

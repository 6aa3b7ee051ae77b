/*
 * Turns resampled depth pixels into single adjusted values, with one per-pixel rule shared by the
 * full plane and the depth view.
 */
#include "core/decode_rules.h"
#include "core/host_arithmetic.h"
#include "core/row_parallel_executor.h"
#include "render/decoding.h"

namespace velmora {

float adjustedDepthOf(const Float4& pixel, const DepthDecoding& decoding) {
    return decodeDepthPixel<HostArithmetic>(pixel.x, pixel.y, pixel.z, pixel.w, decoding);
}

void decodeDepth(const Float4* depthCopy, int32_t width, int32_t height, const DepthDecoding& decoding,
                 float* adjustedDepth) {
    if (width <= 0 || height <= 0) return;
    runRows(height, [&](int32_t first, int32_t end) {
        // Bands are half-open: at width 100, rows 2 to 4 cover indices 200 to 399. Widening before
        // multiplying keeps the index in 64 bits.
        for (int64_t i = int64_t(first) * width, last = int64_t(end) * width; i < last; ++i) {
            adjustedDepth[i] = adjustedDepthOf(depthCopy[i], decoding);
        }
    });
}

} // namespace velmora

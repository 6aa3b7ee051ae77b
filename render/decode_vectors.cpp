/*
 * Decodes the first two channels of resampled vector pixels into separate x and y planes, in
 * parallel bands of rows that write disjoint indices and so need no lock.
 */
#include "core/decode_rules.h"
#include "core/host_arithmetic.h"
#include "core/row_parallel_executor.h"
#include "render/decoding.h"

namespace velmora {

void decodeVectors(const Float4* vectorCopy, int32_t width, int32_t height, const VectorDecoding& decoding,
                   float* vectorX, float* vectorY) {
    if (width <= 0 || height <= 0) return;
    // Depends only on the settings, so the bands share one value.
    const float rawScale = rawVectorScale(decoding);
    runRows(height, [&](int32_t first, int32_t end) {
        for (int64_t i = int64_t(first) * width, last = int64_t(end) * width; i < last; ++i) {
            decodeVectorPixel<HostArithmetic>(vectorCopy[i].x, vectorCopy[i].y, decoding, rawScale, vectorX[i],
                                              vectorY[i]);
        }
    });
}

} // namespace velmora

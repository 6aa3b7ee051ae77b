/*
 * Turns a resampled depth pass into the plane of adjusted depth and, in the same sweep, measures
 * how its values sit against the black and white points before they are mapped. decodeDepth shares
 * the rows out over threads; each band writes its own rows and keeps its own tallies, which are
 * merged under a mutex once its rows are done. Pixels outside the counted rectangle are decoded
 * but not measured.
 */
#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/decode_rules.h"
#include "core/host_arithmetic.h"
#include "core/row_parallel_executor.h"
#include "render/decoding.h"

namespace velmora {

namespace {

// The values the decode maps without clamping. Points closer than its smallest span stand for a
// span of one from the black point, as they do in the decode.
void unclampedValues(const DepthDecoding& decoding, float& low, float& high) {
    const float black = decoding.depthBlack;
    float white = decoding.depthWhite;
    if (std::fabs(white - black) < 0.000001f) white = black + HostArithmetic::unitSpan(black);
    // The points may come in either order: black 1 and white 0 give low 0 and high 1.
    low = std::min(black, white);
    high = std::max(black, white);
}

GridRect cutToGrid(const GridRect& r, int32_t width, int32_t height) {
    GridRect cut{std::clamp(r.x1, 0, width), std::clamp(r.y1, 0, height), std::clamp(r.x2, 0, width),
                 std::clamp(r.y2, 0, height)};
    // A rectangle left empty or reversed by the cut becomes all zeros. Without this, x1 = 10 and
    // x2 = 5 would make to - from negative and take 5 off the count for each row.
    if (cut.x2 <= cut.x1 || cut.y2 <= cut.y1) return GridRect();
    return cut;
}

} // namespace

float adjustedDepthOf(const Float4& pixel, const DepthDecoding& decoding) {
    return decodeDepthPixel<HostArithmetic>(pixel.x, pixel.y, pixel.z, pixel.w, decoding);
}

DepthFit decodeDepth(const Float4* depthCopy, int32_t width, int32_t height, const DepthDecoding& decoding,
                     float* adjustedDepth, const GridRect& counted) {
    DepthFit fit;
    if (width <= 0 || height <= 0) return fit;
    const GridRect window = cutToGrid(counted, width, height);
    float low = 0.0f, high = 0.0f;
    unclampedValues(decoding, low, high);
    std::mutex lock;
    runRows(height, [&](int32_t first, int32_t end) {
        DepthFit band;
        for (int32_t a = first; a < end; ++a) {
            const Float4* in = depthCopy + int64_t(a) * width;
            float* out = adjustedDepth + int64_t(a) * width;
            // Columns [from, to) of this row are counted; none outside the window's rows.
            const bool countedRow = a >= window.y1 && a < window.y2;
            // On a row that is not counted both bounds are width, so the first loop decodes the
            // whole row and the other two do nothing.
            const int32_t from = countedRow ? window.x1 : width;
            const int32_t to = countedRow ? window.x2 : width;
            for (int32_t i = 0; i < from; ++i) out[i] = adjustedDepthOf(in[i], decoding);
            // The measures take no branch: a value read as 0 leaves them as they are.
            int32_t outside = 0;
            float lowest = band.lowest, highest = band.highest;
            for (int32_t i = from; i < to; ++i) {
                const float v =
                    sanitise(depthChannelValue<HostArithmetic>(in[i].x, in[i].y, in[i].z, in[i].w, decoding));
                out[i] = adjustedDepthOfValue<HostArithmetic>(v, decoding);
                const bool measured = v != 0.0f;
                outside += int32_t(measured & ((v < low) | (v > high)));
                // A zero offers INFINITY here, which cannot lower the minimum. With points 0 and
                // 1, values 0, 0.5 and 3 give outside 1, lowest 0.5 and highest 3.
                lowest = std::min(lowest, measured ? v : INFINITY);
                highest = std::max(highest, measured ? v : -INFINITY);
            }
            band.outside += outside;
            band.lowest = lowest;
            band.highest = highest;
            for (int32_t i = to; i < width; ++i) out[i] = adjustedDepthOf(in[i], decoding);
            band.counted += to - from;
        }
        std::lock_guard<std::mutex> guard(lock);
        fit.counted += band.counted;
        fit.outside += band.outside;
        // Sums, minima and maxima come out the same in whatever order the bands finish.
        fit.lowest = std::min(fit.lowest, band.lowest);
        fit.highest = std::max(fit.highest, band.highest);
    });
    return fit;
}

} // namespace velmora

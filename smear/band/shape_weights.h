#pragma once
// A cached shape's rows and weights, worked out once for a displacement the band meets again and
// again. Band code: included by the band_<set>.cpp files only, inside their target regions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "smear/band/band_planes.h"
#include "smear/band/lane_target.h"
#include "smear/band/trail_shapes.h"

namespace ovn_smear {
namespace {

// With the rule's own arithmetic on the same offsets as the plain trail gives it, so the weights
// read back are the bits the rule would compute. Rows and columns reach as far as any footprint's
// tiles can from the source; a trail that does not fit a slot is marked too large and laid as any
// other. Out of line and cold: the setup of every source may call it, rarely.
template <LaneIsa Isa>
VELMORA_OUT_OF_LINE __attribute__((cold)) void buildShape(TrailShape& shape, const TrailTerms& terms,
                                                           const Source& src, const RuleSettings& p) {
    constexpr int32_t P = Isa == LaneIsa::kAvx512 ? 16 : 8;
    using F = typename lanes::Vectors<P>::Floats;
    shape.axis = TrailAxis{terms.ux, terms.uy, terms.half};
    shape.state = TrailShape::State::kTooLarge;
    // A footprint's tiles reach less than a tile past the trail's box, which lies within half the
    // displacement and a pixel of the source.
    const auto tileReach = [](float h) { return double(std::ceil(h)) + double(kTileSize) + 2.0; };
    const double rows = std::min(shape.reach.rowLimit(), tileReach(std::fabs(src.dy) * 0.5f));
    const double columns = tileReach(std::fabs(src.dx) * 0.5f);
    if (!(rows < double(TrailShapes::kRows / 2 + 1)) || !(columns < double(TrailShapes::kWeights))) return;
    shape.rowReach = int32_t(rows);
    shape.widest = 0;
    shape.leftmost = 0;
    shape.rightmost = -1;
    shape.columnReach = int32_t(columns);
    F iota;
    for (int32_t i = 0; i < P; ++i) iota[i] = float(i);
    const TrailTerms at{0, 0, terms.ux, terms.uy, terms.half, 0.0f};
    // Zeros before the first row too: a vector may start up to a vector's width left of a row.
    std::fill(shape.weights, shape.weights + kWidestVector, 0.0f);
    size_t used = kWidestVector;
    for (int32_t ey = -shape.rowReach; ey <= shape.rowReach; ++ey) {
        ShapeRow& row = shape.rows[ey + shape.rowReach];
        row = ShapeRow{1, 0, uint32_t(used)};
        double lo, hi;
        shape.reach.span(double(ey), lo, hi);
        lo = std::max(lo, -columns);
        hi = std::min(hi, columns);
        if (!(lo <= hi)) continue;
        row.first = int32_t(std::ceil(lo));
        row.last = int32_t(std::floor(hi));
        if (row.first > row.last) continue;
        const size_t n = size_t(row.last - row.first + 1), lanesUsed = (n + P - 1) / P * P;
        // A vector starting at the last column reads kWidestVector weights from it.
        const size_t length = lanesUsed + kWidestVector;
        if (used + length > TrailShapes::kWeights) return;
        float* const weights = shape.weights + used;
        for (size_t i = 0; i < lanesUsed; i += P) {
            LaneFloats<P, 1> offsetX, offsetY;
            offsetX.v[0] = iota + float(row.first + int32_t(i));
            offsetY.v[0] = F{} + float(ey);
            const LaneFloats<P, 1> w = trailWeight<HostLaneArithmetic<Isa>>(acrossOf(offsetX, offsetY, at), offsetX,
                                                                            offsetY, at, p);
            std::memcpy(weights + i, &w.v[0], sizeof w.v[0]);
        }
        // Past the reach the rule weighs nothing above 1e-7, and a pixel never takes its own trail.
        std::fill(weights + n, weights + length, 0.0f);
        if (ey == 0 && row.first <= 0 && row.last >= 0) weights[-row.first] = 0.0f;
        used += length;
        shape.widest = std::max(shape.widest, int32_t(n));
        shape.leftmost = shape.rightmost < shape.leftmost ? row.first : std::min(shape.leftmost, row.first);
        shape.rightmost = std::max(shape.rightmost, row.last);
    }
    shape.state = TrailShape::State::kBuilt;
}

} // namespace
} // namespace ovn_smear

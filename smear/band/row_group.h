#pragma once
// A row group: sources side by side in one row, moving alike along it, whose trails keep to the
// row and share one cached shape. Each vector of the row takes, in list order, the sources whose
// spans meet it, its pixels held in registers throughout: one load and one store per vector rather
// than per source. Band code: included by the band_<set>.cpp files only, inside their target
// regions.
#include <algorithm>
#include <cstdint>

#include "smear/band/band_entry.h"
#include "smear/band/band_planes.h"
#include "smear/band/depth_cull.h"
#include "smear/band/lane_target.h"

namespace ovn_smear {
namespace {

// Lanes past the slice or the frame compute what no one reads.
template <LaneIsa Isa, bool Depth>
VELMORA_OUT_OF_LINE void layRowGroup(const BandFrame& frame, const BandPlanes& band, const Entry& head,
                                     ColumnSpan columns, const RuleSettings& settings) {
    constexpr int32_t P = 8;
    using Vec = lanes::Vectors<P>;
    using V = LaneFloats<P, 1>;
    const RuleSettings p = settings;
    RuleSettings inFront = p;
    inFront.depthEnabled = false;
    const ShapeRow row = head.shape->row(0);
    // weights[ex] is the shape's weight ex columns from its source, zero within a vector's
    // width past either end of the row.
    const float* const weights = head.shape->weights + row.at - row.first;
    const int32_t x0 = head.terms.x, y = head.terms.y, last = int32_t(head.sources) - 1;
    const int32_t c0 = std::max(x0 + row.first, std::max(columns.first, 0));
    const int32_t c1 = std::min(x0 + last + row.last, std::min(columns.end, frame.inputs.width()) - 1);
    const size_t stride = size_t(band.stride);
    float* const acc = band.acc + size_t(y - band.y0) * 4 * stride;
    const float* const own = band.own + size_t(y - band.y0) * stride;
    LaneMask<P, 1> live;
    live.m[0] = typename Vec::Ints{} - 1;
    // The sources' own depths, cleaned, are the band's where its plane holds their columns.
    const bool ownHoldsSources =
        x0 >= columns.first && x0 + last < std::min(columns.end + kWidestVector, frame.inputs.width());
    const auto sourceDepth = [&](int32_t i, uint32_t pixel) __attribute__((always_inline)) {
        return ownHoldsSources ? own[x0 + i] : depthAt(frame.inputs, pixel);
    };
    for (int32_t c = c0; c <= c1; c += P) {
        Accumulator<V> a = loadAccumulator<P>(acc + c, stride);
        const V ownDepth = Depth ? loadLanes<P>(own + c) : V{};
        const int32_t first = std::max(0, c - x0 - row.last), end = std::min(last, c + P - 1 - x0 - row.first);
        for (int32_t i = first; i <= end; ++i) {
            const uint32_t pixel = head.pixel + uint32_t(i);
            const Float4 colour = frame.colours[pixel];
            const SourceColour colourAt{colour};
            const TrailTerms source{x0 + i, y, 0.0f, 0.0f, 0.0f, Depth ? sourceDepth(i, pixel) : 0.0f};
            const V w = loadLanes<P>(weights + (c - x0 - i));
            const DepthMeets meets = Depth ? depthMeets<Isa, Vec>(ownDepth.v[0] - source.depth, p.tolerance)
                                           : DepthMeets::kNoneNearer;
            if (meets == DepthMeets::kAllHidden) continue;
            if (meets == DepthMeets::kNoneNearer) {
                layWeight<HostLaneArithmetic<Isa>>(a, w, ownDepth, live, source, colourAt, inFront);
            } else {
                layWeight<HostLaneArithmetic<Isa>>(a, w, ownDepth, live, source, colourAt, p);
            }
        }
        storeAccumulator<P>(acc + c, stride, a);
    }
}

} // namespace
} // namespace ovn_smear

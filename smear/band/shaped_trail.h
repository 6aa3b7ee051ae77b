#pragma once
// A trail of a cached shape, whose rows' spans and weights come from the shape: each row's span
// laid in whole vectors from its first column, straight from the band's planes. Lanes past the
// row's span read weights of zero; lanes past the entry's last column are masked. Band code:
// included by the band_<set>.cpp files only, inside their target regions.
#include <algorithm>
#include <cstdint>

#include "smear/band/band_entry.h"
#include "smear/band/band_planes.h"
#include "smear/band/depth_cull.h"
#include "smear/band/lane_target.h"

namespace ovn_smear {
namespace {

// Whether the entry's columns hold every row of its shape whole, so no row needs cutting.
inline bool holdsEveryRow(const Entry& e) {
    return e.firstColumn <= e.terms.x + e.shape->leftmost && e.terms.x + e.shape->rightmost <= e.lastColumn;
}

// kShapedRows: every row whole and within one vector, as a steep trail's are, one vector each.
template <LaneIsa Isa, int32_t P, bool Depth>
VELMORA_OUT_OF_LINE void layShapedTrailOf(const BandPlanes& band, const Entry& entry, const RuleSettings& settings) {
    using Vec = lanes::Vectors<P>;
    using I = typename Vec::Ints;
    using V = LaneFloats<P, 1>;
    // Copies: the accumulator's stores are floats, as some of these are, and every vector would
    // load them again.
    const TrailTerms terms = entry.terms;
    const Float4 colour = entry.colour;
    const RuleSettings p = settings;
    const TrailShape& shape = *entry.shape;
    const size_t stride = size_t(band.stride);
    const int32_t y0 = band.y0;
    const SourceColour colourAt{colour};
    RuleSettings inFront = p;
    inFront.depthEnabled = false;
    // One vector from column c, whose weights start at `weights`; lanes past c1 are masked where
    // the entry's columns cut a row short. Past a row's own last column its weights are zeros,
    // which the rule leaves out.
    const auto layVector = [&](const float* own, float* acc, int32_t c, const float* weights, int32_t c1,
                               bool cut) __attribute__((always_inline)) {
        const V ownDepth = Depth ? loadLanes<P>(own + c) : V{};
        // The depth test is most of each lane's chain of dependent steps: left out where it
        // changes nothing, which is where most trails pass.
        const DepthMeets meets =
            Depth ? depthMeets<Isa, Vec>(ownDepth.v[0] - terms.depth, p.tolerance) : DepthMeets::kNoneNearer;
        if (meets == DepthMeets::kAllHidden) return;
        LaneMask<P, 1> live;
        live.m[0] = cut ? Vec::keep(Vec::kLaneIndex <= (I{} + (c1 - c)) ? I{} - 1 : I{}) : I{} - 1;
        Accumulator<V> a = loadAccumulator<P>(acc + c, stride);
        const V w = loadLanes<P>(weights);
        if (meets == DepthMeets::kNoneNearer) {
            layWeight<HostLaneArithmetic<Isa>>(a, w, ownDepth, live, terms, colourAt, inFront);
        } else {
            layWeight<HostLaneArithmetic<Isa>>(a, w, ownDepth, live, terms, colourAt, p);
        }
        storeAccumulator<P>(acc + c, stride, a);
    };
    // The columns [c0, c1] of one row, from the weights of its first column firstAt on.
    const auto layRow = [&](const float* own, float* acc, int32_t c0, int32_t c1, int32_t firstAt,
                            const float* weights, bool cut) __attribute__((always_inline)) {
        for (int32_t c = c0; c <= c1; c += P) layVector(own, acc, c, weights + (c - firstAt), c1, cut);
    };
    // Row by row, the pointers stepping on rather than worked out again.
    const ShapeRow* row = &shape.row(entry.firstRow - terms.y);
    const float* own = band.own + size_t(entry.firstRow - y0) * stride;
    float* acc = band.acc + size_t(entry.firstRow - y0) * 4 * stride;
    if (entry.path == TrailPath::kShapedRows) {
        for (int32_t y = entry.firstRow; y <= entry.lastRow; ++y, ++row, own += stride, acc += 4 * stride) {
            if (row->first > row->last) continue;
            layVector(own, acc, terms.x + row->first, shape.weights + row->at, 0, false);
        }
        return;
    }
    if (holdsEveryRow(entry)) {
        for (int32_t y = entry.firstRow; y <= entry.lastRow; ++y, ++row, own += stride, acc += 4 * stride) {
            const int32_t firstAt = terms.x + row->first;
            layRow(own, acc, firstAt, terms.x + row->last, firstAt, shape.weights + row->at, false);
        }
        return;
    }
    for (int32_t y = entry.firstRow; y <= entry.lastRow; ++y, ++row, own += stride, acc += 4 * stride) {
        const int32_t firstAt = terms.x + row->first;
        layRow(own, acc, std::max(entry.firstColumn, firstAt), std::min(entry.lastColumn, terms.x + row->last),
               firstAt, shape.weights + row->at, true);
    }
}

// Eight lanes where every row of the shape fits them.
template <LaneIsa Isa, int32_t P, bool Depth>
VELMORA_INLINE void layShapedTrail(const BandPlanes& band, const Entry& entry, const RuleSettings& p) {
    if (P > 8 && entry.shape->widest <= 8) {
        layShapedTrailOf<Isa, 8, Depth>(band, entry, p);
    } else {
        layShapedTrailOf<Isa, P, Depth>(band, entry, p);
    }
}

} // namespace
} // namespace ovn_smear

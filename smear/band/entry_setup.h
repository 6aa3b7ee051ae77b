#pragma once
// An entry's setup for the band, and the one place its path is chosen. Band code: included by the
// band_<set>.cpp files only, inside their target regions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "smear/band/band_entry.h"
#include "smear/band/shape_weights.h"
#include "smear/band/shaped_trail.h"
#include "smear/band/trail_shapes.h"

namespace ovn_smear {
namespace {

inline bool switchedOff(uint32_t off, TrailPath path) { return (off >> uint32_t(path) & 1) != 0; }

// Whether pixel i moves by the same bits as the pixel left of it.
inline bool movesAsLeft(const PlanInputs& in, size_t i) {
    const auto same = [i](const float* plane) {
        uint32_t a, b;
        std::memcpy(&a, plane + i - 1, sizeof a);
        std::memcpy(&b, plane + i, sizeof b);
        return a == b;
    };
    return (in.vectorX == nullptr || same(in.vectorX)) && (in.vectorY == nullptr || same(in.vectorY));
}

// Whether any of the list's sources [first, end) follows the pixel left of it in the list and
// moves by the same bits: what a neighbour's setup and a row group take.
inline bool anyMovesAsLeft(const PlanInputs& in, const uint32_t* list, size_t first, size_t end) {
    for (size_t k = std::max<size_t>(first, 1); k < end; ++k) {
        if (list[k] == list[k - 1] + 1 && movesAsLeft(in, list[k])) return true;
    }
    return false;
}

// What every entry of one band's setup shares.
struct BandSetup {
    const BandFrame& frame;
    int32_t y0, y1;
    ColumnSpan columns;
    bool alongLimited;   // the falloff reaches zero at the trail's ends
    TrailShapes* shapes; // null where the band looks no shape up
    uint64_t batch;      // of the entries being set up, which keeps their shapes in the cache
    const RuleSettings& p;

    // The columns of footprint tiles [tx0, tx1] within the frame and the slice.
    void columnsOf(int32_t tx0, int32_t tx1, int32_t& first, int32_t& last) const {
        first = std::max(tx0 * kTileSize, columns.first);
        last = std::min(std::min(tx1 * kTileSize + kTileSize - 1, frame.inputs.width() - 1), columns.end - 1);
    }

    // The band's rows of footprint tiles [ty0, ty1], and where spans are exact only those the
    // trail of a source on row y reaches: one for a trail along a row (every trail of a pan).
    template <bool Exact>
    void rowsOf(int32_t ty0, int32_t ty1, int32_t y, const SourceReach& reach, int32_t& first, int32_t& last) const {
        first = std::max(ty0 * kTileSize, y0);
        last = std::min(ty1 * kTileSize + kTileSize - 1, y1 - 1);
        if (Exact && reach.rowLimit() < double(kTileSize) * 2.0 + double(frame.inputs.height())) {
            const int32_t limit = int32_t(reach.rowLimit());
            first = std::max(first, y - limit);
            last = std::min(last, y + limit);
        }
    }
};

// Whether setUpSources may set up the sources of a frame this size: its footprints' edges then
// fit the lanes' integers with room to spare, half the longest displacement included.
inline bool sourcesFitLanes(const PlanInputs& in) {
    constexpr int32_t kLongestSide = 1 << 24;
    static_assert(kMaxDisplacementPixels < float(kLongestSide), "edges stay below 2^25");
    return in.width() < kLongestSide && in.height() < kLongestSide;
}

// The entries of the sources `pixels[0, n)`, for a band that looks no shape up: there motion
// varies from pixel to pixel and each entry is one source, set up eight at a time as setUp sets
// one up. Source by source, the roots, divisions and footprint conversions, one after another,
// were most of the setup. Lanes past n work on copies of the last source.
template <bool Exact>
inline void setUpSources(const BandSetup& b, const uint32_t* pixels, size_t n, Entry* entries) {
    using lanes::EightFloats;
    using lanes::EightInts;
    using lanes::FourDoubles;
    const PlanInputs& in = b.frame.inputs;
    const int32_t width = in.width(), height = in.height();
    const auto tiles = [](const EightInts& at, const EightFloats& d, int32_t size, EightInts& first, EightInts& last)
                           __attribute__((always_inline)) {
        // footprintTilesOf in lanes: within sourcesFitLanes every edge lies below 2^25, so the
        // 32-bit conversions are exact, as the scalar way's 64-bit ones.
        const EightFloats h = (EightFloats)((EightInts)d & INT32_MAX) * 0.5f;
        const EightFloats f = __builtin_convertvector(at, EightFloats);
        const EightFloats lo = (f - h) - 1.0f, hi = (h + f) + 1.0f;
        const EightInts low = __builtin_convertvector(lo > 0.0f ? lo : 0.0f, EightInts);
        EightInts high = __builtin_convertvector(hi, EightInts);
        high -= __builtin_convertvector(high, EightFloats) < hi; // true is -1
        first = (low < size - 1 ? low : size - 1) >> 4;
        last = (high < size - 1 ? high : size - 1) >> 4;
    };
    static_assert(kTileSize == 16, "tiles are found by a shift");
    for (size_t group = 0; group < n; group += 8) {
        EightFloats dx, dy;
        EightInts x, y;
        for (int32_t i = 0; i < 8; ++i) {
            const uint32_t pixel = pixels[std::min(group + size_t(i), n - 1)];
            const Displacement d = displacementAt(in, pixel);
            dx[i] = d.dx;
            dy[i] = d.dy;
            y[i] = int32_t(in.rowOf(pixel));
            x[i] = int32_t(pixel - uint32_t(y[i]) * uint32_t(width));
        }
        // The root as Displacement::length takes it, correctly rounded in any width.
        const EightFloats squared = dy * dy + dx * dx;
        const __m128 rootLow = _mm_sqrt_ps((__m128)__builtin_shufflevector(squared, squared, 0, 1, 2, 3));
        const __m128 rootHigh = _mm_sqrt_ps((__m128)__builtin_shufflevector(squared, squared, 4, 5, 6, 7));
        const EightFloats root = __builtin_shufflevector((lanes::FourFloats)rootLow, (lanes::FourFloats)rootHigh, 0, 1, 2,
                                                         3, 4, 5, 6, 7);
        const EightFloats ux = dx / root, uy = dy / root, half = root * 0.5f;
        EightInts tx0, tx1, ty0, ty1;
        tiles(x, dx, width, tx0, tx1);
        tiles(y, dy, height, ty0, ty1);
        const size_t count = std::min(size_t(8), n - group);
        for (size_t i = 0; i < count; ++i) {
            Entry& e = entries[group + i];
            const uint32_t pixel = pixels[group + i];
            e.pixel = pixel;
            e.sources = 1;
            e.shape = nullptr;
            e.dx = dx[i];
            e.terms = TrailTerms{x[i], y[i], ux[i], uy[i], half[i], depthAt(in, pixel)};
            e.colour = b.frame.colours[pixel];
            b.columnsOf(tx0[i], tx1[i], e.firstColumn, e.lastColumn);
        }
        // The reaches four lanes at a time, in double.
        for (int32_t from = 0; from < 8; from += 4) {
            const auto widened = [from](const EightFloats& v) __attribute__((always_inline)) {
                return __builtin_convertvector(from == 0 ? __builtin_shufflevector(v, v, 0, 1, 2, 3)
                                                         : __builtin_shufflevector(v, v, 4, 5, 6, 7),
                                               FourDoubles);
            };
            SourceReach::ofAxes(widened(ux), widened(uy), widened(half), b.alongLimited, [&](int32_t i) {
                const size_t k = group + size_t(from + i);
                return k < n ? &entries[k].reach : nullptr;
            });
        }
        for (size_t i = 0; i < count; ++i) {
            Entry& e = entries[group + i];
            if (e.firstColumn > e.lastColumn) { // another slice's: no rows
                e.firstRow = 1;
                e.lastRow = 0;
            } else {
                b.rowsOf<Exact>(ty0[i], ty1[i], e.terms.y, e.reach, e.firstRow, e.lastRow);
            }
        }
    }
}

// Sets up `e` for `pixel` in place; true where it took its left neighbour's setup. `left` is the
// entry before, when its last source is the pixel left of this one; a cached shape's source leaves
// its reach unwritten.
template <LaneIsa Isa, bool Exact>
VELMORA_INLINE bool setUp(const BandSetup& b, uint32_t pixel, const Entry* left, Entry& e) {
    const PlanInputs& in = b.frame.inputs;
    // Next to a source of a cached shape and moving by the same bits, as along a pan or a rigid
    // object: the same shape over the same rows, only the columns move on. Along a slanting pan
    // most of a band's list goes this way, and the full setup below is most of a short trail's
    // cost.
    e.pixel = pixel;
    e.sources = 1;
    if (Exact && left != nullptr && left->shape != nullptr && left->terms.x + int32_t(left->sources) < in.width() &&
        movesAsLeft(in, pixel)) {
        const int32_t x = left->terms.x + int32_t(left->sources);
        int32_t tx0, tx1, firstColumn, lastColumn;
        footprintTilesOf(x, left->dx, in.width(), tx0, tx1);
        b.columnsOf(tx0, tx1, firstColumn, lastColumn);
        TrailShape* const shape = left->shape;
        if (firstColumn <= lastColumn && firstColumn - x >= -shape->columnReach &&
            lastColumn - x <= shape->columnReach) {
            e.terms = left->terms;
            e.terms.x = x;
            e.terms.depth = depthAt(in, pixel);
            e.colour = b.frame.colours[pixel];
            e.firstColumn = firstColumn;
            e.lastColumn = lastColumn;
            e.firstRow = left->firstRow;
            e.lastRow = left->lastRow;
            e.shape = shape;
            e.dx = left->dx;
            b.shapes->keep(*shape, b.batch);
            return true;
        }
    }
    // The length only once it is read: a cached shape already has its axis.
    Source src = unrootedSourceAt(in, pixel);
    const Footprint fp = footprintOf(src, in.width(), in.height());
    e.shape = nullptr;
    e.dx = src.dx;
    b.columnsOf(fp.tx0, fp.tx1, e.firstColumn, e.lastColumn);
    if (e.firstColumn > e.lastColumn) { // another slice's: no rows, and no divisions
        e.firstRow = 1;
        e.lastRow = 0;
        return false;
    }
    TrailShape* const shape =
        Exact && b.shapes != nullptr ? b.shapes->find(shapeKeyOf(src.dx, src.dy), b.batch) : nullptr;
    const bool cached = shape != nullptr && shape->state == TrailShape::State::kBuilt;
    if (cached) {
        // The same displacement rounds to the same axis.
        e.terms = TrailTerms{src.x, src.y, shape->axis.ux, shape->axis.uy, shape->axis.half, src.depth};
    } else {
        src.length = Displacement{src.dx, src.dy}.length();
        e.terms = trailTermsOf(src);
        e.reach = SourceReach(TrailAxis{e.terms.ux, e.terms.uy, e.terms.half}, b.alongLimited);
        if (shape != nullptr && shape->state == TrailShape::State::kSeen) {
            shape->reach = e.reach;
            buildShape<Isa>(*shape, e.terms, src, b.p);
        }
    }
    const SourceReach& reach = cached ? shape->reach : e.reach;
    e.colour = b.frame.colours[pixel];
    b.rowsOf<Exact>(fp.ty0, fp.ty1, src.y, reach, e.firstRow, e.lastRow);
    if (shape != nullptr && shape->state == TrailShape::State::kBuilt && e.firstRow - src.y >= -shape->rowReach &&
        e.lastRow - src.y <= shape->rowReach && e.firstColumn - src.x >= -shape->columnReach &&
        e.lastColumn - src.x <= shape->columnReach) {
        e.shape = shape;
    } else if (cached) {
        e.reach = shape->reach; // laid as any other trail
    }
    return false;
}

// Whether the entry's source heads a row group: a cached shape that keeps to its row.
inline bool formsRowGroup(const Entry& e, uint32_t off) {
    return e.shape != nullptr && e.shape->rowReach == 0 && !switchedOff(off, TrailPath::kRowGroup);
}

// The one place an entry's path is chosen, the plain rule last; `off` holds the paths tests
// switched off. Each gives the plain rule's bits by the rule's split into weight and laying
// (composite.h), and each has a test of its own on a frame made to take it (smear_band_test):
//   kNone       no row of the band or no column of the slice: the rule lays nothing there.
//   kRowGroup   a cached shape along its row (a pan's): the shape's weights at each offset, each
//               pixel taking the group's sources in list order.
//   kShapedRows a cached shape whose every row the entry holds whole within one vector (a steep
//               shared displacement): the shape's weights, one vector per row.
//   kShaped     any other cached shape (a rigid diagonal object): the shape's weights, rows in
//               whole vectors, cut to the entry's columns.
//   kSteepRuns  a trail steeper than 30 degrees, which crosses a row in at most four columns: the
//               plain rule in runs of four, two to a register, which fill the lanes far better.
//   kPlain      the rule over each row's exact span, or the whole footprint where not exact, in
//               runs of eight columns.
template <int32_t P>
VELMORA_INLINE TrailPath choosePath(const Entry& e, uint32_t off) {
    if (e.firstRow > e.lastRow) return TrailPath::kNone;
    if (e.shape != nullptr) {
        if (formsRowGroup(e, off)) return TrailPath::kRowGroup;
        if (holdsEveryRow(e) && e.shape->widest <= P && !switchedOff(off, TrailPath::kShapedRows)) {
            return TrailPath::kShapedRows;
        }
        return TrailPath::kShaped;
    }
    if (std::fabs(e.terms.uy) > 0.5f && !switchedOff(off, TrailPath::kSteepRuns)) {
        return TrailPath::kSteepRuns;
    }
    return TrailPath::kPlain;
}

// The head of a row group takes the pixels right of it that follow it in the list and move by the
// same bits, whether or not the band holds its row: a group the band does not lay costs one setup,
// not one each.
inline void growRowGroup(const PlanInputs& in, const uint32_t* list, size_t entry, size_t count, Entry& e) {
    while (entry + e.sources < count && list[entry + e.sources] == e.pixel + e.sources &&
           e.terms.x + int32_t(e.sources) < in.width() && movesAsLeft(in, e.pixel + e.sources)) {
        ++e.sources;
    }
}

} // namespace
} // namespace ovn_smear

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

// What every entry of one band's setup shares.
struct BandSetup {
    const BandFrame& frame;
    int32_t y0, y1;
    ColumnSpan columns;
    bool alongLimited;   // the falloff reaches zero at the trail's ends
    TrailShapes* shapes; // null where the band looks no shape up
    uint64_t batch;      // of the entries being set up, which keeps their shapes in the cache
    const RuleSettings& p;
};

// The axes and reaches of the sources `pixels[0, n)` into entries[0, n), four at a time, for a band
// that looks no shape up: there motion varies from pixel to pixel, each entry is one source, and
// a source's divisions and roots, one after another, were most of its setup.
inline void setUpAxes(const BandSetup& b, const uint32_t* pixels, size_t n, Entry* entries) {
    using lanes::FourDoubles;
    using lanes::FourFloats;
    for (size_t first = 0; first < n; first += 4) {
        FourFloats dx = {1.0f, 1.0f, 1.0f, 1.0f}, dy = dx; // a lane of no source: any axis
        for (size_t i = 0; i < 4 && first + i < n; ++i) {
            const Displacement d = displacementAt(b.frame.inputs, pixels[first + i]);
            dx[i] = d.dx;
            dy[i] = d.dy;
        }
        const FourFloats length = (FourFloats)_mm_sqrt_ps((__m128)(dy * dy + dx * dx));
        const FourFloats ux = dx / length, uy = dy / length, half = length * 0.5f;
        for (size_t i = 0; i < 4 && first + i < n; ++i) {
            TrailTerms& t = entries[first + i].terms;
            t.ux = ux[i];
            t.uy = uy[i];
            t.half = half[i];
        }
        SourceReach::ofAxes(__builtin_convertvector(ux, FourDoubles), __builtin_convertvector(uy, FourDoubles),
                            __builtin_convertvector(half, FourDoubles), b.alongLimited,
                            [&](int32_t i) { return first + size_t(i) < n ? &entries[first + size_t(i)].reach : nullptr; });
    }
}

// Sets up `e` for `pixel` in place; true where it took its left neighbour's setup. `left` is the
// entry before, when its last source is the pixel left of this one; a cached shape's source leaves
// its reach unwritten. `axisSet`: setUpAxes already gave `e` its axis and reach.
template <LaneIsa Isa, bool Exact>
VELMORA_INLINE bool setUp(const BandSetup& b, uint32_t pixel, const Entry* left, bool axisSet, Entry& e) {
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
        int32_t tx0, tx1;
        footprintTilesOf(x, left->dx, in.width(), tx0, tx1);
        const int32_t firstColumn = std::max(tx0 * kTileSize, b.columns.first);
        const int32_t lastColumn =
            std::min(std::min(tx1 * kTileSize + kTileSize - 1, in.width() - 1), b.columns.end - 1);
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
    e.firstColumn = std::max(fp.tx0 * kTileSize, b.columns.first);
    e.lastColumn = std::min(std::min(fp.tx1 * kTileSize + kTileSize - 1, in.width() - 1), b.columns.end - 1);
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
    } else if (axisSet) {
        e.terms.x = src.x;
        e.terms.y = src.y;
        e.terms.depth = src.depth;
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
    e.firstRow = std::max(fp.ty0 * kTileSize, b.y0);
    e.lastRow = std::min(fp.ty1 * kTileSize + kTileSize - 1, b.y1 - 1);
    // Only the rows the trail reaches: one for a trail along a row (every trail of a pan).
    if (Exact && reach.rowLimit() < double(kTileSize) * 2.0 + double(in.height())) {
        const int32_t limit = int32_t(reach.rowLimit());
        e.firstRow = std::max(e.firstRow, src.y - limit);
        e.lastRow = std::min(e.lastRow, src.y + limit);
    }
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
//   kSteepRuns  sixteen lanes and a trail steeper than 30 degrees, which crosses a row in at most
//               four columns: the plain rule in runs of four, which fill the lanes far better.
//   kPlain      the rule over each row's exact span, or the whole footprint where not exact.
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
    if (P > 8 && std::fabs(e.terms.uy) > 0.5f && !switchedOff(off, TrailPath::kSteepRuns)) {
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

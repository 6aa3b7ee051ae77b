#pragma once
// One band of rows: its planes filled, every entry of its list set up a batch at a time and laid
// by the path chosen for it, the rows written out. Band code: included by the band_<set>.cpp
// files only, inside their target regions.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "smear/band/band_entry.h"
#include "smear/band/band_planes.h"
#include "smear/band/entry_setup.h"
#include "smear/band/lane_target.h"
#include "smear/band/plain_trail.h"
#include "smear/band/row_group.h"
#include "smear/band/shaped_trail.h"

namespace ovn_smear {
namespace {

// How plain trails are laid: in runs of eight columns, one register of lanes to a step (the
// weights come ready, so a step is a short chain). On eight lanes a run fills the register: two
// runs of four joined in one cost more in loads, stores and addresses than the lanes a short row
// leaves idle (the varying-motion frames 1 to 14 % quicker); sixteen lanes take two runs. Steep
// trails, which cross a row in at most four columns, go in runs of four, two to a register of
// eight lanes, on every instruction set. Steps of more registers lay a trail's last rows with
// idle runs that cost as much as laid ones (four registers on eight lanes: 3 to 12 % slower).
constexpr int32_t kPlainRun = 8;
constexpr int32_t kSteepRun = 4, kSteepLanes = 8;

template <int32_t N>
using Int = std::integral_constant<int32_t, N>;

// One function per instruction set and variant of the rule: inlined all into one, they take the
// compiler many minutes under the sanitizers.
template <LaneIsa Isa, int32_t P, int32_t Curve, bool Depth, bool Exact>
VELMORA_OUT_OF_LINE void smearBandRows(const BandFrame& frame, int32_t bandIndex, ColumnSpan columns,
                                       const uint32_t* list, size_t count, float* scratch, Float4* out) {
    const PlanInputs& in = frame.inputs;
    const int32_t rows = frame.bandRows;
    const int32_t y0 = bandIndex * rows, y1 = std::min(in.height(), y0 + rows);
    const int32_t stride = strideOf(in.width());
    const size_t planeRows = size_t(planeRowsOf(rows));
    const BandPlanes band{scratch, scratch + planeRows * 4 * size_t(stride), stride, y0, rows};
    fillBandPlanes<Depth>(frame, band, y1, columns);

    RuleSettings p = ruleSettingsOf(frame.settings);
    p.curve = Curve;
    p.depthEnabled = Depth;
    uint32_t off = 0;
    if (frame.probe != nullptr) {
        for (int32_t i = 0; i < kTrailPaths; ++i) off |= uint32_t(frame.probe->off[i]) << i;
    }
    const bool neighbourSetups = frame.probe == nullptr || !frame.probe->neighbourSetupOff;
    const bool lays = frame.probe == nullptr || !frame.probe->setUpOnly;
    float* const afterPlanes = band.own + planeRows * size_t(stride);
    TrailShapes* const shapes = Exact && !switchedOff(off, TrailPath::kShaped) && movesAlike(in, list, count)
                                    ? &TrailShapes::in(afterPlanes)
                                    : nullptr;
    PlainBatch& plain = PlainBatch::in(afterPlanes + TrailShapes::scratchFloats());
    // Where the falloff reaches zero at the trail's ends, nothing lies beyond them.
    const bool alongLimited = smearFalloff<velmora::HostArithmetic>(Curve, 1.0f) == 0.0f;
    BandSetup setup{frame, y0, y1, columns, alongLimited, shapes, 0, p};
    const bool sourcesInLanes = sourcesFitLanes(in);
    uint64_t laid[kTrailPaths] = {}, fromNeighbour = 0, large = 0, shapedInLanes = 0;

    // Invariant: every pixel of the band holds its own colour with the entries before `entry`
    // laid over it in list order, less only those whose weight there is exactly zero. Entries are
    // set up a batch at a time: the setup of one is a long chain of divisions and roots, and the
    // processor overlaps a batch's chains where it cannot look past a row loop. A batch's plain
    // trails are weighed and laid together; batches of 256 entries rather than 32 make the
    // varying-motion frames 1 to 2 % quicker, and the rigid ones no slower.
    constexpr size_t kBatch = 256, kSetupGroup = 32;
    Entry batch[kBatch];
    const Entry* left = nullptr;
    for (size_t entry = 0; entry < count;) {
        ++setup.batch;
        // The list jumps about the frame (depth order first): the next batch's pixels load
        // while this one's trails are laid.
        for (size_t e = entry + kBatch; e < std::min(count, entry + 2 * kBatch); ++e) {
            const size_t i = list[e];
            if (in.vectorX) __builtin_prefetch(in.vectorX + i);
            if (in.vectorY) __builtin_prefetch(in.vectorY + i);
            if (Depth && in.depth) __builtin_prefetch(in.depth + i);
            __builtin_prefetch(frame.colours + i);
        }
        // The batch fills a group of entries at a time. Where the band looks no shape up there
        // are no row groups and no neighbours' setups, so entry k is list item k and the group is
        // set up eight at a time. So too where the shapes rest and no source of the group moves
        // as its neighbour (the varying objects of a band whose background pans): one by one,
        // each would be looked up only to miss. The group decides, not the whole batch, which
        // holds far more of the list than an object's stretch of it.
        size_t filled = 0;
        while (filled < kBatch && entry < count) {
            const size_t next = std::min(std::min(kSetupGroup, kBatch - filled), count - entry);
            bool inLanes = sourcesInLanes;
            if constexpr (Exact) { // only exact bands look shapes up
                if (inLanes && shapes != nullptr) {
                    inLanes = shapes->resting() && !anyMovesAsLeft(in, list, entry, entry + next);
                }
            }
            if (inLanes) {
                if (shapes != nullptr) shapedInLanes += next;
                setUpSources<Exact>(setup, list + entry, next, batch + filled);
                for (size_t slot = filled; slot < filled + next; ++slot) {
                    batch[slot].path = choosePath<P>(batch[slot], off);
                }
                filled += next;
                entry += next;
                left = nullptr;
                continue;
            }
            for (const size_t end = filled + next; filled < end && entry < count; ++filled) {
                Entry& e = batch[filled];
                const uint32_t pixel = list[entry];
                const bool besideLeft = neighbourSetups && left != nullptr && pixel == left->pixel + left->sources;
                fromNeighbour += setUp<Isa, Exact>(setup, pixel, besideLeft ? left : nullptr, e);
                if (Exact && formsRowGroup(e, off)) growRowGroup(in, list, entry, count, e);
                e.path = choosePath<P>(e, off);
                entry += e.sources;
                left = &e;
            }
        }
        // Plain trails are collected as their turn comes and laid a batch at a time, with the
        // entries between them in list order (plain_trail.h).
        size_t laidUpTo = 0;
        const auto layUpTo = [&](size_t end) {
            if (lays) {
                if (plain.count > 0) weighBatch<Isa, Curve, Exact>(plain, p);
                for (size_t slot = laidUpTo; slot < end; ++slot) {
                    const Entry& e = batch[slot];
                    switch (e.path) {
                    case TrailPath::kNone: break;
                    case TrailPath::kRowGroup: layRowGroup<Isa, Depth>(frame, band, e, columns, p); break;
                    case TrailPath::kShapedRows:
                    case TrailPath::kShaped: layShapedTrail<Isa, P, Depth>(band, e, p); break;
                    case TrailPath::kSteepRuns:
                        layPlainRuns<Isa, kSteepLanes, kSteepRun, Depth>(band, plain, e.firstRun, e.endRun, e, p);
                        break;
                    case TrailPath::kPlain:
                        layPlainRuns<Isa, P, kPlainRun, Depth>(band, plain, e.firstRun, e.endRun, e, p);
                        break;
                    }
                }
            }
            laidUpTo = end;
            plain.clear();
        };
        // A plain trail into the batch, in runs of W columns laid PL lanes to a step.
        const auto collect = [&](size_t slot, auto width, auto lanes) __attribute__((always_inline)) {
            constexpr int32_t W = decltype(width)::value, PL = decltype(lanes)::value;
            Entry& e = batch[slot];
            int64_t pixels, runs;
            collectBound<W, Exact>(e, pixels, runs);
            if (!plain.holds(pixels, runs)) layUpTo(slot);
            if (plain.holds(pixels, runs)) {
                collectTrail<Isa, W, Depth, Exact>(band, plain, e, p);
            } else {
                if (lays) layLargePlainTrail<Isa, W, PL, Curve, Depth, Exact>(band, plain, e, p);
                laidUpTo = slot + 1;
                ++large;
            }
        };
        for (size_t slot = 0; slot < filled; ++slot) {
            const TrailPath path = batch[slot].path;
            ++laid[int32_t(path)];
            if (path == TrailPath::kSteepRuns) collect(slot, Int<kSteepRun>{}, Int<kSteepLanes>{});
            if (path == TrailPath::kPlain) collect(slot, Int<kPlainRun>{}, Int<P>{});
        }
        layUpTo(filled);
    }

    writeBandRows(band, y1, in.width(), columns, out);
    if (frame.probe != nullptr) {
        for (int32_t i = 0; i < kTrailPaths; ++i) frame.probe->entries[i].fetch_add(laid[i], std::memory_order_relaxed);
        frame.probe->neighbourSetups.fetch_add(fromNeighbour, std::memory_order_relaxed);
        frame.probe->largePlainTrails.fetch_add(large, std::memory_order_relaxed);
        frame.probe->shapedBandsInLanes.fetch_add(shapedInLanes, std::memory_order_relaxed);
    }
}

template <LaneIsa Isa, int32_t P, bool Depth, bool Exact>
void smearBandForCurve(const BandFrame& f, int32_t band, ColumnSpan columns, const uint32_t* list, size_t count,
                       float* scratch, Float4* out) {
    switch (f.settings.smearCurve) {
    case kCurveQuadratic:
        return smearBandRows<Isa, P, kCurveQuadratic, Depth, Exact>(f, band, columns, list, count, scratch, out);
    case kCurveCubic:
        return smearBandRows<Isa, P, kCurveCubic, Depth, Exact>(f, band, columns, list, count, scratch, out);
    case kCurveExponential:
        return smearBandRows<Isa, P, kCurveExponential, Depth, Exact>(f, band, columns, list, count, scratch, out);
    default: return smearBandRows<Isa, P, kCurveLinear, Depth, Exact>(f, band, columns, list, count, scratch, out);
    }
}

// Sixteen lanes fill one AVX-512 register; eight fill one AVX2 register, or two SSE2 ones.
template <LaneIsa Isa>
void smearBandOn(const BandFrame& f, int32_t band, ColumnSpan columns, const uint32_t* list, size_t count,
                 float* scratch, Float4* out) {
    constexpr int32_t P = Isa == LaneIsa::kAvx512 ? 16 : 8;
    const bool exact = exactApplies(f.settings, f.inputs.width(), f.inputs.height());
    if (f.settings.depthEnabled) {
        if (exact) return smearBandForCurve<Isa, P, true, true>(f, band, columns, list, count, scratch, out);
        return smearBandForCurve<Isa, P, true, false>(f, band, columns, list, count, scratch, out);
    }
    if (exact) return smearBandForCurve<Isa, P, false, true>(f, band, columns, list, count, scratch, out);
    return smearBandForCurve<Isa, P, false, false>(f, band, columns, list, count, scratch, out);
}

template <LaneIsa Isa>
void exponentialFalloffsOn(const float* t, float* f, size_t n) {
    constexpr int32_t P = Isa == LaneIsa::kAvx512 ? 16 : 8;
    for (size_t i = 0; i < n; i += P) {
        // A short last step reads and writes through a full one.
        float tIn[P] = {}, fOut[P];
        const size_t count = std::min(n - i, size_t(P));
        std::memcpy(tIn, t + i, count * sizeof(float));
        LaneFloats<P, 1> tv;
        std::memcpy(&tv.v, tIn, sizeof tv.v);
        const LaneFloats<P, 1> fv = smearFalloff<HostLaneArithmetic<Isa>>(kCurveExponential, tv);
        std::memcpy(fOut, &fv.v, sizeof fv.v);
        std::memcpy(f + i, fOut, count * sizeof(float));
    }
}

} // namespace
} // namespace ovn_smear

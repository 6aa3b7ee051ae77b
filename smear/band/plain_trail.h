#pragma once
// The plain way to lay a trail: the rule over each row's exact span of columns (or, where spans
// are not exact, the whole footprint). The plain trails of a batch of entries go through three
// passes, each a short loop whose steps the processor overlaps; the whole rule at once is one
// chain of dependent steps, far longer than the processor looks ahead.
//   1. collect: a trail's rows cut into runs of W columns, the runs' pixels listed end to end
//      in the batch (plain_batch.h) with how far across and along their source's axis they lie;
//   2. weigh: the trail's weight at every listed pixel, whole vectors across trails, no lane
//      spent on a column outside a span;
//   3. lay: each trail's weights through the depth test and over its runs' pixels, a register
//      of P lanes to a step, a whole run or two half ones, the trails in list order.
// Band code: included by the band_<set>.cpp files only, inside their target regions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "smear/band/band_entry.h"
#include "smear/band/band_planes.h"
#include "smear/band/depth_cull.h"
#include "smear/band/lane_target.h"
#include "smear/band/plain_batch.h"

namespace ovn_smear {
namespace {

// The most pixels and runs that collecting `entry` in runs of W columns can add to a batch.
template <int32_t W, bool Exact>
VELMORA_INLINE void collectBound(const Entry& entry, int64_t& pixels, int64_t& runs) {
    const int64_t rows = int64_t(entry.lastRow) - entry.firstRow + 1;
    int64_t columns = int64_t(entry.lastColumn) - entry.firstColumn + 1;
    const double widest = entry.reach.widestSpan();
    if (Exact && widest < double(columns)) columns = int64_t(widest);
    pixels = rows * columns;
    runs = rows * (columns / W + 1);
}

// The ceilings of `lo` and the floors of `hi`, lanes whose values lie well within 2^31. AVX rounds
// four doubles in one instruction; elsewhere by truncation, which every instruction set converts
// in lanes (a few instructions more: on AVX2 the varying-motion frames 1 to 4 % slower).
template <LaneIsa Isa>
VELMORA_INLINE void ceilingsAndFloors(const lanes::FourDoubles& lo, const lanes::FourDoubles& hi, lanes::FourDoubles& up,
                                      lanes::FourDoubles& down) {
    using lanes::FourDoubles;
#if !defined(__clang__) // clang checks the AVX builtin wherever the band code is built
    if constexpr (Isa != LaneIsa::kSse2) {
        up = (FourDoubles)_mm256_round_pd((__m256d)lo, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
        down = (FourDoubles)_mm256_round_pd((__m256d)hi, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        return;
    }
#endif
    using lanes::QuarterInts;
    const FourDoubles loWhole = __builtin_convertvector(__builtin_convertvector(lo, QuarterInts), FourDoubles);
    const FourDoubles hiWhole = __builtin_convertvector(__builtin_convertvector(hi, QuarterInts), FourDoubles);
    up = loWhole < lo ? loWhole + 1.0 : loWhole;
    down = hiWhole > hi ? hiWhole - 1.0 : hiWhole;
}

// The columns [first[r], last[r]] of each row firstRow + r of the entry (at most a band's rows)
// that its reach may reach, none where first > last: the span's ends in double, rounded inwards,
// four rows at a time, since a row's span on its own was much of collecting a plain trail. Both
// ends are held within a column of the entry's columns, so an empty row stays empty and every
// conversion is exact.
template <LaneIsa Isa>
VELMORA_INLINE void rowSpans(const Entry& entry, int32_t* first, int32_t* last) {
    using lanes::FourDoubles;
    using lanes::QuarterInts;
    const TrailTerms& terms = entry.terms;
    const QuarterInts x = QuarterInts{} + terms.x;
    const double from = double(entry.firstColumn - terms.x), to = double(entry.lastColumn - terms.x);
    const FourDoubles rowOffsets = {0.0, 1.0, 2.0, 3.0};
    for (int32_t r = 0; r <= entry.lastRow - entry.firstRow; r += 4) {
        const FourDoubles ey = rowOffsets + double(entry.firstRow + r - terms.y);
        FourDoubles lo, hi;
        entry.reach.span(ey, lo, hi);
        lo = lo > from ? lo : from;
        hi = hi < to ? hi : to;
        lo = lo < to + 1.0 ? lo : to + 1.0;
        hi = hi > from - 1.0 ? hi : from - 1.0;
        FourDoubles up, down;
        ceilingsAndFloors<Isa>(lo, hi, up, down);
        const QuarterInts c0 = __builtin_convertvector(up, QuarterInts) + x;
        const QuarterInts c1 = __builtin_convertvector(down, QuarterInts) + x;
        std::memcpy(first + r, &c0, sizeof c0);
        std::memcpy(last + r, &c1, sizeof c1);
    }
}

// Pass 1 for one trail, whose bound the batch holds: its runs become the batch's
// [entry.firstRun, entry.endRun). Runs that the depth test hides wholly are left out here,
// before any lane works on them. Each pixel gets the sums of acrossOf and alongOf, unsigned, as
// the rule rounds them (HostLaneArithmetic::along), and NaN across at the source's own pixel,
// which the weights pass leaves out: displacements are finite, so no other pixel is NaN.
template <LaneIsa Isa, int32_t W, bool Depth, bool Exact>
VELMORA_INLINE void collectTrail(const BandPlanes& band, PlainBatch& batch, Entry& entry, const RuleSettings& p) {
    using Run = typename lanes::Vectors<2 * W>::Run;
    using Vec = lanes::Vectors<2 * W>;
    const TrailTerms& terms = entry.terms;
    const int32_t y0 = band.y0;
    Run columnOffsets;
    for (int32_t i = 0; i < W; ++i) columnOffsets[i] = float(i);
    const Run half = Run{} + terms.half;
    entry.firstRun = batch.count;
    int32_t spanFirst[kTallestBand + 3], spanLast[kTallestBand + 3]; // whole steps of four
    if constexpr (Exact) {
        rowSpans<Isa>(entry, spanFirst, spanLast);
    } else {
        const int32_t rows = entry.lastRow - entry.firstRow + 1;
        std::fill(spanFirst, spanFirst + rows, entry.firstColumn);
        std::fill(spanLast, spanLast + rows, entry.lastColumn);
    }
    // Whether the depth test hides the run from column c of row y wholly.
    const auto hidden = [&](int32_t y, int32_t c) __attribute__((always_inline)) {
        if (!(Depth && Exact && batch.testsDepth())) return false;
        lanes::EightFloats own;
        std::memcpy(&own, band.own + size_t(y - y0) * size_t(band.stride) + size_t(c), sizeof own);
        const bool all = depthMeets<Isa, lanes::Vectors<8>>(own - terms.depth, p.tolerance) == DepthMeets::kAllHidden;
        batch.tested(all);
        return all;
    };
    const auto add = [&](int32_t y, int32_t c, int32_t held, const Run& across, const Run& along)
                         __attribute__((always_inline)) {
        const int32_t at = batch.pixels;
        batch.runs[batch.count++] = PlainRun{y - y0, c, at, held};
        std::memcpy(batch.across + at, &across, sizeof across);
        std::memcpy(batch.along + at, &along, sizeof along);
        std::memcpy(batch.half + at, &half, sizeof half);
        batch.pixels += held;
    };
    const auto axisOf = [&](const auto& ex, const auto& ey, auto& across, auto& along) __attribute__((always_inline)) {
        across = lanes::absOf(terms.uy * ex - terms.ux * ey);
        along = lanes::absOf(HostLaneArithmetic<Isa>::along(terms.ux, ex, terms.uy, ey));
    };
    // Offsets as floats, exact below 2^24.
    const auto collectRow = [&](int32_t y) __attribute__((always_inline)) {
        const int32_t c0 = spanFirst[y - entry.firstRow], c1 = spanLast[y - entry.firstRow];
        const Run ey = Run{} + float(y - terms.y);
        for (int32_t c = c0; c <= c1; c += W) {
            if (hidden(y, c)) continue;
            const Run ex = columnOffsets + float(c - terms.x);
            Run across, along;
            axisOf(ex, ey, across, along);
            if (y == terms.y) across = ex == 0.0f ? Run{} + __builtin_nanf("") : across;
            add(y, c, std::min(W, c1 - c + 1), across, along);
        }
    };
    int32_t y = entry.firstRow;
    if constexpr (Exact && W * 2 == 8) {
        // A steep trail's row spans one run at most, two rows' lanes worked out in one register;
        // a hair past 30 degrees the spans' margins may widen a row to five columns.
        // Row offsets are whole and small: adding 2 each pair is exact.
        typename Vec::Floats ey = Vec::join(Run{} + float(y - terms.y), Run{} + float(y + 1 - terms.y));
        for (; y < entry.lastRow; y += 2, ey += 2.0f) {
            const int32_t r = y - entry.firstRow;
            const int32_t a0 = spanFirst[r], a1 = spanLast[r], b0 = spanFirst[r + 1], b1 = spanLast[r + 1];
            if (a1 - a0 >= W || b1 - b0 >= W) {
                collectRow(y);
                collectRow(y + 1);
                continue;
            }
            const typename Vec::Floats ex =
                Vec::join(columnOffsets + float(a0 - terms.x), columnOffsets + float(b0 - terms.x));
            typename Vec::Floats across, along;
            axisOf(ex, ey, across, along);
            if (y == terms.y || y + 1 == terms.y) {
                across = ((ex == 0.0f) & (ey == 0.0f)) ? typename Vec::Floats{} + __builtin_nanf("") : across;
            }
            if (a0 <= a1 && !hidden(y, a0)) add(y, a0, a1 - a0 + 1, Vec::low(across), Vec::low(along));
            if (b0 <= b1 && !hidden(y + 1, b0)) add(y + 1, b0, b1 - b0 + 1, Vec::high(across), Vec::high(along));
        }
    }
    for (; y <= entry.lastRow; ++y) collectRow(y);
    entry.endRun = batch.count;
}

// Pass 2: the weight at every pixel of the batch, zero where the rule lays nothing: a source's
// own pixel, and where spans are exact, lanes a pixel or more off the axis. A weight of zero the
// rule leaves out as it leaves out a lane it never lays. In three loops over the batch, each a
// short chain of the rule, which the processor overlaps from step to step: the whole weight of a
// step at once is a chain through two divisions and the exponential, longer than it looks ahead.
// The loops work in place: a pixel's |along| becomes its t along the axis, then its falloff.
template <LaneIsa Isa, int32_t Curve, bool Exact>
VELMORA_OUT_OF_LINE void weighBatch(PlainBatch& batch, const RuleSettings& settings) {
    constexpr int32_t P = Isa == LaneIsa::kAvx512 ? 16 : 8, K = 2;
    using V = LaneFloats<P, K>;
    using L = Lanes<V>;
    using Arithmetic = HostLaneArithmetic<Isa>;
    RuleSettings p = settings;
    p.curve = Curve;
    const auto load = [](const float* at) __attribute__((always_inline)) {
        V v;
        #pragma GCC unroll 8
        for (int32_t r = 0; r < K; ++r) std::memcpy(&v.v[r], at + r * P, sizeof v.v[r]);
        return v;
    };
    const auto store = [](float* at, const V& v) __attribute__((always_inline)) {
        #pragma GCC unroll 8
        for (int32_t r = 0; r < K; ++r) std::memcpy(at + r * P, &v.v[r], sizeof v.v[r]);
    };
    const V zero = L::splat(0.0f), one = L::splat(1.0f);
    float* const along = batch.along;
    // Whole vectors, up to a run's width past the last pixel, where a last run's lanes read.
    const int32_t end = batch.pixels + kWidestRun;
    batch.clearPast((end + P * K - 1) / (P * K) * (P * K));
    // alongOf, from its |along|.
    for (int32_t i = 0; i < end; i += P * K) store(along + i, clampUnitOf<V>(load(along + i) / load(batch.half + i)));
    for (int32_t i = 0; i < end; i += P * K) store(along + i, smearFalloff<Arithmetic>(Curve, load(along + i)));
    for (int32_t i = 0; i < end; i += P * K) {
        const V c = load(batch.across + i);
        // NaN across: the source's own pixel.
        const auto keep = Exact ? c < one : c == c;
        const V w = acrossAndFalloffWeight(c, load(along + i), p);
        store(batch.weight + i, L::select(keep, w, zero));
    }
}

// A step's runs of W columns in one register of P lanes, P / W of them, each from its own
// address: a step's weights come ready, so it is a short chain, and one register to a step leaves
// the fewest lanes idle on a trail's last runs.
template <int32_t P, int32_t W>
struct RunLanes {
    using Vec = lanes::Vectors<P>;
    using V = LaneFloats<P, 1>;
    static constexpr int32_t kRuns = P / W;
    static_assert(W == P || W * 2 == P, "a run fills a register or half of one");

    static VELMORA_INLINE V load(const float* const (&at)[kRuns]) {
        V v;
        if constexpr (kRuns == 1) {
            std::memcpy(&v.v[0], at[0], sizeof v.v[0]);
        } else {
            typename Vec::Run lo, hi;
            std::memcpy(&lo, at[0], sizeof lo);
            std::memcpy(&hi, at[1], sizeof hi);
            v.v[0] = Vec::join(lo, hi);
        }
        return v;
    }

    static VELMORA_INLINE void store(float* const (&at)[kRuns], const V& v) {
        if constexpr (kRuns == 1) {
            std::memcpy(at[0], &v.v[0], sizeof v.v[0]);
        } else {
            const typename Vec::Run lo = Vec::low(v.v[0]), hi = Vec::high(v.v[0]);
            std::memcpy(at[0], &lo, sizeof lo);
            std::memcpy(at[1], &hi, sizeof hi);
        }
    }

    // The lanes of the runs' own pixels.
    static VELMORA_INLINE LaneMask<P, 1> live(const PlainRun* runs) {
        using Ints = typename Vec::Ints;
        LaneMask<P, 1> m;
        if constexpr (kRuns == 1) {
            m.m[0] = Vec::keep(Vec::kLaneIndex < (Ints{} + runs[0].lanes) ? Ints{} - 1 : Ints{});
        } else {
            using Run = typename Vec::Run;
            const typename Vec::Floats held = Vec::join(Run{} + float(runs[0].lanes), Run{} + float(runs[1].lanes));
            m.m[0] = Vec::keep(Vec::kRunOffsets < held ? Ints{} - 1 : Ints{});
        }
        return m;
    }
};

// Where a step's runs lie in the band: each run's own depths, its weights and its accumulator,
// whose four channels lie a stride apart. Each channel's address is worked out where it is
// loaded or stored, from its run's and the stride: all of them ahead took more registers than
// there are, and went through the stack.
template <int32_t P, int32_t W>
struct StepPixels {
    using Lanes = RunLanes<P, W>;
    using V = typename Lanes::V;
    static constexpr int32_t kRuns = Lanes::kRuns;
    const float* own[kRuns];
    const float* weight[kRuns];
    float* acc[kRuns];
    size_t stride;

    VELMORA_INLINE StepPixels(const BandPlanes& band, const PlainBatch& batch, const PlainRun* runs)
        : stride(size_t(band.stride)) {
        #pragma GCC unroll 8
        for (int32_t r = 0; r < kRuns; ++r) {
            const size_t rowAt = size_t(runs[r].row) * stride;
            own[r] = band.own + rowAt + size_t(runs[r].column);
            weight[r] = batch.weight + runs[r].weightAt;
            acc[r] = band.acc + 4 * rowAt + size_t(runs[r].column);
        }
    }
    VELMORA_INLINE V ownDepth() const { return Lanes::load(own); }
    VELMORA_INLINE V weights() const { return Lanes::load(weight); }
    VELMORA_INLINE V channel(int32_t ch) const {
        const float* at[kRuns];
        #pragma GCC unroll 8
        for (int32_t r = 0; r < kRuns; ++r) at[r] = acc[r] + size_t(ch) * stride;
        return Lanes::load(at);
    }
    VELMORA_INLINE void store(int32_t ch, const V& v) const {
        float* at[kRuns];
        #pragma GCC unroll 8
        for (int32_t r = 0; r < kRuns; ++r) at[r] = acc[r] + size_t(ch) * stride;
        Lanes::store(at, v);
    }
    VELMORA_INLINE Accumulator<V> accumulator() const { return {channel(0), channel(1), channel(2), channel(3)}; }
    VELMORA_INLINE void store(const Accumulator<V>& a) const {
        store(0, a.r);
        store(1, a.g);
        store(2, a.b);
        store(3, a.a);
    }
};

// Pass 3 for the step's runs from `runs`, all of the source `s`: their weights through the depth
// test and over their pixels; lanes past a run's own stay as they are.
template <LaneIsa Isa, int32_t P, int32_t W, bool Depth>
VELMORA_INLINE void layStep(const BandPlanes& band, const PlainBatch& batch, const PlainRun* runs,
                            const TrailTerms& s, const Float4& colour, const RuleSettings& p) {
    using V = LaneFloats<P, 1>;
    const LaneMask<P, 1> live = RunLanes<P, W>::live(runs);
    const StepPixels<P, W> pixels(band, batch, runs);
    const V own = Depth ? pixels.ownDepth() : V{};
    RuleSettings rule = p;
    // The depth test is a long part of each lane's chain: left out where it changes nothing.
    if (Depth) {
        const DepthMeets meets = depthMeets<Isa, lanes::Vectors<P>>(own.v[0] - s.depth, p.tolerance);
        rule.depthEnabled = meets != DepthMeets::kNoneNearer;
    }
    Accumulator<V> acc = pixels.accumulator();
    layWeight<HostLaneArithmetic<Isa>>(acc, pixels.weights(), own, live, s, SourceColour{colour}, rule);
    pixels.store(acc);
}

// Pass 3 for the batch's runs [first, end), all of the entry's source, in runs of W columns laid
// P lanes to a step. A last step the runs do not fill points its other run at the idle row.
template <LaneIsa Isa, int32_t P, int32_t W, bool Depth>
VELMORA_OUT_OF_LINE void layPlainRuns(const BandPlanes& band, const PlainBatch& batch, int32_t first, int32_t end,
                                      const Entry& entry, const RuleSettings& p) {
    constexpr int32_t kStep = RunLanes<P, W>::kRuns;
    // Copies the stores to the planes cannot alias, so the steps keep them in registers.
    const TrailTerms terms = entry.terms;
    const Float4 colour = entry.colour;
    int32_t r = first;
    for (; r + kStep <= end; r += kStep) layStep<Isa, P, W, Depth>(band, batch, batch.runs + r, terms, colour, p);
    if (r >= end) return;
    PlainRun rest[kStep];
    for (int32_t i = 0; i < kStep; ++i) rest[i] = r + i < end ? batch.runs[r + i] : PlainRun{band.idleRow(), 0, 0, 0};
    layStep<Isa, P, W, Depth>(band, batch, rest, terms, colour, p);
}

// A trail too large for a batch of its own, laid on its own: row by row in pieces of columns, the
// batch weighed and laid whenever the next piece might not fit. The batch is empty before and
// after. Runs of one source may be grouped any way.
template <LaneIsa Isa, int32_t W, int32_t P, int32_t Curve, bool Depth, bool Exact>
VELMORA_OUT_OF_LINE void layLargePlainTrail(const BandPlanes& band, PlainBatch& batch, const Entry& entry,
                                            const RuleSettings& p) {
    constexpr int32_t kPiece = PlainBatch::kPixels / 2;
    const auto layBatch = [&] {
        weighBatch<Isa, Curve, Exact>(batch, p);
        layPlainRuns<Isa, P, W, Depth>(band, batch, 0, batch.count, entry, p);
        batch.clear();
    };
    Entry piece = entry;
    for (int32_t y = entry.firstRow; y <= entry.lastRow; ++y) {
        for (int32_t c = entry.firstColumn; c <= entry.lastColumn; c += kPiece) {
            piece.firstRow = piece.lastRow = y;
            piece.firstColumn = c;
            piece.lastColumn = std::min(entry.lastColumn, c + (kPiece - 1));
            int64_t pixels, runs;
            collectBound<W, Exact>(piece, pixels, runs);
            if (!batch.holds(pixels, runs)) layBatch();
            collectTrail<Isa, W, Depth, Exact>(band, batch, piece, p);
        }
    }
    if (batch.count > 0) layBatch();
}

} // namespace
} // namespace ovn_smear

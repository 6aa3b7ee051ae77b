#pragma once
// The plain way to lay a trail: the rule over each row's exact span of columns (or, where spans
// are not exact, the whole footprint), in runs of P / 2 pixels, 2 K runs to a step. Band code:
// included by the band_<set>.cpp files only, inside their target regions.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "smear/band/band_entry.h"
#include "smear/band/band_planes.h"
#include "smear/band/depth_cull.h"
#include "smear/band/lane_target.h"

namespace ovn_smear {
namespace {

// Where each run of a step starts: run i covers P / 2 consecutive columns from column[i] on
// row[i] (band-relative). Runs of one source never overlap.
template <int32_t P, int32_t K>
struct StepRuns {
    static constexpr int32_t kRuns = 2 * K, kWidth = P / 2;
    int32_t row[kRuns], column[kRuns];
    int32_t count = 0;
};

// Runs 2i and 2i + 1, each from its own address, fill register i.
template <int32_t P, int32_t K>
VELMORA_INLINE LaneFloats<P, K> loadRuns(const float* const (&at)[2 * K]) {
    using Vec = lanes::Vectors<P>;
    LaneFloats<P, K> v;
    #pragma GCC unroll 8
    for (int32_t i = 0; i < K; ++i) {
        typename Vec::Run lo, hi;
        std::memcpy(&lo, at[2 * i], sizeof lo);
        std::memcpy(&hi, at[2 * i + 1], sizeof hi);
        v.v[i] = Vec::join(lo, hi);
    }
    return v;
}

template <int32_t P, int32_t K>
VELMORA_INLINE void storeRuns(float* const (&at)[2 * K], const LaneFloats<P, K>& v) {
    using Vec = lanes::Vectors<P>;
    #pragma GCC unroll 8
    for (int32_t i = 0; i < K; ++i) {
        const typename Vec::Run lo = Vec::low(v.v[i]), hi = Vec::high(v.v[i]);
        std::memcpy(at[2 * i], &lo, sizeof lo);
        std::memcpy(at[2 * i + 1], &hi, sizeof hi);
    }
}

// Where a step's runs lie in the band: each run's own depths and its four accumulator channels.
template <int32_t P, int32_t K>
struct StepPixels {
    static constexpr int32_t kRuns = 2 * K;
    const float* own[kRuns];
    float* channel[4][kRuns];

    VELMORA_INLINE StepPixels(const BandPlanes& band, const StepRuns<P, K>& runs) {
        const size_t stride = size_t(band.stride);
        #pragma GCC unroll 8
        for (int32_t r = 0; r < kRuns; ++r) {
            own[r] = band.own + size_t(runs.row[r]) * stride + size_t(runs.column[r]);
            float* const acc = band.acc + size_t(runs.row[r]) * 4 * stride + size_t(runs.column[r]);
            for (int32_t ch = 0; ch < 4; ++ch) channel[ch][r] = acc + size_t(ch) * stride;
        }
    }
    VELMORA_INLINE LaneFloats<P, K> ownDepth() const { return loadRuns<P, K>(own); }
    VELMORA_INLINE Accumulator<LaneFloats<P, K>> accumulator() const {
        return {loadRuns<P, K>(channel[0]), loadRuns<P, K>(channel[1]), loadRuns<P, K>(channel[2]),
                loadRuns<P, K>(channel[3])};
    }
    VELMORA_INLINE void store(const Accumulator<LaneFloats<P, K>>& acc) const {
        storeRuns<P, K>(channel[0], acc.r);
        storeRuns<P, K>(channel[1], acc.g);
        storeRuns<P, K>(channel[2], acc.b);
        storeRuns<P, K>(channel[3], acc.a);
    }
};

// The rule for one source over the runs; lanes past lastColumn (the footprint's, within the
// frame) or on the idle row stay as they are.
template <LaneIsa Isa, int32_t P, int32_t K, bool Exact>
VELMORA_INLINE void layRuns(const BandPlanes& band, const StepRuns<P, K>& runs, const TrailTerms& s,
                            const Float4& colour, int32_t lastColumn, const RuleSettings& p) {
    using Vec = lanes::Vectors<P>;
    using Run = typename Vec::Run;
    using V = LaneFloats<P, K>;
    // Offsets as floats, exact below 2^24.
    V ex, ey;
    LaneMask<P, K> live;
    const Run last = Run{} + float(lastColumn - s.x);
    #pragma GCC unroll 8
    for (int32_t i = 0; i < K; ++i) {
        const int32_t a = 2 * i, b = 2 * i + 1;
        ex.v[i] = Vec::kRunOffsets + Vec::join(Run{} + float(runs.column[a] - s.x), Run{} + float(runs.column[b] - s.x));
        ey.v[i] = Vec::join(Run{} + float(runs.row[a] + band.y0 - s.y), Run{} + float(runs.row[b] + band.y0 - s.y));
        live.m[i] = Vec::keep(ex.v[i] <= Vec::join(last, last) ? typename Vec::Ints{} - 1 : typename Vec::Ints{}) &
                    (runs.row[b] == kIdleRow ? (runs.row[a] == kIdleRow ? typename Vec::Ints{} : Vec::kFirstRun)
                                             : typename Vec::Ints{} - 1);
    }
    const StepPixels<P, K> pixels(band, runs);
    Accumulator<V> acc = pixels.accumulator();
    const SourceColour colourAt{colour};
    laySource<HostLaneArithmetic<Isa>, Exact>(acc, ex, ey, pixels.ownDepth(), live, s, colourAt, p);
    pixels.store(acc);
}

// Queues a run; a full step goes to the rule.
template <LaneIsa Isa, int32_t P, int32_t K, bool Exact>
VELMORA_INLINE void pushRun(StepRuns<P, K>& runs, int32_t row, int32_t column, const BandPlanes& band,
                            const TrailTerms& s, const Float4& colour, int32_t lastColumn, const RuleSettings& p) {
    runs.row[runs.count] = row;
    runs.column[runs.count] = column;
    if (++runs.count < StepRuns<P, K>::kRuns) return;
    layRuns<Isa, P, K, Exact>(band, runs, s, colour, lastColumn, p);
    runs.count = 0;
}

// The runs left at the end of a source, in a step of one register where they fit (a short
// trail along a row has two), the rest of the step pointing at the idle row.
template <LaneIsa Isa, int32_t P, int32_t K, bool Exact>
VELMORA_INLINE void flushRuns(StepRuns<P, K>& runs, const BandPlanes& band, const TrailTerms& s, const Float4& colour,
                              int32_t lastColumn, const RuleSettings& p) {
    if constexpr (K > 1) {
        if (runs.count <= 2) {
            StepRuns<P, 1> one;
            one.row[0] = runs.row[0];
            one.column[0] = runs.column[0];
            one.row[1] = runs.count == 2 ? runs.row[1] : kIdleRow;
            one.column[1] = runs.count == 2 ? runs.column[1] : 0;
            layRuns<Isa, P, 1, Exact>(band, one, s, colour, lastColumn, p);
            return;
        }
    }
    while (runs.count < StepRuns<P, K>::kRuns) {
        runs.row[runs.count] = kIdleRow;
        runs.column[runs.count] = 0;
        ++runs.count;
    }
    layRuns<Isa, P, K, Exact>(band, runs, s, colour, lastColumn, p);
}

// One source over the rows of the band it reaches, in runs of P / 2 columns; runs that the depth
// test hides wholly are left out before any lane works on them.
template <LaneIsa Isa, int32_t P, int32_t K, int32_t Curve, bool Depth, bool Exact>
VELMORA_OUT_OF_LINE void layPlainTrail(const BandPlanes& band, const Entry& entry, const RuleSettings& settings) {
    RuleSettings p = settings;
    p.curve = Curve;
    const TrailTerms& terms = entry.terms;
    const int32_t firstColumn = entry.firstColumn, lastColumn = entry.lastColumn, y0 = band.y0;
    StepRuns<P, K> runs;
    for (int32_t y = entry.firstRow; y <= entry.lastRow; ++y) {
        int32_t c0 = firstColumn, c1 = lastColumn;
        if (Exact) {
            double lo, hi;
            entry.reach.span(double(y - terms.y), lo, hi);
            lo = std::max(lo, double(firstColumn - terms.x));
            hi = std::min(hi, double(lastColumn - terms.x));
            if (!(lo <= hi)) continue;
            c0 = terms.x + int32_t(std::ceil(lo));
            c1 = terms.x + int32_t(std::floor(hi));
        }
        for (int32_t c = c0; c <= c1; c += StepRuns<P, K>::kWidth) {
            if (Depth && Exact) {
                lanes::EightFloats own;
                std::memcpy(&own, band.own + size_t(y - y0) * size_t(band.stride) + size_t(c), sizeof own);
                if (depthMeets<lanes::Vectors<8>>(own - terms.depth, p.tolerance) == DepthMeets::kAllHidden) continue;
            }
            pushRun<Isa, P, K, Exact>(runs, y - y0, c, band, terms, entry.colour, lastColumn, p);
        }
    }
    if (runs.count > 0) flushRuns<Isa, P, K, Exact>(runs, band, terms, entry.colour, lastColumn, p);
}

} // namespace
} // namespace ovn_smear

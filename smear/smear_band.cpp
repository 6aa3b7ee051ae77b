#include "smear/smear_band.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "smear/lanes.h"
#include "smear/source_reach.h"

namespace ovn_smear {
namespace {

// Accumulator rows channel-major, so a run of a row's pixels loads as one vector: for row r and
// channel ch, columns start at ((r * 4) + ch) * stride. Row kBandRows is scratch that lanes with
// nothing to do point at. Spare columns let a run of the widest lanes start at any column.
constexpr int32_t kWidestRun = 8;
int32_t strideOf(int32_t width) { return width + kWidestRun; }
constexpr int32_t kScratchRow = kTileSize;
constexpr int32_t kRowsHeld = kTileSize + 1;

// N pixels: N / 2 consecutive columns from column[0] on row[0] (band-relative), and as many from
// column[1] on row[1] (the same row, further on, for a run of N).
struct LaneRuns {
    int32_t row[2], column[2];
};

struct BandState {
    float* acc;
    float* own; // own depth, kRowsHeld x stride
    int32_t stride;
    int32_t y0;
};

template <int32_t N>
VELMORA_INLINE LaneFloats<N> loadRuns(const float* low, const float* high) {
    using Vec = lanes::Vectors<N>;
    typename Vec::Run lo, hi;
    std::memcpy(&lo, low, sizeof lo);
    std::memcpy(&hi, high, sizeof hi);
    return {Vec::join(lo, hi)};
}

template <int32_t N>
VELMORA_INLINE void storeRuns(float* low, float* high, const LaneFloats<N>& v) {
    using Vec = lanes::Vectors<N>;
    const typename Vec::Run lo = Vec::low(v.v), hi = Vec::high(v.v);
    std::memcpy(low, &lo, sizeof lo);
    std::memcpy(high, &hi, sizeof hi);
}

// The rule for one source over N pixels; lanes past lastColumn (the footprint's, within the
// frame) or on the scratch row stay as they are.
template <int32_t N, bool Exact>
VELMORA_INLINE void layRuns(const BandState& band, const LaneRuns& runs, const TrailTerms& s, const Float4& colour,
                            int32_t lastColumn, const RuleSettings& p) {
    using Vec = lanes::Vectors<N>;
    using Run = typename Vec::Run;
    const int32_t c0 = runs.column[0], c1 = runs.column[1], r0 = runs.row[0], r1 = runs.row[1];
    // Offsets as floats, exact below 2^24.
    const LaneFloats<N> ex{Vec::kRunOffsets + Vec::join(Run{} + float(c0 - s.x), Run{} + float(c1 - s.x))};
    const LaneFloats<N> ey{Vec::join(Run{} + float(r0 + band.y0 - s.y), Run{} + float(r1 + band.y0 - s.y))};
    const LaneMask<N> rowsLive = r1 == kScratchRow ? Vec::kFirstRun : LaneMask<N>{} - 1;
    const LaneMask<N> live = (ex <= Lanes<LaneFloats<N>>::splat(float(lastColumn - s.x))) & rowsLive;
    const size_t stride = size_t(band.stride);
    const LaneFloats<N> own =
        loadRuns<N>(band.own + size_t(r0) * stride + size_t(c0), band.own + size_t(r1) * stride + size_t(c1));
    float* const low = band.acc + size_t(r0) * 4 * stride + size_t(c0);
    float* const high = band.acc + size_t(r1) * 4 * stride + size_t(c1);
    Accumulator<LaneFloats<N>> acc{loadRuns<N>(low, high), loadRuns<N>(low + stride, high + stride),
                                   loadRuns<N>(low + 2 * stride, high + 2 * stride),
                                   loadRuns<N>(low + 3 * stride, high + 3 * stride)};
    const auto colourAt = [&colour](int32_t, int32_t) __attribute__((always_inline)) { return colour; };
    laySource<HostLaneArithmetic, Exact>(acc, ex, ey, own, live, s, colourAt, p);
    storeRuns<N>(low, high, acc.r);
    storeRuns<N>(low + stride, high + stride, acc.g);
    storeRuns<N>(low + 2 * stride, high + 2 * stride, acc.b);
    storeRuns<N>(low + 3 * stride, high + 3 * stride, acc.a);
}

// Exact: the settings are finite, so pixels outside a trail's reach take nothing from it and
// only the reach is visited. Otherwise (a NaN strength or tolerance) a source weighs on every
// pixel of its footprint, as the rule over a tile list gives it, and the whole footprint is.
template <int32_t N, int32_t Curve, bool Depth, bool Exact>
VELMORA_INLINE void smearBandRows(const BandFrame& frame, int32_t bandIndex, const uint32_t* list, size_t count,
                                  float* scratch, Float4* out) {
    const PlanInputs& in = frame.inputs;
    const int32_t width = in.width;
    constexpr int32_t kRun = N / 2;
    const int32_t y0 = bandIndex * kTileSize, y1 = std::min(in.height, y0 + kTileSize);
    const int32_t stride = strideOf(width);
    BandState band{scratch, scratch + size_t(kRowsHeld) * 4 * size_t(stride), stride, y0};

    for (int32_t r = 0; r < kRowsHeld; ++r) {
        float* const acc = band.acc + size_t(r) * 4 * size_t(stride);
        float* const own = band.own + size_t(r) * size_t(stride);
        const bool inside = y0 + r < y1 && r != kScratchRow;
        for (int32_t x = 0; x < stride; ++x) {
            const size_t i = size_t(y0 + r) * size_t(width) + size_t(x);
            const Float4 c = inside && x < width ? frame.colours[i] : Float4{0, 0, 0, 0};
            acc[x] = c.x;
            acc[size_t(stride) + size_t(x)] = c.y;
            acc[2 * size_t(stride) + size_t(x)] = c.z;
            acc[3 * size_t(stride) + size_t(x)] = c.w;
            own[x] = Depth && inside && x < width ? depthAt(in, i) : 0.0f;
        }
    }

    RuleSettings p = ruleSettingsOf(frame.settings);
    p.curve = Curve;
    p.depthEnabled = Depth;
    // Where the falloff reaches zero at the trail's ends, nothing lies beyond them.
    const bool alongLimited = smearFalloff<velmora::HostArithmetic>(Curve, 1.0f) == 0.0f;

    // Invariant: every pixel of the band holds its own colour with the sources before `entry`
    // laid over it in list order, less only those whose weight there is exactly zero. A source
    // touches each pixel at most once, so its runs may go in any order, two at a time.
    for (size_t entry = 0; entry < count; ++entry) {
        const uint32_t pixel = list[entry];
        const Source src = sourceAt(in, pixel, 0);
        const Footprint fp = footprintOf(src, width, in.height);
        const TrailTerms terms = trailTermsOf(src);
        const Float4 colour = frame.colours[pixel];
        const int32_t firstColumn = fp.tx0 * kTileSize;
        const int32_t lastColumn = std::min(fp.tx1 * kTileSize + kTileSize - 1, width - 1);
        int32_t firstRow = std::max(fp.ty0 * kTileSize, y0);
        int32_t lastRow = std::min(fp.ty1 * kTileSize + kTileSize - 1, y1 - 1);
        const SourceReach reach(TrailAxis{terms.ux, terms.uy, terms.half}, alongLimited);
        // Only the rows the trail reaches: one for a trail along a row (every trail of a pan).
        if (Exact && reach.rowLimit() < double(kTileSize) * 2.0 + double(in.height)) {
            const int32_t limit = int32_t(reach.rowLimit());
            firstRow = std::max(firstRow, src.y - limit);
            lastRow = std::min(lastRow, src.y + limit);
        }
        bool pending = false; // runs.row[0] holds a run of four waiting for a partner
        LaneRuns runs{};
        for (int32_t y = firstRow; y <= lastRow; ++y) {
            int32_t c0 = firstColumn, c1 = lastColumn;
            if (Exact) {
                double lo, hi;
                reach.span(double(y - src.y), lo, hi);
                lo = std::max(lo, double(firstColumn - src.x));
                hi = std::min(hi, double(lastColumn - src.x));
                if (!(lo <= hi)) continue;
                c0 = src.x + int32_t(std::ceil(lo));
                c1 = src.x + int32_t(std::floor(hi));
                if (c0 > c1) continue;
            }
            const int32_t row = y - y0;
            int32_t c = c0;
            if (c1 - c0 < kRun) {
                // A steep trail crosses a row in at most a few pixels: two rows share the lanes.
                if (!pending) {
                    runs.row[0] = row;
                    runs.column[0] = c;
                    pending = true;
                } else {
                    runs.row[1] = row;
                    runs.column[1] = c;
                    pending = false;
                    layRuns<N, Exact>(band, runs, terms, colour, lastColumn, p);
                }
                continue;
            }
            for (; c + kRun <= c1; c += N) {
                layRuns<N, Exact>(band, LaneRuns{{row, row}, {c, c + kRun}}, terms, colour, lastColumn, p);
            }
            if (c <= c1) {
                if (!pending) {
                    runs.row[0] = row;
                    runs.column[0] = c;
                    pending = true;
                } else {
                    runs.row[1] = row;
                    runs.column[1] = c;
                    pending = false;
                    layRuns<N, Exact>(band, runs, terms, colour, lastColumn, p);
                }
            }
        }
        if (pending) {
            runs.row[1] = kScratchRow;
            runs.column[1] = 0;
            layRuns<N, Exact>(band, runs, terms, colour, lastColumn, p);
        }
    }

    for (int32_t y = y0; y < y1; ++y) {
        const float* const acc = band.acc + size_t(y - y0) * 4 * size_t(stride);
        Float4* const row = out + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x) {
            row[x] = Float4{acc[x], acc[size_t(stride) + size_t(x)], acc[2 * size_t(stride) + size_t(x)],
                            acc[3 * size_t(stride) + size_t(x)]};
        }
    }
}

template <int32_t N, bool Depth, bool Exact>
VELMORA_INLINE void smearBandForCurve(const BandFrame& f, int32_t band, const uint32_t* list, size_t count,
                                      float* scratch, Float4* out) {
    switch (f.settings.smearCurve) {
    case kCurveQuadratic: return smearBandRows<N, kCurveQuadratic, Depth, Exact>(f, band, list, count, scratch, out);
    case kCurveCubic: return smearBandRows<N, kCurveCubic, Depth, Exact>(f, band, list, count, scratch, out);
    case kCurveExponential: return smearBandRows<N, kCurveExponential, Depth, Exact>(f, band, list, count, scratch, out);
    default: return smearBandRows<N, kCurveLinear, Depth, Exact>(f, band, list, count, scratch, out);
    }
}

// Weights a source does not reach are exact zeros only where strength and tolerance are not NaN
// (a NaN weighs on every pixel it meets), and pixel offsets convert to float exactly.
bool exactSpansApply(const CompositeSettings& s, int32_t width, int32_t height) {
    constexpr int32_t kExactOffsets = int32_t(1) << 24;
    if (std::isnan(s.smearStrength)) return false;
    if (s.depthEnabled && std::isnan(s.depthTolerance)) return false;
    return width <= kExactOffsets && height <= kExactOffsets;
}

template <int32_t N>
VELMORA_INLINE void smearBandForSettings(const BandFrame& f, int32_t band, const uint32_t* list, size_t count,
                                         float* scratch, Float4* out) {
    const bool exact = exactSpansApply(f.settings, f.inputs.width, f.inputs.height);
    if (f.settings.depthEnabled) {
        if (exact) return smearBandForCurve<N, true, true>(f, band, list, count, scratch, out);
        return smearBandForCurve<N, true, false>(f, band, list, count, scratch, out);
    }
    if (exact) return smearBandForCurve<N, false, true>(f, band, list, count, scratch, out);
    return smearBandForCurve<N, false, false>(f, band, list, count, scratch, out);
}

// The same source compiled three times; the processor picks at run time. No fused multiply-add
// in any: the targets add vector width only, and contraction is off everywhere. With AVX-512 the
// sixteen lanes fill one register, and the exponential's table lookup is one instruction.
#define VELMORA_AVX512 "avx512f,avx512vl,avx512bw,avx512dq"

__attribute__((target(VELMORA_AVX512))) void smearBandAvx512(const BandFrame& f, int32_t band, const uint32_t* list,
                                                             size_t count, float* scratch, Float4* out) {
    smearBandForSettings<16>(f, band, list, count, scratch, out);
}

__attribute__((target("avx2"))) void smearBandAvx2(const BandFrame& f, int32_t band, const uint32_t* list,
                                                   size_t count, float* scratch, Float4* out) {
    smearBandForSettings<8>(f, band, list, count, scratch, out);
}

void smearBandSse2(const BandFrame& f, int32_t band, const uint32_t* list, size_t count, float* scratch, Float4* out) {
    smearBandForSettings<8>(f, band, list, count, scratch, out);
}

template <int32_t N>
VELMORA_INLINE void exponentialFalloffsOf(const float* t, float* f, size_t n) {
    for (size_t i = 0; i < n; i += N) {
        // A short last step reads and writes through a full one.
        float tIn[N] = {}, fOut[N];
        const size_t count = std::min(n - i, size_t(N));
        std::memcpy(tIn, t + i, count * sizeof(float));
        LaneFloats<N> tv;
        std::memcpy(&tv.v, tIn, sizeof tv.v);
        const LaneFloats<N> fv = smearFalloff<HostLaneArithmetic>(kCurveExponential, tv);
        std::memcpy(fOut, &fv.v, sizeof fv.v);
        std::memcpy(f + i, fOut, count * sizeof(float));
    }
}

__attribute__((target(VELMORA_AVX512))) void exponentialFalloffsAvx512(const float* t, float* f, size_t n) {
    exponentialFalloffsOf<16>(t, f, n);
}

__attribute__((target("avx2"))) void exponentialFalloffsAvx2(const float* t, float* f, size_t n) {
    exponentialFalloffsOf<8>(t, f, n);
}

void exponentialFalloffsSse2(const float* t, float* f, size_t n) { exponentialFalloffsOf<8>(t, f, n); }

} // namespace

size_t bandScratchFloats(int32_t width) { return size_t(kRowsHeld) * 5 * size_t(strideOf(width)); }

LaneIsa widestLaneIsa() {
    // __builtin_cpu_supports also asks whether the system saves the wider registers.
    static const LaneIsa isa = [] {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")) {
            return LaneIsa::kAvx512;
        }
        return __builtin_cpu_supports("avx2") ? LaneIsa::kAvx2 : LaneIsa::kSse2;
    }();
    return isa;
}

void smearBandWith(LaneIsa isa, const BandFrame& frame, int32_t band, const uint32_t* sources, size_t count,
                   float* scratch, Float4* out) {
    switch (isa) {
    case LaneIsa::kAvx512: return smearBandAvx512(frame, band, sources, count, scratch, out);
    case LaneIsa::kAvx2: return smearBandAvx2(frame, band, sources, count, scratch, out);
    default: return smearBandSse2(frame, band, sources, count, scratch, out);
    }
}

void smearBand(const BandFrame& frame, int32_t band, const uint32_t* sources, size_t count, float* scratch,
               Float4* out) {
    smearBandWith(widestLaneIsa(), frame, band, sources, count, scratch, out);
}

void exponentialFalloffs(LaneIsa isa, const float* t, float* f, size_t n) {
    switch (isa) {
    case LaneIsa::kAvx512: return exponentialFalloffsAvx512(t, f, n);
    case LaneIsa::kAvx2: return exponentialFalloffsAvx2(t, f, n);
    default: return exponentialFalloffsSse2(t, f, n);
    }
}

} // namespace ovn_smear

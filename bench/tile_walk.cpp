#include "bench/tile_walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "core/fresh_array.h"
#include "core/row_parallel_executor.h"
#include "smear/source_reach.h"

namespace ovn_smear {
namespace {

using velmora::Float4;
using velmora::FreshArray;

// Eight lanes: one AVX2 register, or two SSE2 registers on processors without AVX2.
constexpr int32_t kLanes = 8;
using Floats = float __attribute__((vector_size(32)));
using Ints = int32_t __attribute__((vector_size(32)));

#define VELMORA_INLINE inline __attribute__((always_inline))

// One tile's accumulators, channel-major so a run of a row's pixels loads as one vector. Row
// kTileSize is scratch: lanes with nothing to do point there.
constexpr int32_t kScratchRow = kTileSize;
struct TileState {
    alignas(32) float acc[kTileSize + 1][4][kTileSize];
    alignas(32) float ownDepth[kTileSize + 1][kTileSize];
};

// What the rule needs of one source, whatever the pixel.
struct SourceLanes {
    float ux, uy, half, depth;
    Float4 colour; // colour.w already clamped: the coverage factor
    int32_t exLeft, eyTop; // the tile's top-left pixel relative to the source
};

// Eight pixels of a tile: four consecutive columns from `column[0]` on `row[0]`, and four from
// `column[1]` on `row[1]` (the same row, four further on, for a run of eight).
struct LaneRuns {
    int32_t row[2], column[2];
};

struct Params {
    float strength, tolerance, endFalloff;
};

VELMORA_INLINE void load(Floats& v, const float* p) { std::memcpy(&v, p, sizeof v); }
VELMORA_INLINE void store(float* p, const Floats& v) { std::memcpy(p, &v, sizeof v); }

VELMORA_INLINE void absolute(Floats& v) {
    Ints bits = (Ints)v;
    bits &= 0x7fffffff;
    v = (Floats)bits;
}

// clampUnit lane by lane, NaN passing through as it does there.
VELMORA_INLINE void clampUnitLanes(Floats& v) {
    const Floats zero = {}, one = zero + 1.0f;
    v = v > 1.0f ? one : v;
    v = v < 0.0f ? zero : v;
}

using HalfFloats = float __attribute__((vector_size(16)));
using HalfInts = int32_t __attribute__((vector_size(16)));

// Baseline SSE on the two halves ORed: the same code serves both builds.
VELMORA_INLINE bool anyLane(const Ints& m) {
    HalfInts halves[2];
    std::memcpy(halves, &m, sizeof halves);
    return _mm_movemask_ps(__m128(halves[0] | halves[1])) != 0;
}

// Bit i set where lane i is.
VELMORA_INLINE uint32_t laneBits(const Ints& m) {
    HalfInts halves[2];
    std::memcpy(halves, &m, sizeof halves);
    return uint32_t(_mm_movemask_ps(__m128(halves[0]))) | uint32_t(_mm_movemask_ps(__m128(halves[1]))) << 4;
}

using Doubles = double __attribute__((vector_size(32)));
using EightDoubles = double __attribute__((vector_size(64)));
using EightBits64 = uint64_t __attribute__((vector_size(64)));

// e^x for x in [-5, 0] in double, within 1e-11 relative: reduction by ln 2 to |r| <= 0.35 (the
// high part of ln 2 has trailing zeros, so n * ln2Hi is exact), then Taylor to degree 9, whose
// remainder is below 7e-12. Estrin's scheme: a Horner chain of nine dependent multiply-adds
// would leave the walk waiting on its latency.
VELMORA_INLINE void expDoubles(EightDoubles& y, const EightDoubles& x) {
    const double shifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    const EightDoubles n = (x * 1.4426950408889634 + shifter) - shifter;
    const EightDoubles r = (x - n * 6.93147180369123816490e-01) - n * 1.90821492927058770002e-10;
    const EightDoubles r2 = r * r;
    const EightDoubles r4 = r2 * r2;
    const EightDoubles a0 = r + 1.0;
    const EightDoubles a1 = r * (1.0 / 6.0) + 0.5;
    const EightDoubles a2 = r * (1.0 / 120.0) + 1.0 / 24.0;
    const EightDoubles a3 = r * (1.0 / 5040.0) + 1.0 / 720.0;
    const EightDoubles a4 = r * (1.0 / 362880.0) + 1.0 / 40320.0;
    const EightDoubles low = a1 * r2 + a0;
    const EightDoubles high = (a4 * r4 + (a3 * r2 + a2)) * r4;
    const EightDoubles p = high + low;
    // 2^n from n's bits in the shifted sum: its low bits are n in two's complement.
    const EightBits64 scale = ((EightBits64)(n + shifter) << 52) + uint64_t(0x3ff0000000000000);
    y = p * (EightDoubles)scale;
}

// smearFalloff's exponential curve for eight t, bit for bit; `needed` marks the lanes whose value
// matters, the others may get any finite value.
//
// The library's expf is within 0.502 units in the last place: it rounds e^x correctly except
// within 0.002 units (at most 2.4e-10 relative) of a rounding boundary. Where the double value,
// itself within 1e-11, rounds to the same float as its neighbours 3e-10 below and above it, no
// boundary is that close and the rounded value is the library's; other lanes call the library.
VELMORA_INLINE void exponentialLanes(Floats& f, const Floats& t, const Ints& needed) {
    const Floats x = -5.0f * t;
    EightDoubles y;
    expDoubles(y, __builtin_convertvector(x, EightDoubles));
    const Floats below = __builtin_convertvector(y * (1.0 - 3e-10), Floats);
    const Floats above = __builtin_convertvector(y * (1.0 + 3e-10), Floats);
    // Where the two agree, y rounds to them as well.
    f = (below - 0.006737947f) / 0.99326205f;
    clampUnitLanes(f);
    const Ints unsureLanes = needed & (below != above);
    if (__builtin_expect(!anyLane(unsureLanes), 1)) return;
    // About one call in thirty, and then mostly one lane.
    uint32_t unsure = laneBits(unsureLanes);
    do {
        const int32_t i = __builtin_ctz(unsure);
        unsure &= unsure - 1;
        f[i] = smearFalloff<HostArithmetic>(kCurveExponential, t[i]);
    } while (unsure != 0);
}

// The falloff lane by lane. Where c >= 1 the weight is 0 whatever finite f is, so those lanes
// need no exact value.
template <int32_t Curve>
VELMORA_INLINE void falloffLanes(Floats& f, const Floats& t, const Ints& across, const Params& p) {
    if constexpr (Curve == kCurveExponential) {
        // At t = 1 the curve's value is fixed; it is computed once per render.
        const Ints inside = t < 1.0f;
        exponentialLanes(f, t, across & inside);
        f = inside ? f : Floats{} + p.endFalloff;
    } else {
        const Floats u = 1.0f - t;
        if constexpr (Curve == kCurveQuadratic) {
            f = u * u;
        } else if constexpr (Curve == kCurveCubic) {
            f = u * u * u;
        } else {
            f = u;
        }
    }
}

// The two halves meet in registers: assembled through memory, the wide load after two narrow
// stores would stall on store forwarding in every step.
VELMORA_INLINE void loadRuns(Floats& v, const float* low, const float* high) {
    HalfFloats lo, hi;
    std::memcpy(&lo, low, sizeof lo);
    std::memcpy(&hi, high, sizeof hi);
    v = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}

VELMORA_INLINE void storeRuns(float* low, float* high, const Floats& v) {
    const HalfFloats lo = __builtin_shufflevector(v, v, 0, 1, 2, 3);
    const HalfFloats hi = __builtin_shufflevector(v, v, 4, 5, 6, 7);
    std::memcpy(low, &lo, sizeof lo);
    std::memcpy(high, &hi, sizeof hi);
}

// compositeSmearPixel's loop body for one source over eight pixels of a tile, products formed
// in the same order so every lane rounds as the scalar rule does.
template <int32_t Curve, bool Depth>
VELMORA_INLINE void compositeEight(TileState& tile, const LaneRuns& runs, const SourceLanes& s, const Params& p) {
    const Ints quarter = {0, 1, 2, 3, 0, 1, 2, 3};
    const int32_t c0 = runs.column[0], c1 = runs.column[1], r0 = runs.row[0], r1 = runs.row[1];
    const Ints exi = quarter + (Ints{c0, c0, c0, c0, c1, c1, c1, c1} + s.exLeft);
    const Ints eyi = Ints{r0, r0, r0, r0, r1, r1, r1, r1} + s.eyTop;
    const Floats ex = __builtin_convertvector(exi, Floats);
    const Floats ey = __builtin_convertvector(eyi, Floats);
    Floats c = s.uy * ex - s.ux * ey;
    absolute(c);
    // A lane a pixel or more off the axis gets weight 0 exactly; the spans are only
    // conservative, so such lanes skip the division and the falloff.
    const Ints across = c < 1.0f;
    if (!anyLane(across)) return;
    Floats a = s.uy * ey + s.ux * ex;
    absolute(a);
    Floats t = a / s.half;
    clampUnitLanes(t);
    Floats f;
    falloffLanes<Curve>(f, t, across, p);
    Floats side = 1.0f - c;
    clampUnitLanes(side);
    Floats w = side * f * p.strength;
    if constexpr (Depth) {
        Floats own;
        loadRuns(own, &tile.ownDepth[r0][c0], &tile.ownDepth[r1][c1]);
        const Floats d = own - s.depth;
        const Floats zero = {};
        if (p.tolerance <= 0.0f) {
            w = d > 0.0f ? zero : w;
        } else {
            Floats h = d / p.tolerance;
            clampUnitLanes(h);
            w = d > 0.0f ? w * (1.0f - h * h * (3.0f - 2.0f * h)) : w;
        }
    }
    const Floats k = s.colour.w * w;
    const Ints self = (exi == 0) & (eyi == 0);
    const Ints live = ~(w <= 1e-7f) & ~self & ~(k <= 0.0f);
    if (!anyLane(live)) return;
    const Floats keep = 1.0f - k;
    float* const low = &tile.acc[r0][0][c0];
    float* const high = &tile.acc[r1][0][c1];
    Floats r, g, b, alpha;
    loadRuns(r, low, high);
    loadRuns(g, low + kTileSize, high + kTileSize);
    loadRuns(b, low + 2 * kTileSize, high + 2 * kTileSize);
    loadRuns(alpha, low + 3 * kTileSize, high + 3 * kTileSize);
    r = live ? w * s.colour.x + keep * r : r;
    g = live ? w * s.colour.y + keep * g : g;
    b = live ? w * s.colour.z + keep * b : b;
    alpha = live ? keep * alpha + k : alpha;
    storeRuns(low, high, r);
    storeRuns(low + kTileSize, high + kTileSize, g);
    storeRuns(low + 2 * kTileSize, high + 2 * kTileSize, b);
    storeRuns(low + 3 * kTileSize, high + 3 * kTileSize, alpha);
}

// For every row of a 16 x 16 tile, the first and last column the trail may reach, tile-relative
// and within [0, lastColumn]; returns the rows where there are any, bit r for row r. The spans
// are clamped near the tile before rounding to columns and widened by far more than the
// rounding of that step.
VELMORA_INLINE uint32_t reachedColumns(const SourceReach& reach, const SourceLanes& s, int32_t lastColumn,
                                       int32_t (&first)[kTileSize], int32_t (&last)[kTileSize]) {
    uint32_t rows = 0;
    const double exLeft = double(s.exLeft);
    const Doubles floorLo = Doubles{} + (exLeft - 1.0), ceilLo = Doubles{} + (exLeft + 17.0);
    const Doubles floorHi = Doubles{} + (exLeft - 2.0), ceilHi = Doubles{} + (exLeft + 16.0);
    // Only the quads of rows the trail reaches: one for a trail along a row (every trail of a
    // pan), a few where a tile holds the end of a sloped one.
    int32_t quadBegin = 0, quadEnd = kTileSize / 4;
    if (reach.rowLimit() < double(int64_t(1) << 40)) {
        const int64_t limit = int64_t(reach.rowLimit());
        const int64_t rowFirst = std::max<int64_t>(-limit - s.eyTop, 0);
        const int64_t rowLast = std::min<int64_t>(limit - s.eyTop, kTileSize - 1);
        if (rowFirst > rowLast) return 0;
        quadBegin = int32_t(rowFirst / 4);
        quadEnd = int32_t(rowLast / 4 + 1);
    }
    for (int32_t quad = quadBegin; quad < quadEnd; ++quad) {
        const Doubles ey = Doubles{0.0, 1.0, 2.0, 3.0} + double(s.eyTop + 4 * quad);
        Doubles lo, hi;
        reach.span(ey, lo, hi);
        lo = lo < floorLo ? floorLo : (lo > ceilLo ? ceilLo : lo);
        hi = hi < floorHi ? floorHi : (hi > ceilHi ? ceilHi : hi);
        // Within [-2, 17] of the tile's left column, where truncation after adding 32 floors.
        const Doubles from = 32.0 - ((lo - exLeft) - 1e-6);
        const Doubles to = ((hi - exLeft) + 1e-6) + 32.0;
        HalfInts firstColumns = 32 - __builtin_convertvector(from, HalfInts);
        HalfInts lastColumns = __builtin_convertvector(to, HalfInts) - 32;
        firstColumns = firstColumns < 0 ? HalfInts{} : firstColumns;
        lastColumns = lastColumns > lastColumn ? HalfInts{} + lastColumn : lastColumns;
        std::memcpy(&first[4 * quad], &firstColumns, sizeof firstColumns);
        std::memcpy(&last[4 * quad], &lastColumns, sizeof lastColumns);
        rows |= uint32_t(_mm_movemask_ps(__m128(firstColumns <= lastColumns))) << (4 * quad);
    }
    return rows;
}

template <int32_t Curve, bool Depth>
VELMORA_INLINE void walkTile(const TileWalk& walk, const Params& p, bool alongLimited, TileState& tile, int32_t tx,
                             int32_t ty, int32_t rowBegin, int32_t rowEnd) {
    const SmearPlan& plan = *walk.plan;
    const int32_t x0 = tx * kTileSize;
    const int32_t columns = std::min(kTileSize, walk.width - x0);
    const int32_t y0 = ty * kTileSize;
    for (int32_t y = rowBegin; y < rowEnd; ++y) {
        const size_t rowStart = size_t(y) * size_t(walk.width) + size_t(x0);
        for (int32_t i = 0; i < kTileSize; ++i) {
            const bool inside = i < columns;
            const Float4 own = inside ? walk.colours[rowStart + size_t(i)] : Float4{0, 0, 0, 0};
            float* acc = &tile.acc[y - y0][0][i];
            acc[0] = own.x;
            acc[kTileSize] = own.y;
            acc[2 * kTileSize] = own.z;
            acc[3 * kTileSize] = own.w;
            tile.ownDepth[y - y0][i] = Depth && inside ? plan.pixelDepth[rowStart + size_t(i)] : 0.0f;
        }
    }

    const size_t t = size_t(ty) * size_t(plan.tilesX) + size_t(tx);
    const uint64_t listEnd = plan.tileOffsets[t + 1];
    const int32_t lastColumn = columns - 1;
    const uint32_t bandRows = ((uint32_t(1) << (rowEnd - y0)) - 1) & ~((uint32_t(1) << (rowBegin - y0)) - 1);
    // Invariant: every pixel of the tile holds its own colour with the sources before `entry`
    // laid over it in list order, less only those whose weight there is certainly zero. A
    // source touches each pixel at most once, so its rows may go in any order, two at a time.
    for (uint64_t entry = plan.tileOffsets[t]; entry < listEnd; ++entry) {
        const Source& src = plan.sources[size_t(plan.tileSources[entry])];
        const TrailAxis axis = trailAxisOf(src);
        const SourceReach reach(axis, alongLimited);
        SourceLanes s{axis.ux, axis.uy, axis.half, src.depth, Float4{}, x0 - src.x, y0 - src.y};
        int32_t first[kTileSize], last[kTileSize];
        uint32_t rows = reachedColumns(reach, s, lastColumn, first, last) & bandRows;
        if (rows == 0) continue;
        s.colour = walk.colours[size_t(src.y) * size_t(walk.width) + size_t(src.x)];
        s.colour.w = clampUnit(s.colour.w);
        bool pending = false; // runs.row[0] holds a run of four waiting for a partner
        LaneRuns runs{};
        do {
            const int32_t row = __builtin_ctz(rows);
            rows &= rows - 1;
            const int32_t c0 = first[row], c1 = last[row];
            if (c1 - c0 < 4) {
                // A steep trail crosses a row in at most three pixels: two rows share the lanes.
                const int32_t c = std::min(c0, kTileSize - 4);
                if (!pending) {
                    runs.row[0] = row;
                    runs.column[0] = c;
                    pending = true;
                } else {
                    runs.row[1] = row;
                    runs.column[1] = c;
                    pending = false;
                    compositeEight<Curve, Depth>(tile, runs, s, p);
                }
            } else if (c1 - c0 < kLanes) {
                const int32_t c = std::min(c0, kTileSize - kLanes);
                compositeEight<Curve, Depth>(tile, LaneRuns{{row, row}, {c, c + 4}}, s, p);
            } else {
                compositeEight<Curve, Depth>(tile, LaneRuns{{row, row}, {0, 4}}, s, p);
                compositeEight<Curve, Depth>(tile, LaneRuns{{row, row}, {kLanes, kLanes + 4}}, s, p);
            }
        } while (rows != 0);
        if (pending) {
            runs.row[1] = kScratchRow;
            runs.column[1] = 0;
            compositeEight<Curve, Depth>(tile, runs, s, p);
        }
    }

    for (int32_t y = rowBegin; y < rowEnd; ++y) {
        Float4* out = walk.out + size_t(y) * size_t(walk.width) + size_t(x0);
        for (int32_t i = 0; i < columns; ++i) {
            const float* acc = &tile.acc[y - y0][0][i];
            out[i] = Float4{acc[0], acc[kTileSize], acc[2 * kTileSize], acc[3 * kTileSize]};
        }
    }
}

template <int32_t Curve, bool Depth>
VELMORA_INLINE void walkRows(const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    const Params p{clampUnit(walk.settings.smearStrength), walk.settings.depthTolerance,
                   smearFalloff<HostArithmetic>(Curve, 1.0f)};
    // Where the falloff has reached zero at the trail's ends, nothing lies beyond them.
    const bool alongLimited = p.endFalloff == 0.0f;
    // Zeroed once so that the scratch row only ever holds finite numbers.
    TileState tile{};
    for (int32_t ty = firstRow / kTileSize; ty * kTileSize < endRow; ++ty) {
        const int32_t rowBegin = std::max(ty * kTileSize, firstRow);
        const int32_t rowEnd = std::min(ty * kTileSize + kTileSize, endRow);
        for (int32_t tx = 0; tx < walk.plan->tilesX; ++tx) {
            walkTile<Curve, Depth>(walk, p, alongLimited, tile, tx, ty, rowBegin, rowEnd);
        }
    }
}

template <bool Depth>
VELMORA_INLINE void walkRowsForCurve(const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    switch (walk.settings.smearCurve) {
    case kCurveQuadratic: return walkRows<kCurveQuadratic, Depth>(walk, firstRow, endRow);
    case kCurveCubic: return walkRows<kCurveCubic, Depth>(walk, firstRow, endRow);
    case kCurveExponential: return walkRows<kCurveExponential, Depth>(walk, firstRow, endRow);
    default: return walkRows<kCurveLinear, Depth>(walk, firstRow, endRow);
    }
}

VELMORA_INLINE void walkRowsForSettings(const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    if (walk.settings.depthEnabled) {
        walkRowsForCurve<true>(walk, firstRow, endRow);
    } else {
        walkRowsForCurve<false>(walk, firstRow, endRow);
    }
}

// The same source compiled three times; the processor picks at run time. No fused multiply-add
// in any: the targets add vector width only, and contraction is off everywhere. With AVX-512 the
// exponential's eight doubles fit one register.
#define VELMORA_AVX512 "avx512f,avx512vl,avx512bw,avx512dq"

__attribute__((target(VELMORA_AVX512))) void walkRowsAvx512(const TileWalk& walk, int32_t firstRow,
                                                            int32_t endRow) {
    walkRowsForSettings(walk, firstRow, endRow);
}

__attribute__((target("avx2"))) void walkRowsAvx2(const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    walkRowsForSettings(walk, firstRow, endRow);
}

void walkRowsSse2(const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    walkRowsForSettings(walk, firstRow, endRow);
}

} // namespace

bool tileWalkApplies(const CompositeSettings& settings, int32_t width, int32_t height) {
    constexpr int32_t kExactOffsets = int32_t(1) << 24;
    if (std::isnan(settings.smearStrength)) return false;
    if (settings.depthEnabled && std::isnan(settings.depthTolerance)) return false;
    return width <= kExactOffsets && height <= kExactOffsets;
}

TileWalkIsa widestTileWalkIsa() {
    // __builtin_cpu_supports also asks whether the system saves the wider registers.
    static const TileWalkIsa isa = [] {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")) {
            return TileWalkIsa::kAvx512;
        }
        return __builtin_cpu_supports("avx2") ? TileWalkIsa::kAvx2 : TileWalkIsa::kSse2;
    }();
    return isa;
}

void walkTileRowsWith(TileWalkIsa isa, const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    switch (isa) {
    case TileWalkIsa::kAvx512: return walkRowsAvx512(walk, firstRow, endRow);
    case TileWalkIsa::kAvx2: return walkRowsAvx2(walk, firstRow, endRow);
    default: return walkRowsSse2(walk, firstRow, endRow);
    }
}

void walkTileRows(const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    walkTileRowsWith(widestTileWalkIsa(), walk, firstRow, endRow);
}

int32_t renderSmearByTileWalk(const velmora::RenderSettings& settings, const Float4* sourceCopy, const float* vectorX,
                              const float* vectorY, const float* adjustedDepth, int32_t width, int32_t height,
                              Float4* outputBuffer) {
    constexpr int32_t kStripRows = 128;
    const int32_t outputWidth = width, outputHeight = height;
    // Plane indices are 32-bit signed in the plan and on the device: 2^31 pixels or more is not a frame.
    if (sourceCopy == nullptr || width <= 0 || height <= 0 || outputBuffer == nullptr ||
        outputWidth != width || outputHeight != height || int64_t(width) * height >= (int64_t(1) << 31)) {
        return 2;
    }
    const size_t pixels = size_t(width) * size_t(height);

    // The caller's planes are read only here; everything after works on copies.
    const FreshArray<Float4> source(sourceCopy, sourceCopy + pixels);
    // One missing component leaves both at zero: half a vector is no vector.
    const bool moving = vectorX != nullptr && vectorY != nullptr;
    FreshArray<float> planeX = moving ? FreshArray<float>(vectorX, vectorX + pixels) : FreshArray<float>(pixels);
    FreshArray<float> planeY = moving ? FreshArray<float>(vectorY, vectorY + pixels) : FreshArray<float>(pixels);
    FreshArray<float> depth;
    if (adjustedDepth != nullptr) depth.assign(adjustedDepth, adjustedDepth + pixels);
    const bool depthEnabled = settings.depthConnected && adjustedDepth != nullptr;

    FreshArray<Float4> result; // the strips write every pixel
    try {
        const SmearPlan plan =
            buildSmearPlan(width, height, planeX.data(), planeY.data(), depthEnabled ? depth.data() : nullptr,
                           depthEnabled, settings.depthBuckets, settings.displacementScale());
        // The plan now holds all the motion and depth the rows need; the copies need not share
        // the peak with the result image.
        planeX = FreshArray<float>();
        planeY = FreshArray<float>();
        depth = FreshArray<float>();
        result.resize(pixels);

        CompositeSettings composite = settings.composite;
        composite.depthEnabled = depthEnabled;
        const Float4* colours = source.data();
        Float4* out = result.data();
        const TileWalk walk{width, height, colours, &plan, composite, out};
        const bool culled = tileWalkApplies(composite, width, height);
        const auto colourAt = [colours, width](int32_t sx, int32_t sy) {
            return colours[size_t(sy) * size_t(width) + size_t(sx)];
        };
        for (int32_t stripStart = 0; stripStart < height; stripStart += kStripRows) {
            const int32_t stripRows = std::min(kStripRows, height - stripStart);
            velmora::runRows(stripRows, [&, stripStart](int32_t first, int32_t end) {
                // The plan is read-only here and each band writes only its own rows of `out`.
                if (culled) {
                    walkTileRows(walk, stripStart + first, stripStart + end);
                    return;
                }
                // Settings the culled walk cannot reproduce (NaN strength or tolerance) take
                // every listed source, as the rule itself does.
                for (int32_t y = stripStart + first; y < stripStart + end; ++y) {
                    const size_t rowStart = size_t(y) * size_t(width);
                    const size_t tileRow = size_t(y / kTileSize) * size_t(plan.tilesX);
                    for (int32_t x = 0; x < width; ++x) {
                        const size_t tile = tileRow + size_t(x / kTileSize);
                        out[rowStart + size_t(x)] = compositeSmearPixel<HostArithmetic>(
                            x, y, plan.pixelDepth[rowStart + size_t(x)], colours[rowStart + size_t(x)], colourAt,
                            plan.sources.data(), plan.tileSources.data(), plan.tileOffsets[tile],
                            plan.tileOffsets[tile + 1], composite);
                    }
                }
            });
        }
    } catch (const std::bad_alloc&) {
        return 3;
    }

    std::copy(result.begin(), result.end(), outputBuffer);
    return 0;
}

} // namespace ovn_smear

#include "smear/tile_walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "smear/source_reach.h"

namespace ovn_smear {
namespace {

// Eight lanes: one AVX2 register, or two SSE2 registers on processors without AVX2.
constexpr int32_t kLanes = 8;
using Floats = float __attribute__((vector_size(32)));
using Ints = int32_t __attribute__((vector_size(32)));

#define VELMORA_INLINE inline __attribute__((always_inline))

// One tile's accumulators, channel-major so a row's eight pixels load as one vector.
struct TileState {
    alignas(32) float acc[kTileSize][4][kTileSize];
    alignas(32) float ownDepth[kTileSize][kTileSize];
};

// Everything about one source on one row that does not depend on the column.
struct RowSource {
    float ux, uy, half, uyey, uxey, depth;
    Float4 colour; // colour.w already clamped: the coverage factor
    int32_t sx, selfX; // selfX is the source's column on its own row, else a column never reached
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

VELMORA_INLINE bool anyLane(const HalfInts& m) { return _mm_movemask_ps(__m128(m)) != 0; }

using Doubles = double __attribute__((vector_size(32)));
using Longs = int64_t __attribute__((vector_size(32)));
using Bits64 = uint64_t __attribute__((vector_size(32)));
// e^x for x in [-5, 0] in double, within 1e-11 relative (0.0002 units in the last place of a
// float): reduction by ln 2 to |r| <= 0.35 (the high part of ln 2 has trailing zeros, so
// n * ln2Hi is exact), then Taylor to degree 9, whose remainder is below 7e-12.
VELMORA_INLINE void expDoubles(Doubles& y, const Doubles& x) {
    const double shifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    const Doubles n = (x * 1.4426950408889634 + shifter) - shifter;
    const Doubles r = (x - n * 6.93147180369123816490e-01) - n * 1.90821492927058770002e-10;
    Doubles p = r * (1.0 / 362880.0) + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // 2^n from n's bits in the shifted sum: its low bits are n in two's complement.
    const Bits64 scale = ((Bits64)(n + shifter) << 52) + uint64_t(0x3ff0000000000000);
    y = p * (Doubles)scale;
}

// The library's expf(x) for four x in [-5, 0], and which lanes it is certain for. The library's
// expf is within 0.502 units in the last place: it rounds e^x correctly except within 0.002
// units of a rounding boundary. Where the double value lies more than 0.01 units from one,
// rounding it to float gives the library's result; other lanes are marked for a scalar call.
VELMORA_INLINE void libraryExpHalf(HalfFloats& e, HalfInts& certain, const HalfFloats& x) {
    Doubles y;
    expDoubles(y, __builtin_convertvector(x, Doubles));
    e = __builtin_convertvector(y, HalfFloats);
    Doubles off = y - __builtin_convertvector(e, Doubles);
    Bits64 offBits = (Bits64)off & uint64_t(0x7fffffffffffffff);
    off = (Doubles)offBits;
    // The spacing of floats at e, taken below e where e is a power of two (the smaller side).
    const HalfInts bits = (HalfInts)e;
    const HalfFloats power = (HalfFloats)(bits & 0x7f800000);
    HalfFloats spacing = power * 0x1p-23f;
    spacing = (bits & 0x007fffff) == 0 ? spacing * 0.5f : spacing;
    const Doubles limit = __builtin_convertvector(spacing, Doubles) * 0.49;
    const Longs close = off < limit;
    certain = __builtin_convertvector(close, HalfInts);
}

// smearFalloff's exponential curve for eight t, bit for bit; `needed` marks the lanes whose value
// matters, the others may get any finite value.
VELMORA_INLINE void exponentialLanes(Floats& f, const Floats& t, const Ints& needed) {
    const Floats x = -5.0f * t;
    HalfFloats xs[2], es[2] = {};
    HalfInts certain[2], wanted[2];
    std::memcpy(xs, &x, sizeof x);
    std::memcpy(wanted, &needed, sizeof wanted);
    // A trail crossing a row often covers only one half of the eight pixels.
    for (int32_t h = 0; h < 2; ++h) {
        certain[h] = HalfInts{} - 1;
        if (anyLane(wanted[h])) libraryExpHalf(es[h], certain[h], xs[h]);
    }
    Floats e;
    Ints sure;
    std::memcpy(&e, es, sizeof e);
    std::memcpy(&sure, certain, sizeof sure);
    f = (e - 0.006737947f) / 0.99326205f;
    clampUnitLanes(f);
    const Ints unsure = needed & ~sure;
    if (!anyLane(unsure)) return;
    for (int32_t i = 0; i < kLanes; ++i) {
        if (unsure[i]) f[i] = smearFalloff<HostArithmetic>(kCurveExponential, t[i]);
    }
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

// compositeSmearPixel's loop body for one source over eight pixels of a row, products formed
// in the same order so every lane rounds as the scalar rule does.
template <int32_t Curve, bool Depth>
VELMORA_INLINE void compositeEight(TileState& tile, int32_t row, int32_t lane0, int32_t x0, const RowSource& s,
                                   const Params& p) {
    const Ints laneIndex = {0, 1, 2, 3, 4, 5, 6, 7};
    const Ints x = laneIndex + x0;
    const Floats ex = __builtin_convertvector(x - s.sx, Floats);
    Floats c = s.uy * ex - s.uxey;
    absolute(c);
    // A lane a pixel or more off the axis gets weight 0 exactly; the reach is only conservative,
    // so whole spans of such lanes are common and skip the division and the falloff.
    const Ints across = c < 1.0f;
    if (!anyLane(across)) return;
    Floats a = s.uyey + s.ux * ex;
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
        load(own, &tile.ownDepth[row][lane0]);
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
    const Ints live = ~(w <= 1e-7f) & (x != s.selfX) & ~(k <= 0.0f);
    if (!anyLane(live)) return;
    const Floats keep = 1.0f - k;
    float* acc = &tile.acc[row][0][lane0];
    Floats r, g, b, alpha;
    load(r, acc);
    load(g, acc + kTileSize);
    load(b, acc + 2 * kTileSize);
    load(alpha, acc + 3 * kTileSize);
    r = live ? w * s.colour.x + keep * r : r;
    g = live ? w * s.colour.y + keep * g : g;
    b = live ? w * s.colour.z + keep * b : b;
    alpha = live ? keep * alpha + k : alpha;
    store(acc, r);
    store(acc + kTileSize, g);
    store(acc + 2 * kTileSize, b);
    store(acc + 3 * kTileSize, alpha);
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
            tile.ownDepth[y - y0][i] = inside ? plan.pixelDepth[rowStart + size_t(i)] : 0.0f;
        }
    }

    const size_t t = size_t(ty) * size_t(plan.tilesX) + size_t(tx);
    const uint64_t listEnd = plan.tileOffsets[t + 1];
    const int32_t lastColumn = x0 + columns - 1;
    // Invariant: every pixel of the tile holds its own colour with the sources before `entry`
    // laid over it in list order, less only those whose weight there is certainly zero.
    for (uint64_t entry = plan.tileOffsets[t]; entry < listEnd; ++entry) {
        const Source& src = plan.sources[size_t(plan.tileSources[entry])];
        const TrailAxis axis = trailAxisOf(src);
        const SourceReach reach(src, axis, alongLimited);
        int32_t first = std::max(reach.firstRow(), rowBegin);
        int32_t last = std::min(reach.lastRow(), rowEnd - 1);
        reach.narrowRowsToColumns(x0, lastColumn, first, last);
        if (first > last) continue;
        Float4 colour = walk.colours[size_t(src.y) * size_t(walk.width) + size_t(src.x)];
        colour.w = clampUnit(colour.w);
        RowSource s{axis.ux, axis.uy, axis.half, 0.0f, 0.0f, src.depth, colour, src.x, INT32_MIN};
        for (int32_t y = first; y <= last; ++y) {
            int32_t c0, c1;
            reach.columns(y, c0, c1);
            c0 = std::max(c0, x0);
            c1 = std::min(c1, lastColumn);
            if (c0 > c1) continue;
            const float ey = float(y - src.y);
            s.uyey = axis.uy * ey;
            s.uxey = axis.ux * ey;
            s.selfX = y == src.y ? src.x : INT32_MIN;
            for (int32_t lane0 = (c0 - x0) / kLanes * kLanes; lane0 <= c1 - x0; lane0 += kLanes) {
                compositeEight<Curve, Depth>(tile, y - y0, lane0, x0 + lane0, s, p);
            }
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
    TileState tile;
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

// The same source compiled twice; the processor picks at run time. No fused multiply-add in
// either: the target adds AVX2 only, and contraction is off everywhere.
__attribute__((target("avx2"))) void walkRowsAvx2(const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    walkRowsForSettings(walk, firstRow, endRow);
}

void walkRowsSse2(const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    walkRowsForSettings(walk, firstRow, endRow);
}

VELMORA_INLINE void exponentialFalloffsOf(const float* t, float* f, size_t n) {
    for (size_t i = 0; i + kLanes <= n; i += kLanes) {
        Floats tv, fv;
        load(tv, t + i);
        const Ints all = Ints{} - 1;
        exponentialLanes(fv, tv, all);
        store(f + i, fv);
    }
}

__attribute__((target("avx2"))) void exponentialFalloffsAvx2(const float* t, float* f, size_t n) {
    exponentialFalloffsOf(t, f, n);
}

void exponentialFalloffsSse2(const float* t, float* f, size_t n) { exponentialFalloffsOf(t, f, n); }

} // namespace

bool tileWalkApplies(const CompositeSettings& settings, int32_t width, int32_t height) {
    constexpr int32_t kExactOffsets = int32_t(1) << 24;
    if (std::isnan(settings.smearStrength)) return false;
    if (settings.depthEnabled && std::isnan(settings.depthTolerance)) return false;
    return width <= kExactOffsets && height <= kExactOffsets;
}

TileWalkIsa widestTileWalkIsa() {
    static const TileWalkIsa isa = __builtin_cpu_supports("avx2") ? TileWalkIsa::kAvx2 : TileWalkIsa::kSse2;
    return isa;
}

void walkTileRowsWith(TileWalkIsa isa, const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    if (isa == TileWalkIsa::kAvx2) {
        walkRowsAvx2(walk, firstRow, endRow);
    } else {
        walkRowsSse2(walk, firstRow, endRow);
    }
}

void exponentialFalloffs(TileWalkIsa isa, const float* t, float* f, size_t n) {
    if (isa == TileWalkIsa::kAvx2) {
        exponentialFalloffsAvx2(t, f, n);
    } else {
        exponentialFalloffsSse2(t, f, n);
    }
}

void walkTileRows(const TileWalk& walk, int32_t firstRow, int32_t endRow) {
    walkTileRowsWith(widestTileWalkIsa(), walk, firstRow, endRow);
}

} // namespace ovn_smear

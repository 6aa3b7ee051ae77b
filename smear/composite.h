#pragma once
// The per-pixel compositing rule, shared by the CPU renderer and the GPU kernel. Plain data only:
// no containers, exceptions or allocation, so nvcc can compile it for the device.
#include <cmath>
#include <cstdint>

#include "core/host_arithmetic.h"
#include "core/host_device.h"
#include "core/render_settings.h"
#include "smear/source.h"

namespace ovn_smear {

enum SmearCurve : int32_t {
    kCurveLinear = 1,
    kCurveQuadratic = 2,
    kCurveCubic = 3,
    kCurveExponential = 4,
};

using velmora::CompositeSettings;
using velmora::HostArithmetic;

// Plain comparisons: NaN passes through, as it does with the reference arithmetic.
VELMORA_HD inline float clampUnit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// What the rule needs of its value type beyond arithmetic. The rule runs on one float here (the
// scalar reference and the device); the CPU's lanes specialise this for their vectors, whose
// comparisons give masks rather than bools.
template <class V>
struct Lanes;

template <>
struct Lanes<float> {
    using Mask = bool;
    static constexpr bool kEarlyOut = true; // stop as soon as nothing is left to change
    VELMORA_HD static float splat(float v) { return v; }
    VELMORA_HD static float abs(float v) { return fabsf(v); }
    VELMORA_HD static bool any(bool m) { return m; }
    VELMORA_HD static bool both(bool a, bool b) { return a && b; }
    VELMORA_HD static bool andNot(bool a, bool b) { return a && !b; }
    VELMORA_HD static float select(bool m, float a, float b) { return m ? a : b; }
    VELMORA_HD static float clampUnit(float v) { return ovn_smear::clampUnit(v); }
};

template <class V>
VELMORA_HD VELMORA_INLINE V clampUnitOf(const V& v) {
    return Lanes<V>::clampUnit(v);
}

// Falloff along a trail; t in [0, 1] is the distance from the source in half trail lengths.
template <class Arithmetic, class V>
VELMORA_HD VELMORA_INLINE V smearFalloff(int32_t curve, const V& t) {
    const V u = 1.0f - t;
    switch (curve) {
    case kCurveQuadratic: return u * u;
    case kCurveCubic: return u * u * u;
    case kCurveExponential: {
        // Shifted and scaled by e^-5 so the curve runs from exactly 1 to exactly 0.
        const V f = (Arithmetic::exp(-5.0f * t) - 0.006737947f) / 0.99326205f;
        if constexpr (Arithmetic::kExpStaysInFalloff) return f;
        return clampUnitOf<V>(f);
    }
    default: return u;
    }
}

// One source as the rule reads it, whatever the pixel. Rounded as the rule always rounded them.
struct TrailTerms {
    int32_t x, y;   // the source pixel
    float ux, uy;   // unit direction, dx / length and dy / length
    float half;     // length * 0.5
    float depth;
};

VELMORA_HD inline TrailTerms trailTermsOf(const Source& s) {
    return TrailTerms{s.x, s.y, s.dx / s.length, s.dy / s.length, s.length * 0.5f, s.depth};
}

// The frame-wide inputs of the rule, strength already clamped.
struct RuleSettings {
    bool depthEnabled;
    float strength;
    int32_t curve;
    float tolerance;
};

VELMORA_HD inline RuleSettings ruleSettingsOf(const CompositeSettings& s) {
    return RuleSettings{s.depthEnabled, clampUnit(s.smearStrength), s.smearCurve, s.depthTolerance};
}

// A pixel's colour (premultiplied) and alpha while trails are laid over it.
template <class V>
struct Accumulator {
    V r, g, b, a;
};

// How far the pixels at offsets (ex, ey) from a source lie across its trail's axis. Terms has the
// axis (ux, uy, half): a TrailTerms, or lanes of them, each lane its own source's.
template <class V, class Terms>
VELMORA_HD VELMORA_INLINE V acrossOf(const V& ex, const V& ey, const Terms& s) {
    return Lanes<V>::abs(s.uy * ex - s.ux * ey);
}

// The rule is split in two, and every way the CPU engine lays a trail rests on the split: the
// trail's weight at an offset (trailWeight) depends only on the offset, the trail's axis and the
// settings, never on the pixel; laying it (layWeight) takes that weight through the depth test and
// over the pixel. So a weight worked out once for an offset, in the same lanes and arithmetic,
// serves every source of the same displacement at that offset, bit for bit; and since each source
// changes each pixel at most once, a source's pixels may be laid in any order and any grouping as
// long as, per pixel, sources go in list order. Where the rule gives a weight of exactly zero
// (offsets outside the trail's reach, pixels it hides wholly) leaving the pixel out is the same.

// How far along the trail the pixels at offsets (ex, ey) lie, in half lengths up to 1: the
// falloff's t.
template <class Arithmetic, class V, class Terms>
VELMORA_HD VELMORA_INLINE V alongOf(const V& ex, const V& ey, const Terms& s) {
    const V a = Lanes<V>::abs(Arithmetic::along(s.ux, ex, s.uy, ey));
    return clampUnitOf<V>(a / s.half);
}

// The weight of a pixel c across the axis where the falloff is f.
template <class V>
VELMORA_HD VELMORA_INLINE V acrossAndFalloffWeight(const V& c, const V& f, const RuleSettings& p) {
    return clampUnitOf<V>(1.0f - c) * f * p.strength;
}

// The trail's weight there before the depth test, c being acrossOf(ex, ey).
template <class Arithmetic, class V, class Terms>
VELMORA_HD VELMORA_INLINE V trailWeight(const V& c, const V& ex, const V& ey, const Terms& s, const RuleSettings& p) {
    return acrossAndFalloffWeight(c, smearFalloff<Arithmetic>(p.curve, alongOf<Arithmetic>(ex, ey, s)), p);
}

// The rest of the rule, given the trail's weight w over the pixels whose own depth is ownDepth:
// the depth test, then the trail's colour over the accumulator where the weight is still felt.
template <class Arithmetic, class V, class ColourAt>
VELMORA_HD VELMORA_INLINE void layWeight(Accumulator<V>& acc, V w, const V& ownDepth,
                                         typename Lanes<V>::Mask live, const TrailTerms& s,
                                         const ColourAt& colourAt, const RuleSettings& p) {
    using L = Lanes<V>;
    const V zero = L::splat(0.0f);
    if (p.depthEnabled) {
        const V d = ownDepth - s.depth;
        // Only a source farther than the pixel is hidden, softly within the tolerance.
        const typename L::Mask nearer = d > zero;
        if (!L::kEarlyOut || L::any(nearer)) {
            if (p.tolerance <= 0.0f) {
                w = L::select(nearer, zero, w);
            } else {
                const V h = clampUnitOf<V>(d / p.tolerance);
                w = L::select(nearer, w * (1.0f - h * h * (3.0f - 2.0f * h)), w);
            }
        }
    }
    live = L::andNot(live, w <= L::splat(1e-7f));
    if (L::kEarlyOut && !L::any(live)) return;

    const auto colour = colourAt(s.x, s.y);
    const V k = clampUnit(colour.w) * w;
    live = L::andNot(live, k <= zero);
    if (L::kEarlyOut && !L::any(live)) return;
    acc.r = L::select(live, Arithmetic::over(w, colour.x, k, acc.r), acc.r);
    acc.g = L::select(live, Arithmetic::over(w, colour.y, k, acc.g), acc.g);
    acc.b = L::select(live, Arithmetic::over(w, colour.z, k, acc.b), acc.b);
    acc.a = L::select(live, Arithmetic::overAlpha(acc.a, k), acc.a);
}

// The rule for one source over the pixels at offsets (ex, ey) from it, whose own depth is
// ownDepth; only lanes in `live` may change. colourAt(sx, sy) gives a source pixel's colour.
// Exact (strength and tolerance are not NaN, so a weight the trail does not reach is exactly
// zero) passes over lanes a pixel or more off the trail's axis before the falloff.
template <class Arithmetic, bool Exact, class V, class ColourAt>
VELMORA_HD VELMORA_INLINE void laySource(Accumulator<V>& acc, const V& ex, const V& ey, const V& ownDepth,
                                         typename Lanes<V>::Mask live, const TrailTerms& s, const ColourAt& colourAt,
                                         const RuleSettings& p) {
    using L = Lanes<V>;
    const V zero = L::splat(0.0f);
    // A pixel never receives its own trail.
    live = L::andNot(live, L::both(ex == zero, ey == zero));
    if (L::kEarlyOut && !L::any(live)) return;
    const V c = acrossOf(ex, ey, s);
    if (Exact) {
        live = L::both(live, c < L::splat(1.0f));
        if (L::kEarlyOut && !L::any(live)) return;
    }
    layWeight<Arithmetic>(acc, trailWeight<Arithmetic>(c, ex, ey, s, p), ownDepth, live, s, colourAt, p);
}

// Composites the trails of sources[tileSources[begin .. end)] over the pixel (x, y), whose own
// colour is `own` and depth `ownDepth`. colourAt(sx, sy) gives the colour of a source pixel.
// Pixel has x, y, z (colour, premultiplied) and w (alpha).
template <class Arithmetic, class Pixel, class ColourAt>
VELMORA_HD inline Pixel compositeSmearPixel(int32_t x, int32_t y, float ownDepth, Pixel own,
                                            const ColourAt& colourAt, const Source* sources,
                                            const int32_t* tileSources, uint64_t begin, uint64_t end,
                                            const CompositeSettings& s) {
    Accumulator<float> acc{own.x, own.y, own.z, own.w};
    const RuleSettings p = ruleSettingsOf(s);
    // The list is in compositing order (far buckets first, raster order within a bucket), so
    // each accepted trail goes over everything before it.
    for (uint64_t entry = begin; entry < end; ++entry) {
        const TrailTerms terms = trailTermsOf(sources[tileSources[entry]]);
        laySource<Arithmetic, false>(acc, float(x - terms.x), float(y - terms.y), ownDepth, true, terms, colourAt, p);
    }
    Pixel out = own;
    out.x = acc.r;
    out.y = acc.g;
    out.z = acc.b;
    out.w = acc.a;
    return out;
}

} // namespace ovn_smear

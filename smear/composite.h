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

// Falloff along a trail; t in [0, 1] is the distance from the source in half trail lengths.
template <class Arithmetic>
VELMORA_HD inline float smearFalloff(int32_t curve, float t) {
    const float u = 1.0f - t;
    switch (curve) {
    case kCurveQuadratic: return u * u;
    case kCurveCubic: return u * u * u;
    case kCurveExponential:
        // Shifted and scaled by e^-5 so the curve runs from exactly 1 to exactly 0.
        return clampUnit((Arithmetic::exp(-5.0f * t) - 0.006737947f) / 0.99326205f);
    default: return u;
    }
}

// Composites the trails of sources[tileSources[begin .. end)] over the pixel (x, y), whose own
// colour is `own` and depth `ownDepth`. colourAt(sx, sy) gives the colour of a source pixel.
// Pixel has x, y, z (colour, premultiplied) and w (alpha).
template <class Arithmetic, class Pixel, class ColourAt>
VELMORA_HD inline Pixel compositeSmearPixel(int32_t x, int32_t y, float ownDepth, Pixel own,
                                            const ColourAt& colourAt, const Source* sources,
                                            const int32_t* tileSources, uint64_t begin, uint64_t end,
                                            const CompositeSettings& s) {
    Pixel acc = own;
    const float strength = clampUnit(s.smearStrength);
    // The list is in compositing order (far buckets first, raster order within a bucket), so
    // each accepted trail goes over everything before it.
    for (uint64_t entry = begin; entry < end; ++entry) {
        const Source& src = sources[tileSources[entry]];
        if (src.x == x && src.y == y) continue;

        const float ux = src.dx / src.length;
        const float uy = src.dy / src.length;
        const float ex = float(x - src.x);
        const float ey = float(y - src.y);
        const float a = fabsf(Arithmetic::along(ux, ex, uy, ey));
        const float c = fabsf(uy * ex - ux * ey);

        const float t = clampUnit(a / (src.length * 0.5f));
        const float f = smearFalloff<Arithmetic>(s.smearCurve, t);
        float w = clampUnit(1.0f - c) * f * strength;

        if (s.depthEnabled) {
            const float d = ownDepth - src.depth;
            // Only a source farther than the pixel is held back, softly within the tolerance.
            if (d > 0.0f) {
                if (s.depthTolerance <= 0.0f) {
                    w = 0.0f;
                } else {
                    const float h = clampUnit(d / s.depthTolerance);
                    w = w * (1.0f - h * h * (3.0f - 2.0f * h));
                }
            }
        }
        if (w <= 1e-7f) continue;

        const Pixel colour = colourAt(src.x, src.y);
        const float k = clampUnit(colour.w) * w;
        if (k <= 0.0f) continue;
        acc.x = Arithmetic::over(w, colour.x, k, acc.x);
        acc.y = Arithmetic::over(w, colour.y, k, acc.y);
        acc.z = Arithmetic::over(w, colour.z, k, acc.z);
        acc.w = Arithmetic::overAlpha(acc.w, k);
    }
    return acc;
}

} // namespace ovn_smear

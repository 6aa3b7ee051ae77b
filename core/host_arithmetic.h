#pragma once
// How the host rounds the shared per-pixel rules: every product rounded on its own, glibc's
// expf (computed as glibc does where the C library is another). The device passes its own policy
// (fused multiply-adds, the fast exponential) to the same rules instead of copying them.
#include <algorithm>
#include <cmath>

#include "core/glibc_expf.h"

namespace velmora {

struct HostArithmetic {
    // Compositing.
    static float along(float ux, float ex, float uy, float ey) { return uy * ey + ux * ex; }
    static float over(float w, float s, float k, float acc) { return w * s + (1.0f - k) * acc; }
    static float overAlpha(float alpha, float k) { return (1.0f - k) * alpha + k; }
#if defined(__GLIBC__)
    static float exp(float v) { return std::exp(v); }
#else
    static float exp(float v) { return glibcExpf(v); }
#endif
    // Whether exp(-5 t) for t in [0, 1] leaves the exponential falloff within [0, 1] unclamped.
    static constexpr bool kExpStaysInFalloff = false;

    // Decoding.
    // [0, 1] around 0.5 to [-1, 1], and the same pointing the other way.
    static float centred(float v) { return 2.0f * (v - 0.5f); }
    static float centredFlipped(float v) { return 2.0f * (0.5f - v); }
    static float luminance(float r, float g, float b) { return (g * 0.7152f + r * 0.2126f) + b * 0.0722f; }
    // Unit span for equal depth points: depth becomes the plain difference from black.
    static float unitSpan(float) { return 1.0f; }
    // NaN stays NaN.
    static float clampDepth(float d) { return d < 0.0f ? 0.0f : std::min(d, 1.0f); }
};

} // namespace velmora

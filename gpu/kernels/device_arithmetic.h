#pragma once
#include "gpu/cuda_api.h"

namespace velmora {

// How the device rounds the shared per-pixel rules: fused multiply-adds and the fast exponential.
// Kernels are built without automatic contraction, so these are the only fused operations.
struct DeviceArithmetic {
    // Compositing.
    __device__ static float along(float ux, float ex, float uy, float ey) { return fmaf(ux, ex, uy * ey); }
    __device__ static float over(float w, float s, float k, float acc) { return fmaf(w, s, acc * (1.0f - k)); }
    __device__ static float overAlpha(float alpha, float k) { return fmaf(alpha, 1.0f - k, k); }
    __device__ static float exp(float v) { return __expf(v); }
    static constexpr bool kExpStaysInFalloff = false; // the fast exponential may stray past e^-5

    // Decoding.
    __device__ static float centred(float v) { return fmaf(2.0f, v, -1.0f); }
    __device__ static float centredFlipped(float v) { return -fmaf(2.0f, v, -1.0f); }
    __device__ static float luminance(float r, float g, float b) { return fmaf(b, 0.0722f, fmaf(r, 0.2126f, g * 0.7152f)); }
    // The span the device has always used for equal points: black + 1 less black, as rounded.
    __device__ static float unitSpan(float black) { return (black + 1.0f) - black; }
    // fminf first, so NaN becomes 1.
    __device__ static float clampDepth(float d) { return fmaxf(0.0f, fminf(1.0f, d)); }
};

__device__ inline int32_t clampIndex(int32_t v, int32_t last) { return v < 0 ? 0 : (v > last ? last : v); }

// Element of a pitched image for a grid pixel shifted by the image offset and clamped to its edges.
// 64-bit so a large frame cannot wrap the index.
__device__ inline size_t clampedElement(int32_t x, int32_t y, int32_t offsetX, int32_t offsetY, int32_t imageWidth,
                                        int32_t imageHeight, int32_t pitch) {
    const int32_t column = clampIndex(x + offsetX, imageWidth - 1);
    const int32_t row = clampIndex(y + offsetY, imageHeight - 1);
    return size_t(row) * size_t(pitch) + size_t(column);
}

} // namespace velmora

#pragma once
#include "gpu/cuda_api.h"

namespace velmora {

// How the device rounds the per-pixel rule: fused multiply-adds and the fast exponential.
// Kernels are built without automatic contraction, so these are the only fused operations.
struct DeviceArithmetic {
    __device__ static float along(float ux, float ex, float uy, float ey) { return fmaf(ux, ex, uy * ey); }
    __device__ static float over(float w, float s, float k, float acc) { return fmaf(w, s, acc * (1.0f - k)); }
    __device__ static float overAlpha(float alpha, float k) { return fmaf(alpha, 1.0f - k, k); }
    __device__ static float exp(float v) { return __expf(v); }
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

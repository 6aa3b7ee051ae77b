#include "gpu/kernels/device_arithmetic.h"
#include "gpu/kernels/kernels.h"

namespace velmora {

__global__ void ReadDepthKernel(const float4* depthImage, float* adjustedDepth, int32_t depthPitch, int32_t width,
                                int32_t height, int32_t depthWidth, int32_t depthHeight, int32_t depthOffsetX,
                                int32_t depthOffsetY, float depthBlack, float depthWhite, int32_t invertDepth,
                                int32_t depthChannel) {
    const int32_t x = int32_t(blockIdx.x * blockDim.x + threadIdx.x);
    const int32_t y = int32_t(blockIdx.y * blockDim.y + threadIdx.y);
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    const float4 p =
        depthImage[clampedElement(x, y, depthOffsetX, depthOffsetY, depthWidth, depthHeight, depthPitch)];
    // Device pixels are B, G, R, A.
    float v;
    switch (depthChannel) {
    case 1: v = p.z; break;
    case 2: v = p.y; break;
    case 3: v = p.x; break;
    case 4: v = p.w; break;
    default: v = fmaf(p.x, 0.0722f, fmaf(p.z, 0.2126f, p.y * 0.7152f)); break;
    }
    const float span = depthWhite - depthBlack;
    float d;
    if (span > 0.000001f || span < -0.000001f) {
        d = (v - depthBlack) / span;
    } else {
        d = v >= depthBlack ? 1.0f : 0.0f;
    }
    // fminf first, so a NaN leaves the clamp as 1.
    d = fmaxf(0.0f, fminf(1.0f, d));
    if (invertDepth != 0) {
        d = 1.0f - d;
    }
    adjustedDepth[size_t(y) * size_t(width) + size_t(x)] = d;
}

} // namespace velmora

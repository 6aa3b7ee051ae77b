#include "gpu/kernels/device_arithmetic.h"
#include "gpu/kernels/kernels.h"

namespace velmora {

__global__ void ExtractMVKernel(const float4* vectorsImage, float* vectorX, float* vectorY, int32_t vectorsPitch,
                                int32_t width, int32_t height, int32_t vectorsWidth, int32_t vectorsHeight,
                                int32_t vectorsOffsetX, int32_t vectorsOffsetY, int32_t channelMapping,
                                float maxDisplacement) {
    const int32_t x = int32_t(blockIdx.x * blockDim.x + threadIdx.x);
    const int32_t y = int32_t(blockIdx.y * blockDim.y + threadIdx.y);
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    const float4 p = vectorsImage[clampedElement(x, y, vectorsOffsetX, vectorsOffsetY, vectorsWidth, vectorsHeight,
                                                 vectorsPitch)];
    // Red is z and green y on the device. Grid rows run downward, so the vertical component flips.
    float vx;
    float vy;
    if (channelMapping == 1) {
        vx = fmaf(2.0f, p.z, -1.0f);
        vy = -fmaf(2.0f, p.y, -1.0f);
    } else {
        const float scale = maxDisplacement > 0.000001f ? __frcp_rn(maxDisplacement) : 0.0f;
        vx = p.z * scale;
        vy = -(p.y * scale);
    }
    const size_t i = size_t(y) * size_t(width) + size_t(x);
    vectorX[i] = vx;
    vectorY[i] = vy;
}

} // namespace velmora

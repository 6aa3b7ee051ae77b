#include "core/decode_rules.h"
#include "gpu/kernels/device_arithmetic.h"
#include "gpu/kernels/kernels.h"

namespace velmora {

__global__ void ReadDepthKernel(const float4* depthImage, float* adjustedDepth, int32_t depthPitch, int32_t width,
                                int32_t height, int32_t depthWidth, int32_t depthHeight, int32_t depthOffsetX,
                                int32_t depthOffsetY, DepthDecoding decoding) {
    const int32_t x = int32_t(blockIdx.x * blockDim.x + threadIdx.x);
    const int32_t y = int32_t(blockIdx.y * blockDim.y + threadIdx.y);
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    const float4 p =
        depthImage[clampedElement(x, y, depthOffsetX, depthOffsetY, depthWidth, depthHeight, depthPitch)];
    // Device pixels are B, G, R, A.
    adjustedDepth[size_t(y) * size_t(width) + size_t(x)] = decodeDepthPixel<DeviceArithmetic>(p.z, p.y, p.x, p.w, decoding);
}

} // namespace velmora

#include "core/decode_rules.h"
#include "gpu/kernels/device_arithmetic.h"
#include "gpu/kernels/kernels.h"

namespace velmora {

__global__ void ExtractMVKernel(const float4* vectorsImage, float* vectorX, float* vectorY, int32_t vectorsPitch,
                                int32_t width, int32_t height, int32_t vectorsWidth, int32_t vectorsHeight,
                                int32_t vectorsOffsetX, int32_t vectorsOffsetY, VectorDecoding decoding) {
    const int32_t x = int32_t(blockIdx.x * blockDim.x + threadIdx.x);
    const int32_t y = int32_t(blockIdx.y * blockDim.y + threadIdx.y);
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    const float4 p = vectorsImage[clampedElement(x, y, vectorsOffsetX, vectorsOffsetY, vectorsWidth, vectorsHeight,
                                                 vectorsPitch)];
    const size_t i = size_t(y) * size_t(width) + size_t(x);
    // Device pixels are B, G, R, A.
    decodeVectorPixel<DeviceArithmetic>(p.z, p.y, decoding, rawVectorScale(decoding), vectorX[i], vectorY[i]);
}

} // namespace velmora

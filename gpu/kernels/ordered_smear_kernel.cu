#include "gpu/kernels/device_arithmetic.h"
#include "gpu/kernels/kernels.h"
#include "smear/composite.h"
#include "smear/smear_plan.h"

namespace velmora {
namespace {

// Colour of a grid pixel in the device source image, edge-clamped like every input.
struct DeviceSourceColour {
    const GPUForwardView& view;
    __device__ float4 operator()(int32_t x, int32_t y) const {
        return view.sourceImage[clampedElement(x, y, view.sourceOffsetX, view.sourceOffsetY, view.sourceWidth,
                                               view.sourceHeight, view.sourcePitch)];
    }
};

} // namespace

__global__ void OrderedSmearKernel(GPUForwardView view, const ovn_smear::Source* sources,
                                   const int32_t* tileSources, const uint64_t* tileOffsets,
                                   const float* pixelDepth, int32_t tilesX, float4* outputImage,
                                   int32_t outputPitch, CompositeSettings settings, int32_t firstTileRow) {
    const int32_t x = int32_t(blockIdx.x * blockDim.x + threadIdx.x);
    const int32_t y = firstTileRow * ovn_smear::kTileSize + int32_t(blockIdx.y * blockDim.y + threadIdx.y);
    if (x < 0 || y < 0 || x >= view.width || y >= view.height) {
        return;
    }
    const DeviceSourceColour colourAt{view};
    const size_t tile =
        size_t(y / ovn_smear::kTileSize - firstTileRow) * size_t(tilesX) + size_t(x / ovn_smear::kTileSize);
    const float ownDepth = pixelDepth[size_t(y) * size_t(view.width) + size_t(x)];
    outputImage[size_t(y) * size_t(outputPitch) + size_t(x)] =
        ovn_smear::compositeSmearPixel<DeviceArithmetic>(x, y, ownDepth, colourAt(x, y), colourAt, sources,
                                                         tileSources, tileOffsets[tile], tileOffsets[tile + 1],
                                                         settings);
}

} // namespace velmora

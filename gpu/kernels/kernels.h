#pragma once
#include <cstdint>

#include "gpu/cuda_api.h"
#include "core/render_settings.h"
#include "gpu/kernels/gpu_forward_view.h"
#include "smear/source.h"

namespace velmora {

// Launched in 16 x 16 blocks over the working grid; one thread per pixel, threads outside W x H
// return at once. Device images hold B, G, R, A.

// Decodes the vector pass into fractions of maxDisplacement, vertical component pointing down the rows.
__global__ void ExtractMVKernel(const float4* vectorsImage, float* vectorX, float* vectorY, int32_t vectorsPitch,
                                int32_t width, int32_t height, int32_t vectorsWidth, int32_t vectorsHeight,
                                int32_t vectorsOffsetX, int32_t vectorsOffsetY, VectorDecoding decoding);

// Reads one depth channel (or the luminance) and normalises it to [0, 1].
__global__ void ReadDepthKernel(const float4* depthImage, float* adjustedDepth, int32_t depthPitch, int32_t width,
                                int32_t height, int32_t depthWidth, int32_t depthHeight, int32_t depthOffsetX,
                                int32_t depthOffsetY, DepthDecoding decoding);

// Composites the trails listed for each pixel's tile over its own colour. The grid covers the tile
// rows from firstTileRow on, and tileOffsets indexes their tiles only (a window of the frame's
// index; the whole index when firstTileRow is 0 and the grid covers the frame).
__global__ void OrderedSmearKernel(GPUForwardView view, const ovn_smear::Source* sources,
                                   const int32_t* tileSources, const uint64_t* tileOffsets,
                                   const float* pixelDepth, int32_t tilesX, float4* outputImage,
                                   int32_t outputPitch, CompositeSettings settings, int32_t firstTileRow);

} // namespace velmora

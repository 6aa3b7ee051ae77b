/*
 * Fixes the byte layout of a frame record that goes by value from host code to a CUDA kernel, and
 * stops the build if a listed field moves, or if the sizes that layout depends on change.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gpu/cuda_api.h"

namespace velmora {

// The frame record OrderedSmearKernel receives by value; host and device compile this declaration.
struct GPUForwardView {
    const float4* sourceImage;   // B, G, R, A pixels
    const float* adjustedDepth;  // null when depth is not decoded
    const float* vectorX;
    const float* vectorY;
    int32_t width;
    int32_t height;
    int32_t sourcePitch; // pixels
    int32_t sourceWidth;
    int32_t sourceHeight;
    int32_t sourceOffsetX;
    int32_t sourceOffsetY;
};

static_assert(std::is_standard_layout<GPUForwardView>::value, "GPUForwardView crosses to the device");
static_assert(sizeof(void*) == 8, "the device records assume 64-bit pointers");
// Four 8-byte pointers take 32 bytes and seven int32_t fields take 28, which makes 60; the
// alignment of 8 rounds that up to 64. The last 4 bytes are padding, so a change there does not
// show in the size.
static_assert(sizeof(GPUForwardView) == 64 && alignof(GPUForwardView) == 8, "GPUForwardView size");
static_assert(offsetof(GPUForwardView, sourceImage) == 0 && offsetof(GPUForwardView, adjustedDepth) == 8 &&
                  offsetof(GPUForwardView, vectorX) == 16 && offsetof(GPUForwardView, vectorY) == 24 &&
                  offsetof(GPUForwardView, width) == 32 && offsetof(GPUForwardView, height) == 36 &&
                  offsetof(GPUForwardView, sourcePitch) == 40 && offsetof(GPUForwardView, sourceWidth) == 44 &&
                  offsetof(GPUForwardView, sourceHeight) == 48 &&
                  offsetof(GPUForwardView, sourceOffsetX) == 52 &&
                  offsetof(GPUForwardView, sourceOffsetY) == 56,
              "GPUForwardView field offsets are shared with the device");
static_assert(sizeof(float4) == 16 && alignof(float4) == 16, "device pixels are 16-byte float4");

} // namespace velmora

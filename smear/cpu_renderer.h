#pragma once
#include <cstdint>
#include <vector>

#include "core/render_settings.h"
#include "smear/pixel.h"

namespace ovn_smear {

enum CpuRenderResult : int32_t {
    kCpuRendered = 0,
    kCpuAborted = 1,
    kCpuInvalidInput = 2,
    kCpuOutOfMemory = 3,
};

// Renders the final smear of one frame. Null planes are absent. The output buffer is written
// only when the result is kCpuRendered.
CpuRenderResult renderSmearOnCpu(const velmora::RenderSettings& settings, const Float4* sourceCopy,
                                 const float* vectorX, const float* vectorY, const float* adjustedDepth,
                                 int32_t width, int32_t height, Float4* outputBuffer, int32_t outputWidth,
                                 int32_t outputHeight, const velmora::AbortQuery& abortQuery);

} // namespace ovn_smear

#pragma once
#include <cstdint>
#include <string>

#include "core/float4.h"
#include "core/fresh_array.h"
#include "core/render_settings.h"
#include "smear/smear_plan.h"

namespace velmora {

// Result codes of renderOnGpu; the render action maps them to host statuses.
enum GpuRenderResult : int32_t {
    Rendered = 0,          // outputBuffer holds the frame; message names the device
    DeviceUnavailable = 1, // no usable device, nothing uploaded; message gives the reason
    Failed = 2,            // a step after device selection failed; message gives the reason
    Aborted = 3,           // the host asked to stop; message unchanged
};

// Renders the final smear on a CUDA device. outputBuffer is resized and written only on Rendered.
// A tile index past tileEntryBudget entries is built and composited in windows. Never throws.
GpuRenderResult renderOnGpu(const RenderSettings& settings, int32_t width, int32_t height,
                            const velmora::FreshArray<velmora::Float4>& sourceCopy,
                            const velmora::FreshArray<velmora::Float4>& vectorCopy,
                            const velmora::FreshArray<velmora::Float4>& depthCopy,
                            velmora::FreshArray<velmora::Float4>& outputBuffer, const AbortQuery& abortQuery,
                            std::string& message, uint64_t tileEntryBudget = ovn_smear::kMaxTileEntries);

} // namespace velmora

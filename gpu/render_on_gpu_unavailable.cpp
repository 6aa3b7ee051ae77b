// The GPU entry of a module built without CUDA: every request falls back or reports the reason.
#include "gpu/render_on_gpu.h"

namespace velmora {

GpuRenderResult renderOnGpu(const RenderSettings&, int32_t, int32_t, const velmora::FreshArray<velmora::Float4>&,
                            const velmora::FreshArray<velmora::Float4>&, const velmora::FreshArray<velmora::Float4>&,
                            velmora::FreshArray<velmora::Float4>&, const AbortQuery&, std::string& message, uint64_t) {
    message = "CUDA support is not included in this build.";
    return DeviceUnavailable;
}

} // namespace velmora

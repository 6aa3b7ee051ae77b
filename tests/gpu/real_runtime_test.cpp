// The real engine with the real, statically linked CUDA runtime on this machine. Without a usable
// driver and device, renderOnGpu must answer DeviceUnavailable with the runtime's own reason.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include "gpu/render_on_gpu.h"

namespace velmora {
namespace {

TEST(RealCudaRuntime, MachineWithoutAUsableDeviceReportsTheRuntimesReason) {
    int count = 0;
    const cudaError_t status = cudaGetDeviceCount(&count);
    if (status == cudaSuccess && count > 0) {
        GTEST_SKIP() << "this machine has a CUDA device";
    }
    const std::string reason = status != cudaSuccess ? cudaGetErrorString(status) : "No CUDA device is available.";

    RenderSettings settings;
    const velmora::FreshArray<velmora::Float4> source(4, velmora::Float4{0.1f, 0.2f, 0.3f, 1.0f});
    velmora::FreshArray<velmora::Float4> output;
    std::string message = "previous status";
    const GpuRenderResult result = renderOnGpu(settings, 2, 2, source, {}, {}, output, {}, message);
    EXPECT_EQ(result, DeviceUnavailable);
    EXPECT_EQ(message, reason);
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(output.empty());
}

} // namespace
} // namespace velmora

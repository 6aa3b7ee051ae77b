// Eight renders at once share the process's pool; each must come out as it does alone. Run
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "smear/cpu_renderer.h"

namespace ovn_smear {
namespace {

TEST(RenderSmearOnCpu, EightInstancesRenderingAtOnceShareThePool) {
    // 97 is 6 x 16 + 1, so the last tile column is one pixel wide, and the 300 rows end in a
    // partial band of 12.
    constexpr int32_t kWidth = 97, kHeight = 300;
    const size_t pixels = size_t(kWidth) * kHeight;
    std::vector<Float4> source(pixels);
    std::vector<float> vx(pixels), vy(pixels), depth(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        source[i] = Float4{std::sin(float(i)) * 0.5f + 0.5f, 0.3f, 0.7f, 0.9f};
        vx[i] = std::cos(float(i) * 0.01f) * 3.0f;
        vy[i] = std::sin(float(i) * 0.013f) * 2.0f;
        depth[i] = float(i % 7) / 7.0f;
    }
    velmora::RenderSettings settings;
    settings.depthConnected = true;
    std::vector<Float4> alone(pixels);
    // The baseline is finished before a thread starts, so no other render here shares the pool
    // with it.
    ASSERT_EQ(renderSmearOnCpu(settings, source.data(), vx.data(), vy.data(), depth.data(), kWidth, kHeight,
                               alone.data(), kWidth, kHeight, {}),
              kCpuRendered);
    // All slots exist before the first thread starts, so no element moves and each thread writes
    // just its own.
    std::vector<std::vector<Float4>> outputs(8, std::vector<Float4>(pixels));
    std::vector<int32_t> results(8, -1);
    std::vector<std::thread> instances;
    for (size_t k = 0; k < outputs.size(); ++k) {
        // k is captured by value because the loop changes it while threads run; what is captured
        // by reference outlives the joins.
        instances.emplace_back([&, k] {
            results[k] = renderSmearOnCpu(settings, source.data(), vx.data(), vy.data(), depth.data(), kWidth, kHeight,
                                          outputs[k].data(), kWidth, kHeight, [] { return false; });
        });
    }
    for (std::thread& t : instances) t.join();
    for (size_t k = 0; k < outputs.size(); ++k) {
        EXPECT_EQ(results[k], kCpuRendered);
        // Compared as bytes, so a difference in the last bit fails too.
        EXPECT_EQ(std::memcmp(outputs[k].data(), alone.data(), pixels * sizeof(Float4)), 0) << "instance " << k;
    }
}

} // namespace
} // namespace ovn_smear

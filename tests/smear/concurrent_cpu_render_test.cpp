// Renders on many threads at once, each as it comes out alone. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "core/thread_pool.h"
#include "smear/cpu_renderer.h"

namespace ovn_smear {
namespace {

// A frame of 97 x 300 moving every which way, with depth: 19 bands.
struct MovingFrame {
    static constexpr int32_t kWidth = 97, kHeight = 300;
    static constexpr size_t kPixels = size_t(kWidth) * kHeight;
    std::vector<Float4> source = std::vector<Float4>(kPixels);
    std::vector<float> vx = std::vector<float>(kPixels), vy = std::vector<float>(kPixels),
                       depth = std::vector<float>(kPixels);
    velmora::RenderSettings settings;

    MovingFrame() {
        for (size_t i = 0; i < kPixels; ++i) {
            source[i] = Float4{std::sin(float(i)) * 0.5f + 0.5f, 0.3f, 0.7f, 0.9f};
            vx[i] = std::cos(float(i) * 0.01f) * 3.0f;
            vy[i] = std::sin(float(i) * 0.013f) * 2.0f;
            depth[i] = float(i % 7) / 7.0f;
        }
        settings.depthConnected = true;
    }

    int32_t render(std::vector<Float4>& out, const velmora::AbortQuery& abortQuery,
                   velmora::ThreadPool* pool = nullptr) const {
        return renderSmearOnCpu(settings, source.data(), vx.data(), vy.data(), depth.data(), kWidth, kHeight,
                                out.data(), kWidth, kHeight, abortQuery, CpuEngineLimits{pool, 0});
    }
};

TEST(RenderSmearOnCpu, EightInstancesRenderingAtOnceShareThePool) {
    const MovingFrame frame;
    std::vector<Float4> alone(MovingFrame::kPixels);
    ASSERT_EQ(frame.render(alone, {}), kCpuRendered);
    std::vector<std::vector<Float4>> outputs(8, std::vector<Float4>(MovingFrame::kPixels));
    std::vector<int32_t> results(8, -1);
    std::vector<std::thread> instances;
    for (size_t k = 0; k < outputs.size(); ++k) {
        instances.emplace_back([&, k] { results[k] = frame.render(outputs[k], [] { return false; }); });
    }
    for (std::thread& t : instances) t.join();
    for (size_t k = 0; k < outputs.size(); ++k) {
        EXPECT_EQ(results[k], kCpuRendered);
        EXPECT_EQ(std::memcmp(outputs[k].data(), alone.data(), MovingFrame::kPixels * sizeof(Float4)), 0)
            << "instance " << k;
    }
}

// More threads than a strip of bands has cells: the calling thread composites nothing, it asks
// the host and opens cells as each starts. The frame comes out as on one thread, the host is
// asked at least once a strip and at most once a band, and a stop leaves the output as it was.
TEST(RenderSmearOnCpu, APoolWiderThanAStripRendersAndStopsAsOneThreadDoes) {
    const MovingFrame frame;
    velmora::ThreadPool one(1), wide(12);
    std::vector<Float4> alone(MovingFrame::kPixels), got(MovingFrame::kPixels);
    ASSERT_EQ(frame.render(alone, {}, &one), kCpuRendered);
    int polls = 0;
    ASSERT_EQ(frame.render(got, [&] { return ++polls < 0; }, &wide), kCpuRendered);
    EXPECT_EQ(std::memcmp(got.data(), alone.data(), MovingFrame::kPixels * sizeof(Float4)), 0);
    EXPECT_GE(polls, 1 + 3);
    EXPECT_LE(polls, 1 + 19);
    // Polls every render reaches: before planning, then before each of the three strips.
    for (int abortAt : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << "abort at poll " << abortAt);
        std::vector<Float4> out(MovingFrame::kPixels, Float4{0.25f, 0.5f, 0.75f, 1.0f});
        const std::vector<Float4> before = out;
        polls = 0;
        EXPECT_EQ(frame.render(out, [&] { return ++polls >= abortAt; }, &wide), kCpuAborted);
        EXPECT_EQ(polls, abortAt);
        EXPECT_EQ(std::memcmp(out.data(), before.data(), MovingFrame::kPixels * sizeof(Float4)), 0);
    }
}

} // namespace
} // namespace ovn_smear

/*
 * Runs the whole CPU smear call and checks its return code, its pixels and how it polls for abort.
 * Tests start from a still, clear frame, set the few pixels or vectors they need, render, and
 * compare the output exactly, mostly bit for bit. The output begins as NaN, so a pixel that was
 * not written, or was written when it should not be, shows up. Small frames have results worked
 * out by hand, which the settings keep exact in floating point; random frames are held against a
 * reference render of the same inputs.
 */
#include "smear/cpu_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/thread_pool.h"
#include "tests/smear/engine_cases.h"
#include "tests/support/smear_reference.h"

namespace ovn_smear {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares bytes because the untouched output is full of NaN, which == would call different from
// itself. It also tells -0 from 0. The sizes are checked first, so memcmp stays inside both
// buffers.
bool sameBits(const std::vector<Float4>& a, const std::vector<Float4>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Float4)) == 0;
}

// A frame of planes on the working grid, with an output buffer poisoned with NaN.
struct Frame {
    int32_t width, height;
    // Must stay declared ahead of the other planes and the output: members are initialised in
    // declaration order, and the constructor sizes the others from source.size().
    std::vector<Float4> source;
    std::vector<float> vx, vy, depth;
    std::vector<Float4> output;

    Frame(int32_t w, int32_t h)
        : width(w), height(h), source(size_t(w) * size_t(h), Float4{0, 0, 0, 0}), vx(source.size(), 0.0f),
          vy(source.size(), 0.0f), depth(source.size(), 0.0f), output(source.size(), Float4{kNaN, kNaN, kNaN, kNaN}) {}

    // Raster index of a pixel, widened before the multiplication; the caller keeps x and y inside
    // the frame.
    size_t at(int32_t x, int32_t y) const { return size_t(y) * size_t(width) + size_t(x); }

    // Depth is held back unless asked for, so a test that fills the depth plane must also pass
    // withDepth. The output has the frame's own size, and the engine limits stay at their
    // defaults.
    int32_t render(const velmora::RenderSettings& settings, const velmora::AbortQuery& abort = {},
                   bool withDepth = false) {
        return renderSmearOnCpu(settings, source.data(), vx.data(), vy.data(), withDepth ? depth.data() : nullptr,
                                width, height, output.data(), width, height, abort);
    }
};

// 8 px of displacement per unit vector; linear falloff at full strength keeps numbers exact.
velmora::RenderSettings exactSettings() {
    velmora::RenderSettings s;
    // The 8 px come from 16 times the blur multiplier of 0.5, so changing either one moves the
    // expected values of the tests below.
    s.vectors.maxDisplacement = 16.0f;
    s.blurMultiplier = 0.5f;
    s.composite.smearCurve = 1;
    s.composite.smearStrength = 1.0f;
    s.depthBuckets = 256;
    return s;
}

TEST(RenderSmearOnCpu, RefusesInvalidInputAndLeavesTheOutputAlone) {
    Frame frame(4, 3);
    std::vector<Float4> output(12, Float4{kNaN, kNaN, kNaN, kNaN});
    // Taken before the first call and compared after each one, so a refused call that wrote
    // anything is caught.
    const std::vector<Float4> before = output;
    const velmora::RenderSettings settings;
    struct Case {
        const char* name;
        const Float4* source;
        int32_t width, height;
        Float4* output;
        int32_t outputWidth, outputHeight;
    };
    // Each case breaks one thing. The bad frame sizes are repeated for the output, so that a size
    // mismatch cannot be the reason for the refusal.
    const Case cases[] = {
        {"no source", nullptr, 4, 3, output.data(), 4, 3},
        {"zero width", frame.source.data(), 0, 3, output.data(), 0, 3},
        {"negative height", frame.source.data(), 4, -3, output.data(), 4, -3},
        {"no output", frame.source.data(), 4, 3, nullptr, 4, 3},
        {"output narrower", frame.source.data(), 4, 3, output.data(), 3, 3},
        {"output taller", frame.source.data(), 4, 3, output.data(), 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renderSmearOnCpu(settings, c.source, frame.vx.data(), frame.vy.data(), nullptr, c.width, c.height,
                                   c.output, c.outputWidth, c.outputHeight, {}),
                  kCpuInvalidInput);
        EXPECT_TRUE(sameBits(output, before));
    }
}

TEST(RenderSmearOnCpu, WithoutMotionTheSourceComesBackBitForBit) {
    Frame frame(37, 150);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.0f, 3.0f);
    for (Float4& p : frame.source) p = Float4{value(random), value(random), value(random), value(random)};
    // The vectors are random rather than zero, so the stillness has to come from the case itself:
    // a zero multiplier, or one missing plane that stops motion on both axes.
    for (size_t i = 0; i < frame.vx.size(); ++i) frame.vx[i] = frame.vy[i] = value(random);
    struct Case {
        const char* name;
        bool dropX, dropY;
        float blurMultiplier;
    };
    const Case cases[] = {
        {"blur multiplier 0", false, false, 0.0f},
        {"vector x missing", true, false, 0.5f},
        {"vector y missing", false, true, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::RenderSettings settings;
        settings.blurMultiplier = c.blurMultiplier;
        // Poisoned again for each case, or the correct pixels of the case before could hide a call
        // that writes nothing.
        frame.output.assign(frame.source.size(), Float4{kNaN, kNaN, kNaN, kNaN});
        EXPECT_EQ(renderSmearOnCpu(settings, frame.source.data(), c.dropX ? nullptr : frame.vx.data(),
                                   c.dropY ? nullptr : frame.vy.data(), nullptr, frame.width, frame.height,
                                   frame.output.data(), frame.width, frame.height, {}),
                  kCpuRendered);
        EXPECT_TRUE(sameBits(frame.output, frame.source));
    }
}

TEST(RenderSmearOnCpu, SingleMovingPixelPaintsItsTrail) {
    // White pixel at (10, 130) moving 8 px right, on clear black: a trail from x 6 to 14.
    Frame frame(24, 140);
    frame.source[frame.at(10, 130)] = Float4{1, 1, 1, 1};
    frame.vx[frame.at(10, 130)] = 1.0f;
    ASSERT_EQ(frame.render(exactSettings()), kCpuRendered);
    // The 8 px trail is centred on its source, and its weight is 1 - |x - 10| / 4: at x 12 that is
    // 0.5, and at both ends it is 0.
    const float trail[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f}; // x 6 .. 14
    for (int32_t y = 0; y < frame.height; ++y) {
        for (int32_t x = 0; x < frame.width; ++x) {
            // White over clear black gives the weight itself in all four channels. Row 130 also
            // lies beyond the first 128 rows, so the trail is not in the first strip.
            const float v = (y == 130 && x >= 6 && x <= 14) ? trail[x - 6] : 0.0f;
            const Float4 got = frame.output[frame.at(x, y)];
            ASSERT_TRUE(got.x == v && got.y == v && got.z == v && got.w == v)
                << "pixel " << x << ", " << y << ": " << got.x << " " << got.w << " expected " << v;
        }
    }
}

TEST(RenderSmearOnCpu, OverlappingTrailsCompositeInDepthOrder) {
    // Green (near, depth 0.8) at (10, 1) moving 8 px down; red (far, depth 0.2) at (7, 4) moving 8 px
    // right. Both reach (10, 4) with weight 0.25. Raster order alone would put red on top.
    struct Case {
        const char* name;
        bool depthConnected;
        Float4 expected;
    };
    // Each trail is 3 px from its source here, so its weight is 1 - 3/4 = 0.25. The top one keeps
    // 0.25 and the lower one shows through at 0.25 * (1 - 0.25) = 0.1875, for an alpha of 0.4375.
    // Without depth, red is on top because its row comes later.
    const Case cases[] = {
        {"depth order: near green on top", true, {0.1875f, 0.25f, 0.0f, 0.4375f}},
        {"no depth: raster order, red on top", false, {0.25f, 0.1875f, 0.0f, 0.4375f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(16, 16);
        frame.source[frame.at(10, 1)] = Float4{0, 1, 0, 1};
        frame.vy[frame.at(10, 1)] = 1.0f;
        frame.depth[frame.at(10, 1)] = 0.8f;
        frame.source[frame.at(7, 4)] = Float4{1, 0, 0, 1};
        frame.vx[frame.at(7, 4)] = 1.0f;
        frame.depth[frame.at(7, 4)] = 0.2f;
        velmora::RenderSettings settings = exactSettings();
        // The depth plane is passed in both cases, so this flag alone decides whether depth orders
        // the trails.
        settings.depthConnected = c.depthConnected;
        ASSERT_EQ(frame.render(settings, {}, true), kCpuRendered);
        const Float4 got = frame.output[frame.at(10, 4)];
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.z, c.expected.z);
        EXPECT_EQ(got.w, c.expected.w);
    }
}

// Once before planning, then at least once per 128 rows of bands, however many threads help.
TEST(RenderSmearOnCpu, PollsForAbortBeforePlanningAndAtLeastOncePerStrip) {
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        velmora::ThreadPool pool(threads);
        Frame frame(8, 290); // 19 bands: three strips' worth
        // A vector of 0.25 moves each pixel 2 px, so there are trails to plan and lay.
        frame.vx.assign(frame.vx.size(), 0.25f);
        // A plain int, so the counting relies on the query not being called from two threads at
        // once. The lambda below counts and never answers yes, because polls stays above 0.
        int polls = 0;
        EXPECT_EQ(renderSmearOnCpu(exactSettings(), frame.source.data(), frame.vx.data(), frame.vy.data(), nullptr,
                                   frame.width, frame.height, frame.output.data(), frame.width, frame.height,
                                   [&] { return ++polls < 0; }, CpuEngineLimits{&pool, 0}),
                  kCpuRendered);
        // 290 rows make three strips of up to 128 rows, plus the poll before planning. The upper
        // bound allows one poll for each of the 19 bands.
        EXPECT_GE(polls, 1 + 3);
        EXPECT_LE(polls, 1 + 19);
    }
}

TEST(RenderSmearOnCpu, AbortLeavesTheOutputUntouched) {
    // Three strips; the host starts answering "stop" at poll k.
    for (int abortAt = 1; abortAt <= 4; ++abortAt) {
        SCOPED_TRACE(testing::Message() << "abort at poll " << abortAt);
        Frame frame(8, 300);
        // A colour that is not NaN, so any pixel written before the abort would change the
        // output's bits.
        for (Float4& p : frame.source) p = Float4{0.5f, 0.5f, 0.5f, 1.0f};
        frame.vx.assign(frame.vx.size(), 0.25f);
        const std::vector<Float4> before = frame.output;
        int polls = 0;
        // The query keeps answering yes from poll abortAt on, so the exact count below also shows
        // that polling stops at the first yes. With one poll before planning and at least three
        // after it, the fourth is reached as well.
        EXPECT_EQ(frame.render(exactSettings(), [&] { return ++polls >= abortAt; }), kCpuAborted);
        EXPECT_EQ(polls, abortAt);
        EXPECT_TRUE(sameBits(frame.output, before));
    }
}

// The abort contract holds in every window of bands, however the windows fall.
TEST(RenderSmearOnCpu, AbortInAnyWindowLeavesTheOutputUntouched) {
    velmora::ThreadPool pool(3);
    for (int abortAt = 1; abortAt <= 4; ++abortAt) {
        SCOPED_TRACE(testing::Message() << "abort at poll " << abortAt);
        Frame frame(40, 300);
        for (Float4& p : frame.source) p = Float4{0.5f, 0.5f, 0.5f, 1.0f};
        // Every pixel moves, so a full band holds 40 x 16 = 640 sources against a budget of 100,
        // and the frame cannot fit in one window.
        frame.vy.assign(frame.vy.size(), 3.0f); // 24 px down: every source in three bands
        const std::vector<Float4> before = frame.output;
        int polls = 0;
        EXPECT_EQ(renderSmearOnCpu(exactSettings(), frame.source.data(), frame.vx.data(), frame.vy.data(), nullptr,
                                   frame.width, frame.height, frame.output.data(), frame.width, frame.height,
                                   [&] { return ++polls >= abortAt; }, CpuEngineLimits{&pool, 100}),
                  kCpuAborted);
        // Holds with three threads too: no thread asks again once one poll has said yes.
        EXPECT_EQ(polls, abortAt);
        EXPECT_TRUE(sameBits(frame.output, before));
    }
}

// Against the per-pixel rule on random frames.
using reference::firstDifference;
using reference::referenceRender;
using engine_cases::kRuleCases;
using engine_cases::RandomFrame;
using engine_cases::RuleCase;

// The whole call, with a budget so small that every window is a band or two: the lists are then
// rebuilt many times over a frame and the strips cross window edges.
TEST(RenderSmearOnCpu, MatchesTheRuleThroughWindowsOfBandsOnSeveralThreads) {
    velmora::ThreadPool pool(3);
    std::mt19937 random(41);
    std::uniform_int_distribution<int32_t> size(20, 90);
    for (int round = 0; round < 4; ++round) {
        // Round 0 is 300 rows tall so that strips and windows meet; the other rounds stay under
        // 128 rows.
        const int32_t width = size(random), height = round == 0 ? 300 : size(random);
        // Odd rounds draw all motion from six shared displacements, two of them very long, where
        // even rounds give each pixel its own.
        const RandomFrame frame(random, width, height, round % 2 == 0 ? 0 : 6);
        for (const RuleCase& c : kRuleCases) {
            // A budget of a band or two a window, the engine's own, bands in three pieces, the
            // frame written straight into the output, and bands of two and four tile rows.
            for (const CpuEngineLimits limits :
                 {CpuEngineLimits{&pool, 40, 0}, CpuEngineLimits{&pool, 0, 0}, CpuEngineLimits{&pool, 40, 3},
                  CpuEngineLimits{&pool, 40, 3, true}, CpuEngineLimits{&pool, 40, 0, false, nullptr, 2 * kTileSize},
                  CpuEngineLimits{&pool, 0, 3, true, nullptr, kTallestBand}}) {
                SCOPED_TRACE(testing::Message() << "frame " << width << " x " << height << ", curve " << c.curve
                                                << ", depth " << c.depth << ", strength " << c.strength
                                                << ", tolerance " << c.tolerance << ", budget "
                                                << limits.bandEntryBudget << ", pieces " << limits.bandSlices
                                                << ", in place " << limits.outputKeptOnlyIfRendered << ", band rows "
                                                << limits.bandRows);
                velmora::RenderSettings settings;
                settings.depthConnected = c.depth;
                // Depth is switched in two places, here and in depthConnected, and both must
                // follow the case; the reference below gets it through frame.inputs and these same
                // composite settings.
                settings.composite = CompositeSettings{c.depth, c.strength, c.curve, c.tolerance};
                // With both factors at 1 the vectors are already pixels, as frame.inputs declares
                // with its scale of 1. The bucket count must match its 256 in the same way.
                settings.vectors.maxDisplacement = 1.0f;
                settings.blurMultiplier = 1.0f;
                settings.depthBuckets = 256;
                // A fresh NaN buffer for each set of limits, so a pixel skipped under one of them
                // cannot pass on the result of another.
                std::vector<Float4> got(frame.colours.size(), Float4{kNaN, kNaN, kNaN, kNaN});
                ASSERT_EQ(renderSmearOnCpu(settings, frame.colours.data(), frame.vx.data(), frame.vy.data(),
                                           frame.depth.data(), width, height, got.data(), width, height, {},
                                           limits),
                          kCpuRendered);
                // An empty string means no pixel differs. The reference does not depend on the
                // limits, so all six sets must give the same picture.
                ASSERT_EQ(firstDifference(got, referenceRender(frame.inputs(c.depth), frame.colours.data(), settings.composite, pool), width), "");
            }
        }
    }
}

} // namespace
} // namespace ovn_smear

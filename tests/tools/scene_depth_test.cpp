/*
 * Checks how distances in scene units become the NEAR / Z depth that the effect reads, and how the
 * option that asks for it is parsed and printed. A text gives either a fixed NEAR or "auto", the
 * nearest distance is searched in selected channels only, and the mapping then rewrites those
 * channels in place. Zero, negative and non-finite distances count as no surface throughout: they
 * map to 0 and are passed over in the search.
 */
#include "scene_depth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace velmora::cli {
namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SceneDepth, MapsDistancesToNearOverZAndEverythingElseToFar) {
    struct Case {
        const char* name;
        float z, expected;
    };
    // With NEAR at 10, a distance of 40 gives 10 / 40 = 0.25. For the smallest denormal the plain
    // quotient would overflow a float, so the expected 1e15 pins a finite ceiling.
    const Case cases[] = {
        {"at NEAR", 10.0f, 1.0f},
        {"four times as far", 40.0f, 0.25f},
        {"nearer than NEAR goes above 1", 5.0f, 2.0f},
        {"sky written as 1e10", 1e10f, 1e-9f},
        {"next to 0, still near", std::numeric_limits<float>::denorm_min(), 1e15f},
        {"zero", 0.0f, 0.0f},
        {"negative zero", -0.0f, 0.0f},
        {"negative", -3.0f, 0.0f},
        {"infinity", kInf, 0.0f},
        {"minus infinity", -kInf, 0.0f},
        {"NaN", kNaN, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inverseDepth(c.z, 10.0f), c.expected);
    }
}

TEST(SceneDepth, ParsesADistanceAboveZeroOrAuto) {
    EXPECT_TRUE(parseSceneDepth("auto").automatic);
    const SceneDepth fixed = parseSceneDepth("10.7");
    EXPECT_FALSE(fixed.automatic);
    EXPECT_EQ(fixed.near, 10.7f);
    // "1e60" is a number but too large for a float, "10m" has text after the number, and "Auto"
    // shows that the keyword is case-sensitive.
    for (const char* bad : {"", "0", "-2", "1e60", "nan", "inf", "10m", "Auto"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseSceneDepth(bad), std::invalid_argument);
    }
}

TEST(SceneDepth, NearestAndMappedDistancesAreInTheChannelsTheEffectReads) {
    // Two pixels: distances in red and green, alpha 1 as a one-channel file leaves it.
    RgbaImage depth(Rect{0, 0, 2, 1}, Rect{0, 0, 2, 1});
    // Red holds 12.5 and -4, green 0 and 20, blue infinity and NaN. So red has one usable
    // distance, green has one, and blue has none, which must give an empty result.
    depth.pixels = {12.5f, 0.0f, kInf, 1.0f, -4.0f, 20.0f, kNaN, 1.0f};
    const DepthChannels red = depthChannelsRead(0), luminance = depthChannelsRead(4);
    EXPECT_EQ(depthChannelsRead(3), (DepthChannels{false, false, false, true}));
    EXPECT_EQ(luminance, (DepthChannels{true, true, true, false}));
    EXPECT_EQ(nearestDepth(depth, red), 12.5f);
    EXPECT_EQ(nearestDepth(depth, luminance), 12.5f); // never alpha's 1
    EXPECT_EQ(nearestDepth(depth, depthChannelsRead(1)), 20.0f);
    EXPECT_FALSE(nearestDepth(depth, depthChannelsRead(2)).has_value());

    // Comes last because it overwrites the distances searched above: 10 / 12.5 = 0.8 and 10 / 20 =
    // 0.5.
    mapSceneDepth(depth, 10.0f, luminance);
    EXPECT_EQ(depth.pixels, (std::vector<float>{0.8f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.0f, 1.0f}))
        << "alpha is not mapped";
}

TEST(SceneDepth, PrintsAShortTextThatReadsBackExactly) {
    // The float right after 10.7f needs more digits to stay distinct, hence "10.700001" below,
    // while 10.7f itself must stay "10.7".
    for (float v : {10.7f, 1.0f, 0.1f, 123456.79f, 3.4e38f, std::nextafter(10.7f, kInf)}) {
        const std::string text = exactText(v);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
    }
    EXPECT_EQ(exactText(10.7f), "10.7");
    EXPECT_EQ(exactText(20.0f), "20");
    EXPECT_EQ(exactText(std::nextafter(10.7f, kInf)), "10.700001");
}

} // namespace
} // namespace velmora::cli

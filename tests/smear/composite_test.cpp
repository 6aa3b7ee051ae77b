/*
 * Checks the smear arithmetic on the host against values worked out by hand, from the falloff
 * curves up to whole composited pixels. A table row describes one source and one receiving pixel;
 * a helper places the source colour in a small image, lists that source alone and makes a single
 * compositing call. The depth cases go through the same helper, while the ordering test calls the
 * compositor directly because it needs two sources. Every case builds its own image, so the tests
 * share no state and can run in any order.
 */
#include "smear/composite.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/float4.h"

namespace ovn_smear {
namespace {

using velmora::Float4;

TEST(SmearFalloff, CurvesAtStartMiddleAndEnd) {
    struct Case {
        int32_t curve;
        float t, expected, tolerance;
    };
    // Each named curve gives 1 at the source and 0 at the trail's end, so only the middle tells
    // them apart: at t = 0.5 linear gives 0.5, quadratic 0.25 and cubic 0.125. These are exact in
    // binary, hence tolerance 0. Code 9 is tried at t = 0.25, where linear gives 0.75 but
    // quadratic would give 0.5625.
    const Case cases[] = {
        {kCurveLinear, 0.0f, 1.0f, 0}, {kCurveLinear, 0.5f, 0.5f, 0}, {kCurveLinear, 1.0f, 0.0f, 0},
        {kCurveQuadratic, 0.0f, 1.0f, 0}, {kCurveQuadratic, 0.5f, 0.25f, 0}, {kCurveQuadratic, 1.0f, 0.0f, 0},
        {kCurveCubic, 0.0f, 1.0f, 0}, {kCurveCubic, 0.5f, 0.125f, 0}, {kCurveCubic, 1.0f, 0.0f, 0},
        // (e^-2.5 - e^-5) / (1 - e^-5)
        {kCurveExponential, 0.0f, 1.0f, 0}, {kCurveExponential, 0.5f, 0.0758581f, 1e-6f},
        {kCurveExponential, 1.0f, 0.0f, 0},
        {0, 0.5f, 0.5f, 0}, {9, 0.25f, 0.75f, 0}, // unknown codes are linear
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "curve " << c.curve << " t " << c.t);
        const float f = smearFalloff<HostArithmetic>(c.curve, c.t);
        if (c.tolerance == 0) {
            EXPECT_EQ(f, c.expected);
        } else {
            EXPECT_NEAR(f, c.expected, c.tolerance);
        }
    }
}

// A 16 x 8 image, black and transparent except the source pixels set by each case.
struct Image {
    Float4 pixels[8][16] = {};
    // Takes x first but indexes by row, with no bounds check, so sources must lie inside 16 x 8.
    Float4 operator()(int32_t x, int32_t y) const { return pixels[y][x]; }
};

// The length is stored beside the displacement, so it is derived here to keep the two in
// agreement: (8, 0) gives 8.
Source sourceAt(int32_t x, int32_t y, float dx, float dy, float depth = 0.0f) {
    return Source{x, y, 0, dx, dy, std::sqrt(dy * dy + dx * dx), depth};
}

struct PixelCase {
    const char* name;
    Source source;
    Float4 sourceColour;
    int32_t x, y;
    float ownDepth;
    // Colour already at the receiving pixel. It is passed separately and never written into the
    // image, so a case can give a source's own pixel a colour different from the one it smears.
    Float4 own;
    CompositeSettings settings;
    Float4 expected;
    float tolerance; // 0: exact
};

// The list holds index 0 and the range [0, 1) covers just that entry, so the result shows one
// source's contribution over the pixel's own colour.
Float4 composite(const PixelCase& c) {
    Image image;
    image.pixels[c.source.y][c.source.x] = c.sourceColour;
    const Source sources[] = {c.source};
    const int32_t list[] = {0};
    return compositeSmearPixel<HostArithmetic>(c.x, c.y, c.ownDepth, c.own, image, sources, list, 0, 1, c.settings);
}

TEST(CompositeSmearPixel, HandComputedPixels) {
    // Trail of 8 px to the right from (4, 3); pixel (6, 3) is a quarter length ahead: t = 0.5.
    const Source right = sourceAt(4, 3, 8.0f, 0.0f);
    const Float4 orange{1.0f, 0.5f, 0.25f, 1.0f};
    const Float4 clear{0, 0, 0, 0};
    const Float4 grey{0.25f, 0.5f, 0.75f, 1.0f};
    // The fields are positional: depth test on, strength, curve, depth tolerance. With the test
    // off, the zero depths in the table have no effect.
    const CompositeSettings linear{false, 1.0f, kCurveLinear, 0.0f};
    const CompositeSettings quadratic{false, 1.0f, kCurveQuadratic, 0.0f};
    const CompositeSettings cubic{false, 1.0f, kCurveCubic, 0.0f};
    const CompositeSettings exponential{false, 1.0f, kCurveExponential, 0.0f};
    const float e = 0.0758581f;
    // 30 degrees: pixel (5, 3) lies half a pixel off the axis, 0.866 px along it.
    const Source slanted = sourceAt(4, 3, 6.928203f, 4.0f);
    // The leading 0.5 is what remains half a pixel off the axis, and 4 is half the 8 px trail,
    // where the falloff ends. So t = 0.2165, the falloff is 0.7835 and the weight about 0.3917.
    const float w30 = 0.5f * (1.0f - 0.8660254f / 4.0f);
    // Expected colour is own * (1 - coverage) + source * w. For linear over grey, w = 0.5 and red
    // is 0.25 * 0.5 + 1.0 * 0.5 = 0.625.
    const PixelCase cases[] = {
        {"linear t=0.5 over clear", right, orange, 6, 3, 0, clear, linear, {0.5f, 0.25f, 0.125f, 0.5f}, 0},
        {"linear t=0.5 over grey", right, orange, 6, 3, 0, grey, linear, {0.625f, 0.5f, 0.5f, 1.0f}, 0},
        {"behind the source counts too", right, orange, 2, 3, 0, clear, linear, {0.5f, 0.25f, 0.125f, 0.5f}, 0},
        {"quadratic t=0.5", right, orange, 6, 3, 0, clear, quadratic, {0.25f, 0.125f, 0.0625f, 0.25f}, 0},
        {"cubic t=0.5", right, orange, 6, 3, 0, clear, cubic, {0.125f, 0.0625f, 0.03125f, 0.125f}, 0},
        {"exponential t=0.5", right, orange, 6, 3, 0, clear, exponential, {e, e * 0.5f, e * 0.25f, e}, 1e-6f},
        {"trail end t=1", right, orange, 8, 3, 0, grey, linear, grey, 0},
        {"one pixel off the axis", right, orange, 6, 4, 0, grey, linear, grey, 0},
        {"half a pixel off the axis", slanted, orange, 5, 3, 0, clear, linear,
         {w30, w30 * 0.5f, w30 * 0.25f, w30}, 1e-6f},
        {"pixel at its own source", right, orange, 4, 3, 0, grey, linear, grey, 0},
        {"strength 0", right, orange, 6, 3, 0, grey, {false, 0.0f, kCurveLinear, 0}, grey, 0},
        {"strength below 0", right, orange, 6, 3, 0, grey, {false, -1.0f, kCurveLinear, 0}, grey, 0},
        {"strength above 1 acts as 1", right, orange, 6, 3, 0, clear, {false, 3.0f, kCurveLinear, 0},
         {0.5f, 0.25f, 0.125f, 0.5f}, 0},
        {"strength 0.5", right, orange, 6, 3, 0, clear, {false, 0.5f, kCurveLinear, 0},
         {0.25f, 0.125f, 0.0625f, 0.25f}, 0},
        {"alpha 0 source adds nothing", right, {1.0f, 1.0f, 1.0f, 0.0f}, 6, 3, 0, grey, linear, grey, 0},
        // Coverage is clamped to w, the colour is still scaled by w alone.
        {"alpha 2 source", right, {2.0f, 1.0f, 0.5f, 2.0f}, 6, 3, 0, grey, linear, {1.125f, 0.75f, 0.625f, 1.0f}, 0},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Float4 got = composite(c);
        // With tolerance 0 this passes only on equal values, so one form serves exact and
        // approximate rows.
        EXPECT_NEAR(got.x, c.expected.x, c.tolerance);
        EXPECT_NEAR(got.y, c.expected.y, c.tolerance);
        EXPECT_NEAR(got.z, c.expected.z, c.tolerance);
        EXPECT_NEAR(got.w, c.expected.w, c.tolerance);
    }
}

// Larger depth means nearer here: a pixel at 0.5 is in front of a source at 0.4999 and takes
// nothing from it.
TEST(CompositeSmearPixel, DepthTestHoldsBackFartherSources) {
    // Linear trail at t = 0.5 over clear: weight 0.5 before the depth test.
    struct Case {
        const char* name;
        bool depthEnabled;
        float tolerance, ownDepth, sourceDepth, expectedWeight;
    };
    // Within the tolerance the weight fades in proportion. Own depth 0.55 against 0.5 is 0.05
    // nearer, half of 0.1, so 0.5 drops to 0.25; at 0.6 the whole tolerance is used up and nothing
    // is left.
    const Case cases[] = {
        {"tolerance 0, pixel slightly nearer", true, 0.0f, 0.5f, 0.4999f, 0.0f},
        {"tolerance 0, equal depth", true, 0.0f, 0.5f, 0.5f, 0.5f},
        {"tolerance 0, pixel farther", true, 0.0f, 0.2f, 0.5f, 0.5f},
        {"negative tolerance acts as 0", true, -0.1f, 0.5f, 0.4999f, 0.0f},
        {"tolerance 0.1, half way", true, 0.1f, 0.55f, 0.5f, 0.25f},
        {"tolerance 0.1, a full tolerance nearer", true, 0.1f, 0.6f, 0.5f, 0.0f},
        {"tolerance 0.1, far nearer", true, 0.1f, 1.0f, 0.0f, 0.0f},
        {"tolerance 0.1, pixel farther", true, 0.1f, 0.0f, 1.0f, 0.5f},
        {"depth off", false, 0.0f, 1.0f, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opaque white over clear makes each channel of the result equal the weight, so it can be
        // read straight from x and w.
        const PixelCase p{"", sourceAt(4, 3, 8.0f, 0.0f, c.sourceDepth), {1.0f, 1.0f, 1.0f, 1.0f}, 6, 3,
                          c.ownDepth, {0, 0, 0, 0}, {c.depthEnabled, 1.0f, kCurveLinear, c.tolerance}, {}, 0};
        const Float4 got = composite(p);
        EXPECT_NEAR(got.x, c.expectedWeight, 1e-6f);
        EXPECT_NEAR(got.w, c.expectedWeight, 1e-6f);
    }
}

TEST(CompositeSmearPixel, LaterListEntriesGoOverEarlierOnes) {
    Image image;
    image.pixels[3][4] = Float4{1.0f, 0.0f, 0.0f, 1.0f}; // red, trail to the right
    image.pixels[1][6] = Float4{0.0f, 1.0f, 0.0f, 1.0f}; // green, trail downward
    const Source sources[] = {sourceAt(4, 3, 8.0f, 0.0f), sourceAt(6, 1, 0.0f, 8.0f)};
    const CompositeSettings settings{false, 1.0f, kCurveLinear, 0.0f};
    // Entries are indices into the sources, so reversing the list changes the stacking while the
    // source array stays the same.
    const int32_t redThenGreen[] = {0, 1};
    const int32_t greenThenRed[] = {1, 0};
    // Both reach (6, 3) with weight 0.5; the last one listed ends on top.
    const Float4 a = compositeSmearPixel<HostArithmetic>(6, 3, 0.0f, Float4{0, 0, 0, 0}, image, sources,
                                                         redThenGreen, 0, 2, settings);
    const Float4 b = compositeSmearPixel<HostArithmetic>(6, 3, 0.0f, Float4{0, 0, 0, 0}, image, sources,
                                                         greenThenRed, 0, 2, settings);
    // Red first leaves (0.5, 0, 0, 0.5). Green at 0.5 then halves that and adds its own, giving
    // red 0.25, green 0.5 and alpha 0.5 * 0.5 + 0.5 = 0.75. Alpha is the same in either order.
    EXPECT_EQ(a.x, 0.25f);
    EXPECT_EQ(a.y, 0.5f);
    EXPECT_EQ(a.w, 0.75f);
    EXPECT_EQ(b.x, 0.5f);
    EXPECT_EQ(b.y, 0.25f);
    EXPECT_EQ(b.w, 0.75f);
    // The range is honoured: an empty range leaves the pixel as it was.
    const Float4 none = compositeSmearPixel<HostArithmetic>(6, 3, 0.0f, Float4{0.1f, 0.2f, 0.3f, 0.4f}, image,
                                                            sources, redThenGreen, 1, 1, settings);
    EXPECT_EQ(none.x, 0.1f);
    EXPECT_EQ(none.w, 0.4f);
}

} // namespace
} // namespace ovn_smear

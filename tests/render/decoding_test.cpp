/*
 * Exercises the pixel decoding passes on small synthetic images: host rows are flipped into a
 * working grid whose row 0 is the top image row, vectors and depth are decoded from that layout,
 * and results are copied back inside the render window. HostImage supplies the host side, with
 * positive or negative row bytes and padding, and encodes coordinates in its pixels so a misplaced
 * read shows up as a wrong value. The tests are independent of one another. Expected values are
 * mostly tables worked out by hand, while the whole-plane depth tests compare against
 * adjustedDepthOf, which has its own table.
 */
#include "render/decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace velmora {
namespace {

// Doubles as a marker: padding and unwritten output hold NaN, so a stray read or write can be told
// from real pixel data.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A host image whose pixel (x, y) holds (x, y, 0, 1). Rows may be padded, and may run downward
// in memory (negative row bytes) the way some hosts store them.
struct HostImage {
    std::vector<Float4> pixels;
    // Its data pointer refers into pixels, so that vector must not be resized while the view is in
    // use.
    ImageView view;

    HostImage(int32_t x1, int32_t y1, int32_t width, int32_t height, bool negativeRowBytes, int32_t padding = 0) {
        const int32_t stride = width + padding;
        // Padding keeps this NaN, since the loop below fills only the first width elements of a
        // row. A pass that takes the row length from width instead of rowBytes would pick it up.
        pixels.assign(size_t(stride) * size_t(height), Float4{kNaN, kNaN, kNaN, kNaN});
        view.x1 = x1;
        view.y1 = y1;
        view.width = width;
        view.height = height;
        view.rowBytes = int64_t(stride) * int64_t(sizeof(Float4)) * (negativeRowBytes ? -1 : 1);
        // Points at the row for y1 in both layouts. With negative row bytes that row is stored
        // last: height 70 and stride 5 put it at element 345, and y1 + 1 lies 5 elements before
        // it.
        Float4* bottom = negativeRowBytes ? pixels.data() + size_t(stride) * size_t(height - 1) : pixels.data();
        view.data = bottom;
        view.windowX1 = x1;
        view.windowY1 = y1;
        view.windowX2 = x1 + width;
        view.windowY2 = y1 + height;
        for (int32_t r = 0; r < height; ++r) {
            for (int32_t c = 0; c < width; ++c) at(x1 + c, y1 + r) = Float4{float(x1 + c), float(y1 + r), 0.0f, 1.0f};
        }
    }
    Float4& at(int32_t x, int32_t y) {
        // The offset is computed in signed 64-bit bytes, because rowBytes may be negative and a
        // row step need not equal the visible width.
        char* row = static_cast<char*>(view.data) + int64_t(y - view.y1) * view.rowBytes;
        return reinterpret_cast<Float4*>(row)[x - view.x1];
    }
};

// Compares representations, so a NaN matches an identical NaN and -0 differs from 0; operator== on
// floats would give the opposite answer in both cases.
bool sameBits(const Float4& a, const Float4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Sanitise, ZeroesNaNInfinitiesAndHugeValues) {
    // The limit is inclusive: 1e15 and -1e15 pass through, and the next float above 1e15 already
    // becomes 0.
    const float cases[][2] = {
        {kNaN, 0.0f}, {kInf, 0.0f}, {-kInf, 0.0f}, {2e15f, 0.0f}, {-2e15f, 0.0f},
        {std::nextafter(1e15f, kInf), 0.0f}, {1e15f, 1e15f}, {-1e15f, -1e15f}, {-3.5f, -3.5f}, {0.25f, 0.25f},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitise(c[0]), c[1]) << "input " << c[0];
}

TEST(WorkingGrid, RefusesGridsOfTwoToTheThirtyOnePixelsOrMore) {
    struct Case {
        int32_t width, height;
        bool refused;
    };
    // The limit applies to the product, not to a single side. 65536 x 32767 is 2147418112 and
    // fits; 65536 x 32768 is exactly 2^31 and is refused. 46341 squared is 2147488281, which would
    // wrap in 32-bit arithmetic. A zero size is accepted, a negative one is not.
    const Case cases[] = {
        {1, 1, false}, {0, 0, false}, {65536, 32767, false}, {2147483647, 1, false},
        {65536, 32768, true}, {46341, 46341, true}, {2147483647, 2147483647, true}, {-1, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        if (c.refused) {
            EXPECT_THROW(checkWorkingGrid(c.width, c.height), std::runtime_error);
        } else {
            EXPECT_NO_THROW(checkWorkingGrid(c.width, c.height));
        }
    }
    // Refused before the planes are sized.
    HostImage input(0, 0, 1, 1, false);
    FreshArray<Float4> target;
    // The input is a single pixel, so it is the requested grid size that triggers the refusal. The
    // empty target shows that no storage was taken first.
    EXPECT_THROW(resampleToGrid(input.view, 65536, 32768, 0, 0, target), std::runtime_error);
    EXPECT_TRUE(target.empty());
}

TEST(ResampleToGrid, FlipsRowsAndCutsOrExtendsInputsToTheOutputBounds) {
    // Output bounds: x 10..13, y 20..89 (70 rows, so the pass runs on threads).
    const int32_t outX1 = 10, outY1 = 20, width = 4, height = 70;
    struct Case {
        const char* name;
        int32_t x1, y1, width, height;
        bool negativeRowBytes;
        int32_t padding;
    };
    // In the smaller case, columns 10 and 11 both read x 11, columns 12 and 13 read x 12, and grid
    // row 0 (image y 89) reads y 34, the highest row present. In the disjoint case the whole grid
    // repeats the one nearest corner pixel, (-48, -89).
    const Case cases[] = {
        {"same bounds", 10, 20, 4, 70, false, 0},
        {"same bounds, padded rows", 10, 20, 4, 70, false, 3},
        {"negative row bytes", 10, 20, 4, 70, true, 1},
        {"larger", 0, 0, 40, 120, false, 0},
        {"smaller: edges repeat", 11, 25, 2, 10, false, 0},
        {"disjoint, below and left", -50, -90, 3, 2, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage input(c.x1, c.y1, c.width, c.height, c.negativeRowBytes, c.padding);
        // Starts with the wrong size and stale values, so the pass has to resize the array and
        // overwrite what was there.
        FreshArray<Float4> grid(3, Float4{9, 9, 9, 9});
        resampleToGrid(input.view, width, height, outX1, outY1, grid);
        ASSERT_EQ(grid.size(), size_t(width * height));
        for (int32_t a = 0; a < height; ++a) {
            for (int32_t i = 0; i < width; ++i) {
                // Grid row 0 is the top row of the Output bounds.
                const int32_t x = std::min(std::max(outX1 + i, c.x1), c.x1 + c.width - 1);
                // Clamping happens in image coordinates after the flip: row a of the grid stands
                // for image row outY1 + height - 1 - a, so a = 0 is y 89 and a = 69 is y 20.
                const int32_t y = std::min(std::max(outY1 + (height - 1 - a), c.y1), c.y1 + c.height - 1);
                const Float4 expected{float(x), float(y), 0.0f, 1.0f};
                ASSERT_TRUE(sameBits(grid[size_t(a * width + i)], expected)) << "column " << i << " row " << a;
            }
        }
    }
}

TEST(ResampleToGrid, SanitisesEveryChannel) {
    HostImage input(0, 0, 2, 1, false);
    // Channels are cleaned one by one: the 0.5 in alpha survives although its three neighbours
    // become 0.
    input.at(0, 0) = Float4{kNaN, kInf, 2e15f, 0.5f};
    input.at(1, 0) = Float4{-kInf, -2e15f, 1e15f, kNaN};
    FreshArray<Float4> grid;
    resampleToGrid(input.view, 2, 1, 0, 0, grid);
    EXPECT_TRUE(sameBits(grid[0], Float4{0.0f, 0.0f, 0.0f, 0.5f}));
    EXPECT_TRUE(sameBits(grid[1], Float4{0.0f, 0.0f, 1e15f, 0.0f}));
}

TEST(DecodeVectors, BothMappingsFlipVerticalAndSanitise) {
    struct Case {
        int32_t mapping;
        float maxDisplacement, r, g, x, y;
    };
    // Mapping 1 turns 0..1 into -1..1 around 0.5, with the vertical sign flipped: R 0.75 gives 0.5
    // and G 0.25 also gives 0.5. The raw mapping divides by maxDisplacement: 10 / 64 is 0.15625
    // and -4 / 64 flips to 0.0625. A divisor of 0, 5e-7 or NaN yields no motion. Infinite R under
    // mapping 1 must end as 0; zeroing it before the mapping would give -1 instead.
    const Case cases[] = {
        {1, 64.0f, 0.75f, 0.25f, 0.5f, 0.5f}, // right and down
        {1, 64.0f, 0.5f, 0.5f, 0.0f, 0.0f},
        {1, 64.0f, 0.0f, 1.0f, -1.0f, -1.0f},
        {1, 64.0f, kInf, 0.5f, 0.0f, 0.0f},
        {2, 64.0f, 10.0f, -4.0f, 0.15625f, 0.0625f},
        {2, 0.0f, 10.0f, -4.0f, 0.0f, 0.0f},
        {2, 0.0000005f, 10.0f, -4.0f, 0.0f, 0.0f},
        {2, kNaN, 10.0f, -4.0f, 0.0f, 0.0f},
        {2, 1.0f, kNaN, 2e15f, 0.0f, 0.0f},
        {7, 2.0f, 1.0f, 1.0f, 0.5f, -0.5f}, // any mapping but 1 is raw
    };
    const int32_t width = 3, height = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mapping " << c.mapping << " R " << c.r << " G " << c.g);
        // Blue and alpha are NaN to show that only red and green influence the result.
        const std::vector<Float4> copy(size_t(width * height), Float4{c.r, c.g, kNaN, kNaN});
        std::vector<float> vx(copy.size(), 9.0f), vy(copy.size(), 9.0f);
        decodeVectors(copy.data(), width, height, VectorDecoding{c.mapping, c.maxDisplacement}, vx.data(), vy.data());
        for (size_t i = 0; i < copy.size(); ++i) {
            ASSERT_EQ(vx[i], c.x) << "element " << i;
            ASSERT_EQ(vy[i], c.y) << "element " << i;
        }
    }
}

TEST(DecodeDepth, ReadsChannelNormalisesClampsAndInverts) {
    struct Case {
        const char* name;
        Float4 pixel;
        int32_t channel; // 1 red .. 4 alpha, anything else luminance
        float black, white;
        bool invert;
        float expected;
    };
    const Float4 rgba{0.1f, 0.2f, 0.3f, 0.4f};
    const float luminance = 0.18596f; // 0.2126 R + 0.7152 G + 0.0722 B
    // The value is (reading - black) / (white - black), clamped to 0..1, then inverted. For points
    // 0.25 and 0.75, a reading of 0.875 gives 1.25, clamped to 1 and inverted to 0. Points closer
    // than 1e-6 count as a span of one from black, so 0.75 against 0.25 gives 0.5. NaN in one
    // channel zeroes the whole luminance: keeping red's share, 0.1063, would give about 0.553
    // rather than 0.5.
    const Case cases[] = {
        {"red", rgba, 1, 0.0f, 1.0f, false, 0.1f},
        {"green", rgba, 2, 0.0f, 1.0f, false, 0.2f},
        {"blue", rgba, 3, 0.0f, 1.0f, false, 0.3f},
        {"alpha", rgba, 4, 0.0f, 1.0f, false, 0.4f},
        {"luminance", rgba, 5, 0.0f, 1.0f, false, luminance},
        {"unknown channel is luminance", rgba, 9, 0.0f, 1.0f, false, luminance},
        {"mid", {0.5f, 0, 0, 0}, 1, 0.25f, 0.75f, false, 0.5f},
        {"mid inverted", {0.5f, 0, 0, 0}, 1, 0.25f, 0.75f, true, 0.5f},
        {"above white", {0.875f, 0, 0, 0}, 1, 0.25f, 0.75f, false, 1.0f},
        {"above white inverted", {0.875f, 0, 0, 0}, 1, 0.25f, 0.75f, true, 0.0f},
        {"below black", {0.125f, 0, 0, 0}, 1, 0.25f, 0.75f, false, 0.0f},
        {"below black inverted", {0.125f, 0, 0, 0}, 1, 0.25f, 0.75f, true, 1.0f},
        {"white below black reverses", {0.25f, 0, 0, 0}, 1, 1.0f, 0.0f, false, 0.75f},
        {"equal points", {0.75f, 0, 0, 0}, 1, 0.25f, 0.25f, false, 0.5f},
        {"points closer than 1e-6", {0.75f, 0, 0, 0}, 1, 0.25f, 0.2500005f, false, 0.5f},
        {"NaN reads as 0", {kNaN, 0, 0, 0}, 1, -1.0f, 1.0f, false, 0.5f},
        {"infinity reads as 0", {0, kInf, 0, 0}, 2, -1.0f, 1.0f, false, 0.5f},
        {"huge reads as 0", {0, 0, -2e15f, 0}, 3, -1.0f, 1.0f, true, 0.5f},
        {"NaN in luminance reads as 0", {0.5f, kNaN, 0, 0}, 5, -1.0f, 1.0f, false, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(adjustedDepthOf(c.pixel, DepthDecoding{c.channel, c.black, c.white, c.invert}), c.expected, 1e-7f);
    }
}

TEST(DecodeDepth, DecodesEveryElementOfThePlane) {
    const int32_t width = 5, height = 67;
    std::vector<Float4> copy(size_t(width * height));
    // The values cycle through 0 to 1 in steps of 0.1, so with a white point of 0.5 the plane
    // holds both clamped and unclamped elements. A cycle of 11 against a width of 5 makes
    // neighbouring rows differ, which exposes a row written to the wrong place.
    for (size_t i = 0; i < copy.size(); ++i) copy[i] = Float4{0.0f, float(i % 11) / 10.0f, 0.0f, 0.0f};
    std::vector<float> depth(copy.size(), 9.0f);
    const DepthDecoding green{2, 0.0f, 0.5f, true};
    decodeDepth(copy.data(), width, height, green, depth.data());
    for (size_t i = 0; i < copy.size(); ++i) {
        ASSERT_EQ(depth[i], adjustedDepthOf(copy[i], green)) << "element " << i;
    }
}

TEST(DecodeDepth, MeasuresTheRenderWindowAgainstThePointsWithoutChangingTheDepth) {
    // Row a, in red: (a + 1) / 100 inside the points, 10 + a beyond them, NaN, and -inf or the
    // white point itself by turns. 70 rows, so the pass runs on several threads.
    const int32_t width = 4, height = 70;
    std::vector<Float4> copy(size_t(width * height));
    for (int32_t a = 0; a < height; ++a) {
        const float row[] = {float(a + 1) / 100.0f, 10.0f + float(a), kNaN, a % 2 == 0 ? -kInf : 1.0f};
        for (int32_t i = 0; i < width; ++i) copy[size_t(a * width + i)] = Float4{row[i], 0.0f, 0.0f, 1.0f};
    }
    struct Case {
        const char* name;
        float black, white;
        GridRect window;
        int64_t counted, outside;
        float lowest, highest;
    };
    // Windows are half-open. In the whole grid only the 70 values of column 1 lie outside. Equal
    // points at 0.25 span 0.25..1.25, which adds the rows with (a + 1) / 100 below 0.25, a = 0 to
    // 23, for 94. Rows 5 to 9 of two columns run from 0.06 to 19. A reading equal to a point is
    // inside, and reversed points describe the same range.
    const Case cases[] = {
        {"whole grid", 0.0f, 1.0f, {0, 0, 4, 70}, 280, 70, 0.01f, 79.0f},
        {"white below black", 1.0f, 0.0f, {0, 0, 4, 70}, 280, 70, 0.01f, 79.0f},
        {"equal points span one from black", 0.25f, 0.25f, {0, 0, 4, 70}, 280, 94, 0.01f, 79.0f},
        {"window cut to the grid", 0.0f, 1.0f, {-5, -5, 100, 100}, 280, 70, 0.01f, 79.0f},
        {"two columns of five rows", 0.0f, 1.0f, {0, 5, 2, 10}, 10, 5, 0.06f, 19.0f},
        {"one pixel", 0.0f, 1.0f, {1, 69, 2, 70}, 1, 1, 79.0f, 79.0f},
        // Read as 0, as resampling would have made them: counted, never outside, no bound.
        {"NaN", 0.5f, 1.0f, {2, 0, 3, 70}, 70, 0, kInf, -kInf},
        {"-inf and the white point", 0.5f, 1.0f, {3, 0, 4, 70}, 70, 0, 1.0f, 1.0f},
        {"empty window", 0.0f, 1.0f, {1, 3, 1, 9}, 0, 0, kInf, -kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Inversion is on, yet the expected bounds are raw red readings: the fit is measured
        // before normalising, clamping and inverting.
        const DepthDecoding red{1, c.black, c.white, true};
        std::vector<float> depth(copy.size(), 9.0f);
        const DepthFit fit = decodeDepth(copy.data(), width, height, red, depth.data(), c.window);
        EXPECT_EQ(fit.counted, c.counted);
        EXPECT_EQ(fit.outside, c.outside);
        EXPECT_EQ(fit.lowest, c.lowest);
        EXPECT_EQ(fit.highest, c.highest);
        // The depth covers the full plane even when the window is empty or a single pixel; the
        // window limits only the measurement.
        for (size_t i = 0; i < copy.size(); ++i) ASSERT_EQ(depth[i], adjustedDepthOf(copy[i], red)) << "element " << i;
    }
}

TEST(WorkingGrid, RenderWindowAsGridColumnsAndRowsFromTheTop) {
    // Output bounds x 100..104, y 200..269: grid row 0 is image row 269.
    HostImage output(100, 200, 5, 70, false);
    struct Case {
        const char* name;
        int32_t wx1, wy1, wx2, wy2;
        GridRect expected;
    };
    const int32_t most = std::numeric_limits<int32_t>::max(), least = std::numeric_limits<int32_t>::min();
    // Rows are counted down from the image's upper edge, y 270: a window of y 268..270 becomes
    // rows 0..2, and y 200..201 becomes 69..70. With the extreme window, subtracting the image
    // origin in 32 bits before clipping would overflow. Windows that miss the image, or have no
    // width, give the default GridRect.
    const Case cases[] = {
        {"whole image", 100, 200, 105, 270, {0, 0, 5, 70}},
        {"top two rows", 101, 268, 103, 270, {1, 0, 3, 2}},
        {"bottom row", 100, 200, 105, 201, {0, 69, 5, 70}},
        {"window past the bounds", 90, 260, 103, 400, {0, 0, 3, 10}},
        {"widest window a host can give", least, least, most, most, {0, 0, 5, 70}},
        {"empty window", 102, 201, 102, 260, {}},
        {"window beside the image", 0, 200, 50, 270, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output.view.windowX1 = c.wx1;
        output.view.windowY1 = c.wy1;
        output.view.windowX2 = c.wx2;
        output.view.windowY2 = c.wy2;
        const GridRect r = renderWindowOnGrid(output.view);
        EXPECT_EQ(r.x1, c.expected.x1);
        EXPECT_EQ(r.y1, c.expected.y1);
        EXPECT_EQ(r.x2, c.expected.x2);
        EXPECT_EQ(r.y2, c.expected.y2);
    }
}

TEST(WriteToOutput, WritesOnlyInsideTheRenderWindowWithRowsFlipped) {
    // Output bounds x 100..104, y 200..269; the buffer's element (i, a) holds (i, a, 7, 1).
    const int32_t x1 = 100, y1 = 200, width = 5, height = 70;
    std::vector<Float4> buffer(size_t(width * height));
    for (int32_t a = 0; a < height; ++a) {
        for (int32_t i = 0; i < width; ++i) buffer[size_t(a * width + i)] = Float4{float(i), float(a), 7.0f, 1.0f};
    }
    struct Case {
        const char* name;
        int32_t wx1, wy1, wx2, wy2;
        bool negativeRowBytes;
    };
    const Case cases[] = {
        {"whole image", 100, 200, 105, 270, false},
        {"whole image, negative row bytes", 100, 200, 105, 270, true},
        {"one pixel", 102, 201, 103, 202, false},
        {"window past the bounds", 90, 260, 103, 400, true},
        {"empty window", 102, 201, 102, 260, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage output(x1, y1, width, height, c.negativeRowBytes, 2);
        // Replaces the coordinates laid down by the constructor with NaN, so an element that is no
        // longer NaN must have been written by the call under test.
        for (Float4& p : output.pixels) p = Float4{kNaN, kNaN, kNaN, kNaN};
        output.view.windowX1 = c.wx1;
        output.view.windowY1 = c.wy1;
        output.view.windowX2 = c.wx2;
        output.view.windowY2 = c.wy2;
        writeToOutput(buffer.data(), output.view, width, height);
        int32_t written = 0;
        for (int32_t y = y1; y < y1 + height; ++y) {
            for (int32_t x = x1; x < x1 + width; ++x) {
                const Float4 got = output.at(x, y);
                if (x >= c.wx1 && x < c.wx2 && y >= c.wy1 && y < c.wy2) {
                    ++written;
                    // The inverse of the flip made when resampling. For the one-pixel case at
                    // (102, 201), a is 68, so the output must hold buffer element (2, 68).
                    const int32_t a = height - 1 - (y - y1);
                    ASSERT_TRUE(sameBits(got, buffer[size_t(a * width + (x - x1))])) << x << ", " << y;
                } else {
                    ASSERT_TRUE(std::isnan(got.x) && std::isnan(got.w)) << "written outside window: " << x << ", " << y;
                }
            }
        }
        // Row padding is never touched either.
        size_t untouched = 0;
        // Counts over the raw storage, including the two padding elements per row that at() does
        // not visit in this loop. The whole image writes 350 of 490 elements, leaving 140 still
        // NaN.
        for (const Float4& p : output.pixels) untouched += std::isnan(p.x) ? 1 : 0;
        EXPECT_EQ(untouched, output.pixels.size() - size_t(written));
    }
}

TEST(WriteToOutput, CopiesValuesUnchanged) {
    HostImage output(0, 0, 1, 1, false);
    // NaN, infinity and 3e20 would be zeroed by sanitise, and -0 would lose its sign in a copy
    // that normalised zeros, so this pixel shows that writing out is a plain copy.
    const Float4 odd{kNaN, -kInf, 3e20f, -0.0f};
    writeToOutput(&odd, output.view, 1, 1);
    EXPECT_TRUE(sameBits(output.at(0, 0), odd));
}

} // namespace
} // namespace velmora

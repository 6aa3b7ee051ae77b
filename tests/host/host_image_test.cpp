// Host images: OpenFX addressing for any bounds and row bytes, negative included.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

#include "host/host_image.h"

namespace velmora::host {
namespace {

TEST(HostImage, EveryPixelSitsWhereOpenFxAddressingPutsIt) {
    const OfxRectI bounds{-3, -2, 4, 3};  // 7 × 5, straddling the origin
    // A pixel is four floats, 16 bytes, so a packed row of 7 takes 112 bytes, which is also what 0
    // selects. 144 leaves 32 bytes of padding per row, and the negative values run the rows
    // downwards in memory.
    for (long rowBytes : {0L, 112L, 144L, -112L, -144L}) {
        SCOPED_TRACE(rowBytes);
        HostImage image(bounds, rowBytes);
        const long stride = rowBytes == 0 ? 112 : rowBytes;
        EXPECT_EQ(image.rowBytes(), stride);
        image.fillCoordinates();  // writes every pixel; ASan checks it stays in the block
        const auto* base = static_cast<const unsigned char*>(image.data());
        std::set<const void*> seen;
        for (int y = bounds.y1; y < bounds.y2; ++y) {
            for (int x = bounds.x1; x < bounds.x2; ++x) {
                // Pixel (0, 0) lies 2 rows and 3 pixels from the lower left corner: 2 * 112 + 3 *
                // 16 = 272 bytes after base, or 176 bytes before it when the stride is -112.
                const auto* p = reinterpret_cast<const float*>(base + (y - bounds.y1) * stride + (x - bounds.x1) * 16);
                EXPECT_EQ(p, image.pixel(x, y));
                EXPECT_EQ(p[0], x);
                EXPECT_EQ(p[1], y);
                seen.insert(p);
            }
        }
        // 7 * 5 distinct addresses, so no two pixels overlap.
        EXPECT_EQ(seen.size(), 35u);
        // The upper bounds are exclusive, so x2 is already outside and gives null.
        EXPECT_EQ(image.pixel(bounds.x2, 0), nullptr);
        EXPECT_EQ(image.pixel(0, bounds.y1 - 1), nullptr);
    }
}

TEST(HostImage, NegativeRowBytesPutsTheBottomRowLastInMemory) {
    HostImage image({0, 0, 2, 3}, -32);
    const auto* bottom = reinterpret_cast<const unsigned char*>(image.pixel(0, 0));
    const auto* top = reinterpret_cast<const unsigned char*>(image.pixel(0, 2));
    // Two rows of 32 bytes separate y = 0 from y = 2.
    EXPECT_EQ(bottom - top, 64);
}

TEST(HostImage, RefusesRowsTooShortOrMisaligned) {
    // Four pixels need 64 bytes in either direction: 63 and -48 are too short, 66 is long enough
    // but misaligns the floats of the next row, and the last refusal is for bounds with x1 above
    // x2.
    EXPECT_THROW(HostImage({0, 0, 4, 2}, 63), std::invalid_argument);
    EXPECT_THROW(HostImage({0, 0, 4, 2}, -48), std::invalid_argument);
    EXPECT_THROW(HostImage({0, 0, 4, 2}, 66), std::invalid_argument);
    EXPECT_THROW(HostImage({4, 0, 0, 2}), std::invalid_argument);
    EXPECT_NO_THROW(HostImage({0, 0, 4, 2}, -64));
}

TEST(HostImage, EmptyImageStillHasAnAddress) {
    // Zero width is accepted, unlike inverted bounds.
    HostImage image({5, 5, 5, 9});
    EXPECT_NE(image.data(), nullptr);
    EXPECT_EQ(image.pixel(5, 5), nullptr);
}

TEST(HostImage, AnImageOverCallerPixelsReadsAndWritesThemInPlace) {
    const OfxRectI bounds{-1, 2, 2, 4};  // 3 × 2
    std::vector<float> pixels(3 * 2 * 4, 0.0f);
    auto image = HostImage::over(bounds, pixels.data());
    EXPECT_EQ(image->rowBytes(), 48);
    EXPECT_EQ(image->data(), pixels.data());
    // The third channel holds y * 1000 + x. Pixel (1, 3) starts at float (1 * 3 + 2) * 4 = 20, so
    // element 22 must read 3001.
    image->fillCoordinates();
    // Bottom row first, packed: pixel (x, y) is element ((y - y1) * 3 + (x - x1)) * 4.
    EXPECT_EQ(pixels[((3 - 2) * 3 + (1 - -1)) * 4 + 2], 3 * 1000 + 1);
    EXPECT_THROW(HostImage::over(bounds, nullptr), std::invalid_argument);
    EXPECT_THROW(HostImage::over({2, 0, 1, 1}, pixels.data()), std::invalid_argument);
}

}  // namespace
}  // namespace velmora::host

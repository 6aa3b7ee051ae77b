/*
 * Checks that frame patterns in file names expand as expected and that frame-range text turns into
 * the right frame numbers. Accepted inputs are compared with exact results in tables, and refused
 * inputs must throw std::invalid_argument.
 */
#include "frame_sequence.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora::cli {
namespace {

TEST(FramePattern, ExpandsLikePrintfWithoutUsingIt) {
    struct Case {
        const char* pattern;
        int frame;
        const char* expected;
    };
    const Case cases[] = {
        {"shot.%04d.exr", 7, "shot.0007.exr"},
        {"shot.####.exr", 12, "shot.0012.exr"},
        {"shot.%d.exr", 5, "shot.5.exr"},
        {"shot.#.exr", 123, "shot.123.exr"},    // wider than the pattern: all digits kept
        {"shot.%04d.exr", -3, "shot.-003.exr"}, // the sign counts in the width, as in printf
        {"100%%/f_%03d.exr", 1, "100%/f_001.exr"},
        {"%s%n.exr", 1, "%s%n.exr"}, // no pattern: a literal name, never a format
        {"plain.exr", 9, "plain.exr"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandFramePattern(c.pattern, c.frame), c.expected) << c.pattern;
    EXPECT_TRUE(hasFramePattern("a.####.exr"));
    // The doubled percent sign is an escape, so the 04d after it is plain text and no pattern
    // remains.
    EXPECT_FALSE(hasFramePattern("a.%%04d.exr"));
}

TEST(FramePattern, RefusesAmbiguousPatterns) {
    for (const char* bad : {"a.%04d.####.exr", "a.%4d.exr", "a.##.%d.exr"})
        EXPECT_THROW(expandFramePattern(bad, 1), std::invalid_argument) << bad;
}

TEST(FrameRange, ParsesRangesAndSteps) {
    struct Case {
        const char* text;
        std::vector<int> frames;
    };
    // The last number is included only if a step lands on it: 1-10x3 ends at 10, but 2-9x4 stops
    // at 6 because 10 lies past 9. In -5--4 the middle minus separates and the other two are
    // signs.
    const Case cases[] = {
        {"1-5", {1, 2, 3, 4, 5}}, {"1-10x3", {1, 4, 7, 10}}, {"2-9x4", {2, 6}}, {"42", {42}},
        {"-2-1", {-2, -1, 0, 1}}, {"-5--4", {-5, -4}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseFrameRange(c.text).frames(), c.frames) << c.text;
}

TEST(FrameRange, RefusesMalformedRanges) {
    for (const char* bad :
         {"", "10-1", "1-10x0", "1-", "1-10x", "a-b", "1..10", "1-10x-2", "99999999999"})
        EXPECT_THROW(parseFrameRange(bad), std::invalid_argument) << bad;
}

} // namespace
} // namespace velmora::cli

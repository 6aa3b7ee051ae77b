// The falloff's exponential must round as glibc's expf does, bit for bit, wherever it runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/glibc_expf.h"

namespace velmora {
namespace {

uint32_t bitsOf(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
float floatOf(uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Written down from glibc 2.36 on x86-64; the same in its plain and fused builds.
TEST(GlibcExpf, GivesGlibcsBitsOnEveryRange) {
    struct Case {
        uint32_t x, expected;
    };
    const Case cases[] = {
        {0xc0a00000, 0x3bdcc9ff},  // -5, the falloff's far end
        {0xc0200000, 0x3da81c2e},  {0xbf800000, 0x3ebc5ab2}, {0xbe99999a, 0x3f3da643},
        {0xb3d6bf95, 0x3f7ffffe},  // -1e-7
        {0x00000000, 0x3f800000},  {0x80000000, 0x3f800000}, {0x3f800000, 0x402df854},
        {0x41200000, 0x46ac14ee},  {0x42b10000, 0x7f4cdcc4}, // 88.5, just short of overflow
        {0x42b20000, 0x7f800000},  // 89 overflows
        {0xc2c80000, 0x0000001b},  // -100, subnormal
        {0xc2d00000, 0x00000000},  {0xff800000, 0x00000000}, {0x7f800000, 0x7f800000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bitsOf(glibcExpf(floatOf(c.x))), c.expected) << std::hex << "x = 0x" << c.x;
    }
    EXPECT_TRUE(std::isnan(glibcExpf(NAN)));
}

// The only two floats where glibc's builds part; which one a machine gets is its processor's say.
TEST(GlibcExpf, FormsPartWhereGlibcsBuildsDo) {
    struct Case {
        uint32_t x, plain, fused;
    };
    for (const Case& c : {Case{0x4202422f, 0x56fc9f1b, 0x56fc9f1c}, Case{0xc27c65d9, 0x11fa2992, 0x11fa2993}}) {
        EXPECT_EQ(bitsOf(glibcExpfPlain(floatOf(c.x))), c.plain) << std::hex << "x = 0x" << c.x;
        EXPECT_EQ(bitsOf(glibcExpfFused(floatOf(c.x))), c.fused) << std::hex << "x = 0x" << c.x;
#if defined(__GLIBC__)
        EXPECT_EQ(bitsOf(glibcExpf(floatOf(c.x))), bitsOf(std::exp(floatOf(c.x))))
            << "glibc chose the other form on this processor";
#endif
    }
}

// Every float was compared once; this keeps a spread of them, all of the falloff's range
// among them at a finer step, against the C library whenever it is glibc.
TEST(GlibcExpf, MatchesGlibcAcrossTheFloats) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the C library here is not glibc";
#else
    auto compare = [](uint64_t from, uint64_t to, uint64_t step) {
        int failures = 0;
        for (uint64_t u = from; u <= to && failures < 5; u += step) {
            const float x = floatOf(uint32_t(u));
            if (bitsOf(glibcExpf(x)) != bitsOf(std::exp(x))) {
                ADD_FAILURE() << std::hex << "x = 0x" << u << ": 0x" << bitsOf(glibcExpf(x)) << ", glibc 0x"
                              << bitsOf(std::exp(x));
                ++failures;
            }
        }
    };
    compare(0, 0xffffffff, 251);
    compare(bitsOf(-0.0f), bitsOf(-5.0f), 13);
#endif
}

} // namespace
} // namespace velmora

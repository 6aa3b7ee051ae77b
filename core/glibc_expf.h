#pragma once
// The exponential the host's falloff curve rounds with on Linux, glibc's expf, computed the same
// way on systems whose C library rounds its own way (the Windows C runtimes do), so a frame's
// bits do not depend on the C library. Like glibc it takes its fused form where the processor
// has FMA and AVX2: the two differ on a few inputs, all far outside the falloff's [-5, 0].
#include <cstdint>

namespace velmora {

// The algorithm's table and constants, which the CPU lanes evaluate too.
// 2^(i/32) rounded to a double, less i << 47 so that adding k << 47 scales it by 2^(k/32).
alignas(64) inline constexpr uint64_t kExpfScales[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
inline constexpr double kExpfInvLn2Scaled = 0x1.71547652b82fep+5; // 32 / ln 2
inline constexpr double kExpfShift = 0x1.8p+52;                  // rounds a double to an integer
inline constexpr double kExpfPoly0 = 0x1.c6af84b912394p-20;
inline constexpr double kExpfPoly1 = 0x1.ebfce50fac4f3p-13;
inline constexpr double kExpfPoly2 = 0x1.62e42ff0c52d6p-6;

float glibcExpf(float x);

// Each form by itself, for the test that holds them to glibc's on its own ground.
float glibcExpfPlain(float x);
float glibcExpfFused(float x);

} // namespace velmora

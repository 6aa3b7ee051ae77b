#include "core/glibc_expf.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmora {
namespace {

// 2^(i/32) rounded to a double, less i << 47 so that adding k << 47 scales it by 2^(k/32).
constexpr uint64_t kScales[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double kInvLn2Scaled = 0x1.71547652b82fep+5;  // 32 / ln 2
constexpr double kShift = 0x1.8p+52;                      // rounds a double to an integer
constexpr double kPoly0 = 0x1.c6af84b912394p-20;
constexpr double kPoly1 = 0x1.ebfce50fac4f3p-13;
constexpr double kPoly2 = 0x1.62e42ff0c52d6p-6;

uint32_t bitsOf(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
uint64_t bitsOf(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
double doubleOf(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Infinities, NaN, overflow and underflow; false for the ordinary inputs.
bool edgeCase(float x, float* result) {
    const uint32_t top = (bitsOf(x) >> 20) & 0x7ff;
    if (top < (bitsOf(88.0f) >> 20)) return false;
    if (bitsOf(x) == bitsOf(-INFINITY)) *result = 0.0f;
    else if (top >= (bitsOf(INFINITY) >> 20)) *result = x + x;
    else if (x > 0x1.62e42ep6f) *result = INFINITY;
    else if (x < -0x1.9fe368p6f) *result = 0.0f;
    else return false;
    return true;
}

// x * 32 / ln 2 = k + r, r in [-1/2, 1/2]; e^x = 2^(k/32) * 2^(r/32) ~ s * (poly(r)).
// kFused says whether each product-sum rounds once, as glibc's FMA build rounds them.
template <bool kFused>
#if defined(__x86_64__) || defined(_M_X64)
__attribute__((target("fma")))
#endif
float expf32(float x) {
    float edge;
    if (edgeCase(x, &edge)) return edge;
    const double xd = x;
    double kd, r, z, y;
    if (kFused) kd = __builtin_fma(kInvLn2Scaled, xd, kShift);
    else kd = kInvLn2Scaled * xd + kShift;
    const uint64_t ki = bitsOf(kd);
    kd -= kShift;
    if (kFused) r = __builtin_fma(kInvLn2Scaled, xd, -kd);
    else r = kInvLn2Scaled * xd - kd;
    const double s = doubleOf(kScales[ki % 32] + (ki << 47));
    const double r2 = r * r;
    if (kFused) {
        z = __builtin_fma(kPoly0, r, kPoly1);
        y = __builtin_fma(z, r2, __builtin_fma(kPoly2, r, 1.0));
    } else {
        z = kPoly0 * r + kPoly1;
        y = z * r2 + (kPoly2 * r + 1.0);
    }
    return float(y * s);
}

using ExpFn = float (*)(float);

// glibc's own choice between its two builds.
ExpFn chooseForm() {
#if defined(__x86_64__) || defined(_M_X64)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2")) return &expf32<true>;
#endif
    return &expf32<false>;
}

const ExpFn chosenForm = chooseForm();

} // namespace

float glibcExpf(float x) { return chosenForm(x); }
float glibcExpfPlain(float x) { return expf32<false>(x); }
float glibcExpfFused(float x) { return expf32<true>(x); }

} // namespace velmora

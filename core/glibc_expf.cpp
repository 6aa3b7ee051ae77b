#include "core/glibc_expf.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmora {
namespace {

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
    if (kFused) kd = __builtin_fma(kExpfInvLn2Scaled, xd, kExpfShift);
    else kd = kExpfInvLn2Scaled * xd + kExpfShift;
    const uint64_t ki = bitsOf(kd);
    kd -= kExpfShift;
    if (kFused) r = __builtin_fma(kExpfInvLn2Scaled, xd, -kd);
    else r = kExpfInvLn2Scaled * xd - kd;
    const double s = doubleOf(kExpfScales[ki % 32] + (ki << 47));
    const double r2 = r * r;
    if (kFused) {
        z = __builtin_fma(kExpfPoly0, r, kExpfPoly1);
        y = __builtin_fma(z, r2, __builtin_fma(kExpfPoly2, r, 1.0));
    } else {
        z = kExpfPoly0 * r + kExpfPoly1;
        y = z * r2 + (kExpfPoly2 * r + 1.0);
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

#pragma once
// The per-pixel rule's value type on the CPU: eight floats, one AVX2 register, two SSE2 ones,
// half an AVX-512 one. Only for translation units that compile the rule once per instruction
// set (the functions here inline into each).
#include <cstdint>
#include <cstring>

#include <xmmintrin.h>

#include "core/host_arithmetic.h"
#include "smear/composite.h"

#define VELMORA_INLINE inline __attribute__((always_inline))

namespace ovn_smear {

constexpr int32_t kLanes = 8;
using Floats = float __attribute__((vector_size(32)));
using Ints = int32_t __attribute__((vector_size(32)));

namespace lanes {

using HalfInts = int32_t __attribute__((vector_size(16)));
using EightDoubles = double __attribute__((vector_size(64)));
using EightBits64 = uint64_t __attribute__((vector_size(64)));

// Baseline SSE on the two halves ORed: the same code serves every build.
VELMORA_INLINE bool anyLane(const Ints& m) {
    HalfInts halves[2];
    std::memcpy(halves, &m, sizeof halves);
    return _mm_movemask_ps(__m128(halves[0] | halves[1])) != 0;
}

// Bit i set where lane i is.
VELMORA_INLINE uint32_t laneBits(const Ints& m) {
    HalfInts halves[2];
    std::memcpy(halves, &m, sizeof halves);
    return uint32_t(_mm_movemask_ps(__m128(halves[0]))) | uint32_t(_mm_movemask_ps(__m128(halves[1]))) << 4;
}

// e^x for x in [-5, 0] in double, within 1e-11 relative: reduction by ln 2 to |r| <= 0.35 (the
// high part of ln 2 has trailing zeros, so n * ln2Hi is exact), then Taylor to degree 9, whose
// remainder is below 7e-12. Estrin's scheme keeps the chain of dependent steps short.
VELMORA_INLINE EightDoubles expDoubles(const EightDoubles& x) {
    const double shifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    const EightDoubles n = (x * 1.4426950408889634 + shifter) - shifter;
    const EightDoubles r = (x - n * 6.93147180369123816490e-01) - n * 1.90821492927058770002e-10;
    const EightDoubles r2 = r * r;
    const EightDoubles r4 = r2 * r2;
    const EightDoubles a0 = r + 1.0;
    const EightDoubles a1 = r * (1.0 / 6.0) + 0.5;
    const EightDoubles a2 = r * (1.0 / 120.0) + 1.0 / 24.0;
    const EightDoubles a3 = r * (1.0 / 5040.0) + 1.0 / 720.0;
    const EightDoubles a4 = r * (1.0 / 362880.0) + 1.0 / 40320.0;
    const EightDoubles low = a1 * r2 + a0;
    const EightDoubles high = (a4 * r4 + (a3 * r2 + a2)) * r4;
    const EightDoubles p = high + low;
    // 2^n from n's bits in the shifted sum: its low bits are n in two's complement.
    const EightBits64 scale = ((EightBits64)(n + shifter) << 52) + uint64_t(0x3ff0000000000000);
    return p * (EightDoubles)scale;
}

} // namespace lanes

template <>
struct Lanes<Floats> {
    using Mask = Ints;
    VELMORA_INLINE static Floats splat(float v) { return Floats{} + v; }
    VELMORA_INLINE static Floats abs(const Floats& v) { return (Floats)((Ints)v & 0x7fffffff); }
    VELMORA_INLINE static bool any(const Ints& m) { return lanes::anyLane(m); }
    VELMORA_INLINE static Ints both(const Ints& a, const Ints& b) { return a & b; }
    VELMORA_INLINE static Ints andNot(const Ints& a, const Ints& b) { return a & ~b; }
    VELMORA_INLINE static Floats select(const Ints& m, const Floats& a, const Floats& b) { return m ? a : b; }
};

// The host's arithmetic lane by lane: every product rounded on its own, as HostArithmetic does,
// and expf's bits.
struct HostLaneArithmetic {
    VELMORA_INLINE static Floats along(float ux, const Floats& ex, float uy, const Floats& ey) {
        return uy * ey + ux * ex;
    }
    VELMORA_INLINE static Floats over(const Floats& w, float s, const Floats& k, const Floats& acc) {
        return w * s + (1.0f - k) * acc;
    }
    VELMORA_INLINE static Floats overAlpha(const Floats& alpha, const Floats& k) { return (1.0f - k) * alpha + k; }

    // The library's expf is within 0.502 units in the last place: it rounds e^x correctly except
    // within 0.002 units (at most 2.4e-10 relative) of a rounding boundary. Where the double value,
    // itself within 1e-11, rounds to the same float as its neighbours 3e-10 below and above it, no
    // boundary is that close and the rounded value is the library's; other lanes call the library.
    // Valid for x in [-5, 0], all the falloff asks for.
    VELMORA_INLINE static Floats exp(const Floats& x) {
        const lanes::EightDoubles y = lanes::expDoubles(__builtin_convertvector(x, lanes::EightDoubles));
        const Floats below = __builtin_convertvector(y * (1.0 - 3e-10), Floats);
        const Floats above = __builtin_convertvector(y * (1.0 + 3e-10), Floats);
        // Every pixel past a trail's end asks for e^-5: the library's value, once.
        static const float endValue = velmora::HostArithmetic::exp(-5.0f);
        const Ints atEnd = x == -5.0f;
        const Floats result0 = atEnd ? Floats{} + endValue : below;
        Floats result = result0;
        const Ints unsureLanes = (below != above) & ~atEnd;
        if (__builtin_expect(!lanes::anyLane(unsureLanes), 1)) return result;
        // About one call in thirty, and then mostly one lane.
        uint32_t unsure = lanes::laneBits(unsureLanes);
        do {
            const int32_t i = __builtin_ctz(unsure);
            unsure &= unsure - 1;
            result[i] = velmora::HostArithmetic::exp(x[i]);
        } while (unsure != 0);
        return result;
    }
};

} // namespace ovn_smear

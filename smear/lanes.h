#pragma once
// The per-pixel rule's value type on the CPU: Lanes<N> floats, sixteen on AVX-512 (one register),
// eight on AVX2 (one register) and SSE2 (two). Only for translation units that compile the rule
// once per instruction set (the functions here inline into each).
#include <cstdint>
#include <cstring>

#include <xmmintrin.h>

#include "core/host_arithmetic.h"
#include "smear/composite.h"

#define VELMORA_INLINE inline __attribute__((always_inline))

namespace ovn_smear {

namespace lanes {

using QuarterInts = int32_t __attribute__((vector_size(16)));
using FourFloats = float __attribute__((vector_size(16)));
using EightFloats = float __attribute__((vector_size(32)));
using EightInts = int32_t __attribute__((vector_size(32)));
using SixteenFloats = float __attribute__((vector_size(64)));
using SixteenInts = int32_t __attribute__((vector_size(64)));
using EightDoubles = double __attribute__((vector_size(64)));
using EightBits64 = uint64_t __attribute__((vector_size(64)));

// The plain vectors of N lanes, and half of one: a run of N / 2 consecutive pixels.
template <int32_t N>
struct Vectors;

template <>
struct Vectors<8> {
    using Floats = EightFloats;
    using Ints = EightInts;
    using Run = FourFloats;
    static constexpr Floats kRunOffsets = {0, 1, 2, 3, 0, 1, 2, 3};
    static constexpr Ints kFirstRun = {-1, -1, -1, -1, 0, 0, 0, 0};
    VELMORA_INLINE static Floats join(const Run& a, const Run& b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); }
    VELMORA_INLINE static Run low(const Floats& v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
    VELMORA_INLINE static Run high(const Floats& v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
    // Plain comparisons: SSE and AVX compare into vectors.
    VELMORA_INLINE static Ints keep(const Ints& m) { return m; }
};

template <>
struct Vectors<16> {
    using Floats = SixteenFloats;
    using Ints = SixteenInts;
    using Run = EightFloats;
    static constexpr Floats kRunOffsets = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    static constexpr Ints kFirstRun = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    VELMORA_INLINE static Floats join(const Run& a, const Run& b) {
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    VELMORA_INLINE static Run low(const Floats& v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
    VELMORA_INLINE static Run high(const Floats& v) { return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15); }
    // AVX-512 compares into mask registers. The compiler folds logic over such comparisons into
    // vectors of 32-bit booleans, which it then takes apart lane by lane; held as plain integers
    // (only the AVX-512 build makes vectors this wide) they stay whole.
    VELMORA_INLINE static Ints keep(Ints m) {
        __asm__("" : "+v"(m));
        return m;
    }
};

// Baseline SSE on the quarters ORed: the same code serves every build.
template <class I>
VELMORA_INLINE bool anyLane(const I& m) {
    constexpr size_t kQuarters = sizeof(I) / sizeof(QuarterInts);
    QuarterInts q[kQuarters];
    std::memcpy(q, &m, sizeof q);
    QuarterInts all = q[0];
    for (size_t i = 1; i < kQuarters; ++i) all |= q[i];
    return _mm_movemask_ps(__m128(all)) != 0;
}

// Bit i set where lane i is.
VELMORA_INLINE uint32_t laneBits(const EightInts& m) {
    QuarterInts q[2];
    std::memcpy(q, &m, sizeof q);
    return uint32_t(_mm_movemask_ps(__m128(q[0]))) | uint32_t(_mm_movemask_ps(__m128(q[1]))) << 4;
}

// 2^(j / 16) for j in [0, 8) and [8, 16), correctly rounded.
constexpr EightDoubles kSixteenthPowersLow = {0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0,
                                              0x1.2387a6e756238p+0, 0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0,
                                              0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0};
constexpr EightDoubles kSixteenthPowersHigh = {0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0,
                                               0x1.9c49182a3f090p+0, 0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0,
                                               0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0};

// e^x for x in [-5, 0] in double, within 1e-12 relative: x = (16 m + j) ln 2 / 16 + r with
// |r| <= ln 2 / 32, so e^x = 2^m 2^(j/16) e^r. The high part of ln 2 has trailing zeros, so n
// times its sixteenth is exact; e^r by Taylor to degree 5, whose remainder is below 2e-13.
VELMORA_INLINE EightDoubles expDoubles(const EightDoubles& x) {
    const double shifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    const EightDoubles shifted = x * 23.083120654223414 + shifter; // 16 / ln 2
    const EightDoubles n = shifted - shifter;
    const EightDoubles r = (x - n * (6.93147180369123816490e-01 / 16)) - n * (1.90821492927058770002e-10 / 16);
    const EightDoubles r2 = r * r;
    const EightDoubles low = r * 0.5 + 1.0;
    const EightDoubles high = r * (1.0 / 24.0) + 1.0 / 6.0;
    const EightDoubles p = ((r2 * (1.0 / 120.0) + high) * r2 + low) * r + 1.0;
    // n sits in the low bits of the shifted sum, in two's complement: j is the low four, m the rest.
    const EightBits64 bits = (EightBits64)shifted;
    // A lookup in a sixteen-entry table held in registers: the shuffle takes indices modulo 16.
    const EightDoubles table = __builtin_shuffle(kSixteenthPowersLow, kSixteenthPowersHigh, bits);
    const EightBits64 scale = ((bits >> 4) << 52) + uint64_t(0x3ff0000000000000);
    return (p * table) * (EightDoubles)scale;
}

// The library's expf is within 0.502 units in the last place: it rounds e^x correctly except
// within 0.002 units (at most 2.4e-10 relative) of a rounding boundary. Where the double value,
// itself within 1e-12, rounds to the same float as its neighbours 3e-10 below and above it, no
// boundary is that close and the rounded value is the library's. Returns the lanes it cannot
// vouch for. Valid for x in [-5, 0], all the falloff asks for.
VELMORA_INLINE EightInts expEight(const EightFloats& x, EightFloats& result) {
    const EightDoubles y = expDoubles(__builtin_convertvector(x, EightDoubles));
    const EightFloats below = __builtin_convertvector(y * (1.0 - 3e-10), EightFloats);
    const EightFloats above = __builtin_convertvector(y * (1.0 + 3e-10), EightFloats);
    // Every pixel past a trail's end asks for e^-5: the library's value, once.
    static const float endValue = velmora::HostArithmetic::exp(-5.0f);
    const EightInts atEnd = x == -5.0f;
    result = atEnd ? EightFloats{} + endValue : below;
    return (below != above) & ~atEnd;
}

} // namespace lanes

// The rule's value type: N floats whose comparisons come back through a select, as integer masks.
template <int32_t N>
struct Lanes_ {
    typename lanes::Vectors<N>::Floats v;
};

template <int32_t N>
using LaneFloats = Lanes_<N>;
template <int32_t N>
using LaneMask = typename lanes::Vectors<N>::Ints;

template <int32_t N>
VELMORA_INLINE LaneFloats<N> operator+(const LaneFloats<N>& a, const LaneFloats<N>& b) { return {a.v + b.v}; }
template <int32_t N>
VELMORA_INLINE LaneFloats<N> operator-(const LaneFloats<N>& a, const LaneFloats<N>& b) { return {a.v - b.v}; }
template <int32_t N>
VELMORA_INLINE LaneFloats<N> operator*(const LaneFloats<N>& a, const LaneFloats<N>& b) { return {a.v * b.v}; }
template <int32_t N>
VELMORA_INLINE LaneFloats<N> operator/(const LaneFloats<N>& a, const LaneFloats<N>& b) { return {a.v / b.v}; }
template <int32_t N>
VELMORA_INLINE LaneFloats<N> operator+(float a, const LaneFloats<N>& b) { return {a + b.v}; }
template <int32_t N>
VELMORA_INLINE LaneFloats<N> operator-(float a, const LaneFloats<N>& b) { return {a - b.v}; }
template <int32_t N>
VELMORA_INLINE LaneFloats<N> operator*(float a, const LaneFloats<N>& b) { return {a * b.v}; }
template <int32_t N>
VELMORA_INLINE LaneFloats<N> operator-(const LaneFloats<N>& a, float b) { return {a.v - b}; }
template <int32_t N>
VELMORA_INLINE LaneFloats<N> operator*(const LaneFloats<N>& a, float b) { return {a.v * b}; }
template <int32_t N>
VELMORA_INLINE LaneFloats<N> operator/(const LaneFloats<N>& a, float b) { return {a.v / b}; }

#define VELMORA_LANE_COMPARISON(op)                                                                      \
    template <int32_t N>                                                                                 \
    VELMORA_INLINE LaneMask<N> operator op(const LaneFloats<N>& a, const LaneFloats<N>& b) {             \
        constexpr LaneMask<N> all = LaneMask<N>{} - 1;                                                   \
        return lanes::Vectors<N>::keep(a.v op b.v ? all : LaneMask<N>{});                                \
    }
VELMORA_LANE_COMPARISON(<)
VELMORA_LANE_COMPARISON(>)
VELMORA_LANE_COMPARISON(<=)
VELMORA_LANE_COMPARISON(==)
#undef VELMORA_LANE_COMPARISON

template <int32_t N>
struct Lanes<Lanes_<N>> {
    using V = LaneFloats<N>;
    using Mask = LaneMask<N>;
    VELMORA_INLINE static V splat(float v) { return {typename lanes::Vectors<N>::Floats{} + v}; }
    VELMORA_INLINE static V abs(const V& v) {
        return {(typename lanes::Vectors<N>::Floats)((Mask)v.v & 0x7fffffff)};
    }
    VELMORA_INLINE static bool any(const Mask& m) { return lanes::anyLane(m); }
    VELMORA_INLINE static Mask both(const Mask& a, const Mask& b) { return a & b; }
    VELMORA_INLINE static Mask andNot(const Mask& a, const Mask& b) { return a & ~b; }
    VELMORA_INLINE static V select(const Mask& m, const V& a, const V& b) { return {m != 0 ? a.v : b.v}; }
};

// The host's arithmetic lane by lane: every product rounded on its own, as HostArithmetic does,
// and expf's bits.
struct HostLaneArithmetic {
    template <int32_t N>
    VELMORA_INLINE static LaneFloats<N> along(float ux, const LaneFloats<N>& ex, float uy, const LaneFloats<N>& ey) {
        return uy * ey + ux * ex;
    }
    template <int32_t N>
    VELMORA_INLINE static LaneFloats<N> over(const LaneFloats<N>& w, float s, const LaneFloats<N>& k,
                                             const LaneFloats<N>& acc) {
        return w * s + (1.0f - k) * acc;
    }
    template <int32_t N>
    VELMORA_INLINE static LaneFloats<N> overAlpha(const LaneFloats<N>& alpha, const LaneFloats<N>& k) {
        return (1.0f - k) * alpha + k;
    }

    // Eight lanes at a time in double; lanes the doubles cannot vouch for (about one call in
    // fifteen, then mostly one lane) call the library, out of line.
    template <int32_t N>
    VELMORA_INLINE static LaneFloats<N> exp(const LaneFloats<N>& x) {
        if constexpr (N == 8) {
            LaneFloats<N> result;
            const lanes::EightInts unsure = lanes::expEight(x.v, result.v);
            if (__builtin_expect(lanes::anyLane(unsure), 0)) libraryExp(x, lanes::laneBits(unsure), result);
            return result;
        } else {
            using Vec = lanes::Vectors<N>;
            lanes::EightFloats low, high;
            const lanes::EightInts lowUnsure = lanes::expEight(Vec::low(x.v), low);
            const lanes::EightInts highUnsure = lanes::expEight(Vec::high(x.v), high);
            LaneFloats<N> result{Vec::join(low, high)};
            if (__builtin_expect(lanes::anyLane(lowUnsure | highUnsure), 0)) {
                libraryExp(x, lanes::laneBits(lowUnsure) | lanes::laneBits(highUnsure) << 8, result);
            }
            return result;
        }
    }

private:
    template <int32_t N>
    __attribute__((noinline, cold)) static void libraryExp(const LaneFloats<N>& x, uint32_t lanes,
                                                          LaneFloats<N>& result) {
        for (; lanes != 0; lanes &= lanes - 1) {
            const int32_t i = __builtin_ctz(lanes);
            result.v[i] = velmora::HostArithmetic::exp(x.v[i]);
        }
    }
};

} // namespace ovn_smear

#pragma once
// The per-pixel rule's value type on the CPU: Lanes<N> floats, sixteen on AVX-512 (one register),
// eight on AVX2 (one register) and SSE2 (two). Only for translation units that compile the rule
// once per instruction set (the functions here inline into each).
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "core/float4.h"
#include "core/host_arithmetic.h"
#include "core/host_device.h"
#include "smear/composite.h"
#include "smear/lane_isa.h"

namespace ovn_smear {

using velmora::Float4;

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
    static constexpr Ints kLaneIndex = {0, 1, 2, 3, 4, 5, 6, 7};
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
    static constexpr Ints kLaneIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    VELMORA_INLINE static Floats join(const Run& a, const Run& b) {
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    VELMORA_INLINE static Run low(const Floats& v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
    VELMORA_INLINE static Run high(const Floats& v) { return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15); }
    // AVX-512 compares into mask registers. The compiler folds logic over such comparisons into
    // vectors of 32-bit booleans, which it then takes apart lane by lane; held as plain integers
    // (only the AVX-512 build makes vectors this wide) they stay whole.
    VELMORA_INLINE static Ints keep(Ints m) {
#if !defined(__clang__) // clang keeps them whole, and takes no 64-byte operand outside AVX-512 code
        __asm__("" : "+v"(m));
#endif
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

// Bit i set where lane i is; lanes are all ones or all zeros, so their sign bits say.
VELMORA_INLINE uint32_t laneBits(const EightBits64& m) {
    __m128d q[4];
    std::memcpy(q, &m, sizeof q);
    return uint32_t(_mm_movemask_pd(q[0]) | _mm_movemask_pd(q[1]) << 2 | _mm_movemask_pd(q[2]) << 4 |
                    _mm_movemask_pd(q[3]) << 6);
}

// 2^(j / 16) for j in [0, 8) and [8, 16), correctly rounded.
constexpr EightDoubles kSixteenthPowersLow = {0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0,
                                              0x1.2387a6e756238p+0, 0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0,
                                              0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0};
constexpr EightDoubles kSixteenthPowersHigh = {0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0,
                                               0x1.9c49182a3f090p+0, 0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0,
                                               0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0};

using FourDoubles = double __attribute__((vector_size(32)));
using FourBits64 = uint64_t __attribute__((vector_size(32)));
using FourInts64 = int64_t __attribute__((vector_size(32)));

// a * b + c for the exponential's double approximation alone, rounded once where the
// instruction set can: its result is checked against the float rounding boundaries, so fusing
// changes speed, not bits. In assembly, since the build keeps the compiler from fusing and
// GCC's intrinsics will not inline through the shared templates.
template <LaneIsa Isa>
VELMORA_INLINE EightDoubles mulAdd(EightDoubles a, const EightDoubles& b, const EightDoubles& c) {
#if !defined(__clang__)
    if constexpr (Isa == LaneIsa::kAvx512) {
        __asm__("vfmadd213pd %2, %1, %0" : "+v"(a) : "v"(b), "v"(c));
        return a;
    }
#endif
    return a * b + c;
}

// AVX2 works the exponential four doubles to a register (see expEight).
template <LaneIsa Isa>
VELMORA_INLINE FourDoubles mulAdd(FourDoubles a, const FourDoubles& b, const FourDoubles& c) {
#if !defined(__clang__)
    static_assert(Isa == LaneIsa::kAvx2, "four doubles to a register on AVX2 only");
    __asm__("vfmadd213pd %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));
    return a;
#else
    return a * b + c;
#endif
}

// 2^(j / 16) for the low four bits j of each lane: a lookup in a sixteen-entry table held in
// registers.
VELMORA_INLINE EightDoubles sixteenthPowers(const EightBits64& bits) {
#if defined(__clang__) // no two-table variable shuffle builtin: the same lookup lane by lane
    EightDoubles table;
    for (int i = 0; i < 8; ++i) {
        const uint64_t j = uint64_t(bits[i]) & 15;
        table[i] = j < 8 ? kSixteenthPowersLow[j] : kSixteenthPowersHigh[j - 8];
    }
    return table;
#else
    return __builtin_shuffle(kSixteenthPowersLow, kSixteenthPowersHigh, bits); // indices modulo 16
#endif
}

// AVX2 permutes four doubles across two registers: indices modulo 8 into each half of the
// table, then the half that bit 3 names.
VELMORA_INLINE FourDoubles sixteenthPowers(const FourBits64& bits) {
#if defined(__clang__)
    FourDoubles table;
    for (int i = 0; i < 4; ++i) {
        const uint64_t j = bits[i] & 15;
        table[i] = j < 8 ? kSixteenthPowersLow[j] : kSixteenthPowersHigh[j - 8];
    }
    return table;
#else
    const auto quarter = [](const EightDoubles& t, int q) __attribute__((always_inline)) {
        return q == 0 ? __builtin_shufflevector(t, t, 0, 1, 2, 3) : __builtin_shufflevector(t, t, 4, 5, 6, 7);
    };
    const FourDoubles low = __builtin_shuffle(quarter(kSixteenthPowersLow, 0), quarter(kSixteenthPowersLow, 1), bits);
    const FourDoubles high = __builtin_shuffle(quarter(kSixteenthPowersHigh, 0), quarter(kSixteenthPowersHigh, 1), bits);
    return (bits & 8) != 0 ? high : low;
#endif
}

template <class Doubles>
struct DoubleBits;
template <>
struct DoubleBits<EightDoubles> {
    using Type = EightBits64;
};
template <>
struct DoubleBits<FourDoubles> {
    using Type = FourBits64;
};

// The bits of e^x for x in [-5, 0] in double, within 1e-12 relative: x = (16 m + j) ln 2 / 16 + r
// with |r| <= ln 2 / 32, so e^x = 2^m 2^(j/16) e^r. The high part of ln 2 has trailing zeros,
// so n times its sixteenth is exact; e^r by Taylor to degree 5, whose remainder is below 2e-13.
template <LaneIsa Isa, class D>
VELMORA_INLINE typename DoubleBits<D>::Type expDoubleBits(const D& x) {
    using Bits = typename DoubleBits<D>::Type;
    const D shifter = D{} + 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    const D shifted = mulAdd<Isa>(x, D{} + 23.083120654223414, shifter); // 16 / ln 2
    const D n = shifted - shifter;
    const D r = mulAdd<Isa>(n, D{} - 1.90821492927058770002e-10 / 16, mulAdd<Isa>(n, D{} - 6.93147180369123816490e-01 / 16, x));
    D p = mulAdd<Isa>(r, D{} + 1.0 / 120.0, D{} + 1.0 / 24.0);
    p = mulAdd<Isa>(p, r, D{} + 1.0 / 6.0);
    p = mulAdd<Isa>(p, r, D{} + 0.5);
    p = mulAdd<Isa>(p, r, D{} + 1.0);
    p = mulAdd<Isa>(p, r, D{} + 1.0);
    // n sits in the low bits of the shifted sum, in two's complement: j is the low four, m the rest.
    const Bits bits = (Bits)shifted;
    // p * 2^(j/16) lies in [0.97, 2.1), so adding m to its exponent field is multiplying by 2^m.
    return (Bits)(p * sixteenthPowers(bits)) + ((bits >> 4) << 52);
}

// Bit i set where lane i's low bits less `from` fall below `width`, on AVX2. Signed: the masked
// bits are far below 2^63, and AVX2 compares 64-bit lanes only signed.
VELMORA_INLINE uint32_t lanesWithin(const FourBits64& bits, uint64_t lowBits, uint64_t from, uint64_t width) {
    const FourInts64 within = (FourInts64)((bits - from) & lowBits) < FourInts64{} + int64_t(width);
#if !defined(__clang__)
    uint32_t mask;
    __asm__("vmovmskpd %1, %0" : "=r"(mask) : "x"(within));
    return mask;
#else // takes no 32-byte operand outside AVX code
    return uint32_t(within[0] & 1) | uint32_t(within[1] & 1) << 1 | uint32_t(within[2] & 1) << 2 |
           uint32_t(within[3] & 1) << 3;
#endif
}

// The library's expf is within 0.502 units in the last place: it rounds e^x correctly except
// within 0.002 units (at most 2.4e-10 relative) of a rounding boundary. Where the double value,
// itself within 1e-12, lies more than 3e-10 from every point halfway between two floats, no
// boundary is that close and its rounding is the library's. The halfway points of the floats
// within a double's binade are the doubles whose low 29 bits are 2^28, and 3e-10 is at most
// 2.71e6 units of the double's last place. Returns the lanes it cannot vouch for, bit i for
// lane i. Valid for x in [-5, 0], all the falloff asks for.
template <LaneIsa Isa>
VELMORA_INLINE uint32_t expEight(const EightFloats& x, EightFloats& result) {
    constexpr uint64_t kLowBits = 0x1fffffff, kHalfway = 0x10000000, kWindow = 2710000;
    if constexpr (Isa == LaneIsa::kAvx2) {
        // Four lanes at a time: eight doubles are two registers here, and GCC takes them apart
        // lane by lane, through memory, to look the table up and to compare.
        const FourBits64 low =
            expDoubleBits<Isa>(__builtin_convertvector(__builtin_shufflevector(x, x, 0, 1, 2, 3), FourDoubles));
        const FourBits64 high =
            expDoubleBits<Isa>(__builtin_convertvector(__builtin_shufflevector(x, x, 4, 5, 6, 7), FourDoubles));
        result = __builtin_shufflevector(__builtin_convertvector((FourDoubles)low, FourFloats),
                                         __builtin_convertvector((FourDoubles)high, FourFloats), 0, 1, 2, 3, 4, 5, 6, 7);
        return lanesWithin(low, kLowBits, kHalfway - kWindow, 2 * kWindow) |
               lanesWithin(high, kLowBits, kHalfway - kWindow, 2 * kWindow) << 4;
    }
#if !defined(__clang__)
    EightDoubles wide;
    if constexpr (Isa == LaneIsa::kAvx512) {
        __asm__("vcvtps2pd %1, %0" : "=v"(wide) : "v"(x)); // GCC widens in quarters otherwise
    } else {
        wide = __builtin_convertvector(x, EightDoubles);
    }
#else
    const EightDoubles wide = __builtin_convertvector(x, EightDoubles);
#endif
    const EightBits64 bits = expDoubleBits<Isa>(wide);
    result = __builtin_convertvector((EightDoubles)bits, EightFloats);
    // Within the window, the low bits less its lower end are below its width, modulo 2^29.
    const EightBits64 unsure = (EightBits64)(((bits - (kHalfway - kWindow)) & kLowBits) < 2 * kWindow);
    return anyLane(unsure) ? laneBits(unsure) : 0;
}

} // namespace lanes

// The rule's value type: K registers of P floats, worked on side by side so the processor has
// K independent chains of the rule in flight. Comparisons come back through a select, as
// integer masks.
template <int32_t P, int32_t K>
struct LaneFloats {
    typename lanes::Vectors<P>::Floats v[K];
};

template <int32_t P, int32_t K>
struct LaneMask {
    typename lanes::Vectors<P>::Ints m[K];
};

#define VELMORA_LANE_ARITHMETIC(op)                                                                      \
    template <int32_t P, int32_t K>                                                                      \
    VELMORA_INLINE LaneFloats<P, K> operator op(const LaneFloats<P, K>& a, const LaneFloats<P, K>& b) {  \
        LaneFloats<P, K> r;                                                                              \
        _Pragma("GCC unroll 8") for (int32_t i = 0; i < K; ++i) r.v[i] = a.v[i] op b.v[i];                                       \
        return r;                                                                                        \
    }                                                                                                    \
    template <int32_t P, int32_t K>                                                                      \
    VELMORA_INLINE LaneFloats<P, K> operator op(float a, const LaneFloats<P, K>& b) {                    \
        LaneFloats<P, K> r;                                                                              \
        _Pragma("GCC unroll 8") for (int32_t i = 0; i < K; ++i) r.v[i] = a op b.v[i];                                            \
        return r;                                                                                        \
    }                                                                                                    \
    template <int32_t P, int32_t K>                                                                      \
    VELMORA_INLINE LaneFloats<P, K> operator op(const LaneFloats<P, K>& a, float b) {                    \
        LaneFloats<P, K> r;                                                                              \
        _Pragma("GCC unroll 8") for (int32_t i = 0; i < K; ++i) r.v[i] = a.v[i] op b;                                            \
        return r;                                                                                        \
    }
VELMORA_LANE_ARITHMETIC(+)
VELMORA_LANE_ARITHMETIC(-)
VELMORA_LANE_ARITHMETIC(*)
VELMORA_LANE_ARITHMETIC(/)
#undef VELMORA_LANE_ARITHMETIC

#define VELMORA_LANE_COMPARISON(op)                                                                      \
    template <int32_t P, int32_t K>                                                                      \
    VELMORA_INLINE LaneMask<P, K> operator op(const LaneFloats<P, K>& a, const LaneFloats<P, K>& b) {    \
        using I = typename lanes::Vectors<P>::Ints;                                                      \
        LaneMask<P, K> r;                                                                                \
        _Pragma("GCC unroll 8") for (int32_t i = 0; i < K; ++i) r.m[i] = lanes::Vectors<P>::keep(a.v[i] op b.v[i] ? I{} - 1 : I{}); \
        return r;                                                                                        \
    }
VELMORA_LANE_COMPARISON(<)
VELMORA_LANE_COMPARISON(>)
VELMORA_LANE_COMPARISON(<=)
VELMORA_LANE_COMPARISON(==)
#undef VELMORA_LANE_COMPARISON

template <int32_t P, int32_t K>
struct Lanes<LaneFloats<P, K>> {
    using V = LaneFloats<P, K>;
    using Mask = LaneMask<P, K>;
    // Whether a step's lanes are all done is data the processor cannot predict: a wrong guess
    // costs more than the few steps left to the selects.
    static constexpr bool kEarlyOut = false;
    VELMORA_INLINE static V splat(float v) {
        V r;
        #pragma GCC unroll 8
        for (int32_t i = 0; i < K; ++i) r.v[i] = typename lanes::Vectors<P>::Floats{} + v;
        return r;
    }
    VELMORA_INLINE static V abs(const V& v) {
        V r;
        #pragma GCC unroll 8
        for (int32_t i = 0; i < K; ++i) {
            r.v[i] = (typename lanes::Vectors<P>::Floats)((typename lanes::Vectors<P>::Ints)v.v[i] & 0x7fffffff);
        }
        return r;
    }
    VELMORA_INLINE static bool any(const Mask& m) {
        typename lanes::Vectors<P>::Ints all = m.m[0];
        #pragma GCC unroll 8
        for (int32_t i = 1; i < K; ++i) all |= m.m[i];
        return lanes::anyLane(all);
    }
    VELMORA_INLINE static Mask both(const Mask& a, const Mask& b) {
        Mask r;
        #pragma GCC unroll 8
        for (int32_t i = 0; i < K; ++i) r.m[i] = a.m[i] & b.m[i];
        return r;
    }
    VELMORA_INLINE static Mask andNot(const Mask& a, const Mask& b) {
        Mask r;
        #pragma GCC unroll 8
        for (int32_t i = 0; i < K; ++i) r.m[i] = a.m[i] & ~b.m[i];
        return r;
    }
    // clampUnit's comparisons, each chosen from directly: through select, every comparison
    // would become an integer mask and back.
    VELMORA_INLINE static V clampUnit(const V& v) {
        using F = typename lanes::Vectors<P>::Floats;
        const F zero = F{}, one = F{} + 1.0f;
        V r;
        #pragma GCC unroll 8
        for (int32_t i = 0; i < K; ++i) {
            const F atLeastZero = zero > v.v[i] ? zero : v.v[i];
            r.v[i] = one < atLeastZero ? one : atLeastZero;
        }
        return r;
    }
    VELMORA_INLINE static V select(const Mask& m, const V& a, const V& b) {
        V r;
        #pragma GCC unroll 8
        for (int32_t i = 0; i < K; ++i) r.v[i] = m.m[i] != 0 ? a.v[i] : b.v[i];
        return r;
    }
};

// The rule's colourAt for the band code: one source's colour, whatever pixel the rule asks for.
// Defined here, outside the band code's target regions, as the rule that calls it is: a call
// from baseline code into a function of a wider target could not inline.
struct SourceColour {
    Float4 colour;
    VELMORA_INLINE Float4 operator()(int32_t, int32_t) const { return colour; }
};

// The host's arithmetic lane by lane: every product rounded on its own, as HostArithmetic does,
// and expf's bits.
template <LaneIsa Isa>
struct HostLaneArithmetic {
    template <class V>
    VELMORA_INLINE static V along(float ux, const V& ex, float uy, const V& ey) {
        return uy * ey + ux * ex;
    }
    template <class V>
    VELMORA_INLINE static V over(const V& w, float s, const V& k, const V& acc) {
        return w * s + (1.0f - k) * acc;
    }
    template <class V>
    VELMORA_INLINE static V overAlpha(const V& alpha, const V& k) {
        return (1.0f - k) * alpha + k;
    }

    // Eight lanes at a time in double; lanes the doubles cannot vouch for (about one call in
    // fifteen, then mostly one lane) call the library, out of line.
    template <int32_t P, int32_t K>
    VELMORA_INLINE static LaneFloats<P, K> exp(const LaneFloats<P, K>& x) {
        constexpr int32_t kEights = P / 8 * K;
        lanes::EightFloats part[kEights];
        #pragma GCC unroll 8
        for (int32_t i = 0; i < K; ++i) {
            if constexpr (P == 8) {
                part[i] = x.v[i];
            } else {
                part[2 * i] = lanes::Vectors<P>::low(x.v[i]);
                part[2 * i + 1] = lanes::Vectors<P>::high(x.v[i]);
            }
        }
        uint64_t unsure = 0;
        #pragma GCC unroll 8
        for (int32_t i = 0; i < kEights; ++i) unsure |= uint64_t(lanes::expEight<Isa>(part[i], part[i])) << (8 * i);
        LaneFloats<P, K> result;
        #pragma GCC unroll 8
        for (int32_t i = 0; i < K; ++i) {
            if constexpr (P == 8) {
                result.v[i] = part[i];
            } else {
                result.v[i] = lanes::Vectors<P>::join(part[2 * i], part[2 * i + 1]);
            }
        }
        if (__builtin_expect(unsure != 0, 0)) libraryExp(x, unsure, result);
        return result;
    }

private:
    template <class V>
    __attribute__((noinline, cold)) static void libraryExp(const V& x, uint64_t lanes, V& result) {
        // In place: copies of the whole step in and out cost more than the lanes' calls.
        using Lane = float __attribute__((may_alias));
        const Lane* in = reinterpret_cast<const Lane*>(&x);
        Lane* out = reinterpret_cast<Lane*>(&result);
        for (; lanes != 0; lanes &= lanes - 1) {
            const int32_t i = __builtin_ctzll(lanes);
            out[i] = velmora::HostArithmetic::exp(in[i]);
        }
    }
};

} // namespace ovn_smear

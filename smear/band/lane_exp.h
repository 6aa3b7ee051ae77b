#pragma once
// The lanes' single-precision exponential, bit for bit the C library's: for the falloff's
// x = -5 t, t in [0, 1]. Only for the lanes (see lanes.h).
#include <cstdint>
#include <cstring>

#include "core/glibc_expf.h"
#include "core/host_device.h"
#include "smear/band/lane_vectors.h"
#include "smear/lane_isa.h"

namespace ovn_smear {
namespace lanes {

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

// a * b + c for the exponential's double evaluations alone, rounded once where the instruction
// set can: the checked approximation only gets faster for it, and the library's algorithm needs
// it, fused as the library's build for such processors fuses. In assembly, since the build keeps
// the compiler from fusing and GCC's intrinsics will not inline through the shared templates.
// `Subtracts`: a * b - c, rounded once the same way, with no negation before it.
template <LaneIsa Isa, bool Subtracts = false>
VELMORA_INLINE EightDoubles mulAdd(EightDoubles a, const EightDoubles& b, const EightDoubles& c) {
#if !defined(__clang__)
    if constexpr (Isa == LaneIsa::kAvx512) {
        if constexpr (Subtracts) {
            __asm__("vfmsub213pd %2, %1, %0" : "+v"(a) : "v"(b), "v"(c));
        } else {
            __asm__("vfmadd213pd %2, %1, %0" : "+v"(a) : "v"(b), "v"(c));
        }
        return a;
    }
#endif
    if constexpr (Subtracts) return a * b - c;
    return a * b + c;
}

// AVX2 works the exponential four doubles to a register (see expEight).
template <LaneIsa Isa, bool Subtracts = false>
VELMORA_INLINE FourDoubles mulAdd(FourDoubles a, const FourDoubles& b, const FourDoubles& c) {
#if !defined(__clang__)
    static_assert(Isa == LaneIsa::kAvx2, "four doubles to a register on AVX2 only");
    if constexpr (Subtracts) {
        __asm__("vfmsub213pd %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));
    } else {
        __asm__("vfmadd213pd %2, %1, %0" : "+x"(a) : "x"(b), "x"(c));
    }
    return a;
#else
    if constexpr (Subtracts) return a * b - c;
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

// Four floats to four doubles in one instruction: GCC widens them two at a time, the upper pair
// through memory, on the exponential's critical path.
VELMORA_INLINE FourDoubles widen(const FourFloats& x) {
#if !defined(__clang__)
    FourDoubles d;
    __asm__("vcvtps2pd %1, %0" : "=x"(d) : "x"(x));
    return d;
#else
    return __builtin_convertvector(x, FourDoubles);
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
            expDoubleBits<Isa>(widen(__builtin_shufflevector(x, x, 0, 1, 2, 3)));
        const FourBits64 high =
            expDoubleBits<Isa>(widen(__builtin_shufflevector(x, x, 4, 5, 6, 7)));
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

// The C library's single-precision exponential where it is glibc's (2.28 on): x = (k + r) ln 2 / 32
// with |r| <= 1/2, then 2^(k/32) from a table of 2^(i/32) (each less i << 47) and 2^(r/32) by a
// cubic, every step in double and fused exactly as its build for processors with FMA fuses them,
// the build it runs wherever the AVX2 and AVX-512 band code runs. Its bits are the library's by
// construction, with nothing to check; a test holds it to the library on every float the falloff
// can ask for.
#if defined(__GLIBC__) && !defined(__clang__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 28)
constexpr bool kLibraryExpInLanes = true;
#else
constexpr bool kLibraryExpInLanes = false; // another library, or no fused assembly: checked as above
#endif


// The table's entries for the low five bits of each lane. AVX-512: two two-table shuffles of
// sixteen, the half that bit 4 names.
VELMORA_INLINE EightBits64 expTableAt(const EightBits64& bits) {
#if defined(__clang__)
    EightBits64 t;
    for (int i = 0; i < 8; ++i) t[i] = velmora::kExpfScales[bits[i] & 31];
    return t;
#else
    EightBits64 q[4];
    std::memcpy(q, velmora::kExpfScales, sizeof q);
    const EightBits64 low = __builtin_shuffle(q[0], q[1], bits), high = __builtin_shuffle(q[2], q[3], bits);
    return (bits & 16) != 0 ? high : low;
#endif
}

// AVX2: a gather from the table in memory, one instruction where eight permutes would do.
VELMORA_INLINE FourBits64 expTableAt(const FourBits64& bits) {
#if defined(__clang__)
    FourBits64 t;
    for (int i = 0; i < 4; ++i) t[i] = velmora::kExpfScales[bits[i] & 31];
    return t;
#else
    const FourBits64 index = bits & 31;
    FourBits64 t, mask;
    __asm__("vpcmpeqq %[m], %[m], %[m]\n\tvpgatherqq %[m], (%[table], %[index], 8), %[t]"
            : [t] "=&x"(t), [m] "=&x"(mask)
            : [table] "r"(velmora::kExpfScales), [index] "x"(index),
              "m"(*reinterpret_cast<const uint64_t(*)[32]>(velmora::kExpfScales)));
    return t;
#endif
}

template <LaneIsa Isa, class D>
VELMORA_INLINE D libraryExpDouble(const D& x) {
    using Bits = typename DoubleBits<D>::Type;
    const D shift = D{} + velmora::kExpfShift, invLn2N = D{} + velmora::kExpfInvLn2Scaled;
    const D shifted = mulAdd<Isa>(x, invLn2N, shift);
    const Bits k = (Bits)shifted;
    const D kd = shifted - shift;
    const D r = mulAdd<Isa, true>(x, invLn2N, kd); // x invLn2N - kd
    const D s = (D)(expTableAt(k) + (k << 47));
    const D z = mulAdd<Isa>(r, D{} + velmora::kExpfPoly0, D{} + velmora::kExpfPoly1);
    const D r2 = r * r;
    const D y = mulAdd<Isa>(r, D{} + velmora::kExpfPoly2, D{} + 1.0);
    return mulAdd<Isa>(z, r2, y) * s;
}

// The library's expf of eight lanes, on AVX2 and AVX-512 where kLibraryExpInLanes.
template <LaneIsa Isa>
VELMORA_INLINE EightFloats libraryExpEight(const EightFloats& x) {
    if constexpr (Isa == LaneIsa::kAvx2) {
        const FourDoubles low =
            libraryExpDouble<Isa>(widen(__builtin_shufflevector(x, x, 0, 1, 2, 3)));
        const FourDoubles high =
            libraryExpDouble<Isa>(widen(__builtin_shufflevector(x, x, 4, 5, 6, 7)));
        return __builtin_shufflevector(__builtin_convertvector(low, FourFloats),
                                       __builtin_convertvector(high, FourFloats), 0, 1, 2, 3, 4, 5, 6, 7);
    } else {
        EightDoubles wide;
#if !defined(__clang__)
        __asm__("vcvtps2pd %1, %0" : "=v"(wide) : "v"(x));
#else
        wide = __builtin_convertvector(x, EightDoubles);
#endif
        return __builtin_convertvector(libraryExpDouble<Isa>(wide), EightFloats);
    }
}

} // namespace lanes
} // namespace ovn_smear

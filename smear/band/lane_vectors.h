#pragma once
// The plain vectors the CPU lanes are made of, and the tests over their masks. Only for the band
// code and the lanes (see lanes.h).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "core/host_device.h"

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

// |v| lane by lane, by its sign bits.
template <class F>
VELMORA_INLINE F absOf(const F& v) {
    using I = decltype(v < v);
    return (F)((I)v & 0x7fffffff);
}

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

} // namespace lanes
} // namespace ovn_smear

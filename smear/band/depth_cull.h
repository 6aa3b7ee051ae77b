#pragma once
// Which vectors the depth test leaves as they are, and which it hides wholly. Band code: included
// by the band_<set>.cpp files only, inside their target regions.
#include <cstdint>

#include <immintrin.h>

#include "smear/band/lanes.h"
#include "smear/lane_isa.h"

namespace ovn_smear {
namespace {

// Whether any lane of a mask is set. AVX reads a whole register's sign bits in one instruction and
// AVX-512 tests its lanes into a mask register, where the baseline ORs the quarters first: the
// test decides most vectors of a trail, in collecting and laying alike.
template <LaneIsa Isa, class I>
VELMORA_INLINE bool anyOf(const I& m) {
#if !defined(__clang__) // clang checks the AVX builtins wherever the band code is built
    if constexpr (Isa != LaneIsa::kSse2 && sizeof(I) == 32) {
        return _mm256_movemask_ps((__m256)m) != 0;
    } else if constexpr (Isa == LaneIsa::kAvx512 && sizeof(I) == 64) {
        return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0;
    }
#endif
    return lanes::anyLane(m);
}

// How the depth test meets the lanes of a vector, d being each lane's own depth less the
// source's.
enum class DepthMeets : uint8_t {
    kNoneNearer, // it changes no weight: the rule is laid without it
    kSome,
    kAllHidden,  // every weight becomes exactly zero: the vector is left out
};

// Hidden wholly are exactly the vectors whose every lane the rule gives a weight of exactly zero:
// every lane's d already makes the smoothstep's factor 0, or without a tolerance hides it; and
// where spans are exact the trail's weight is finite, so 0 times it is 0. d >= tolerance makes
// d / tolerance at least 1 however it rounds; where only the quotient rounds up to 1, the vector
// is laid and the rule gives it its zeros.
template <LaneIsa Isa, class Vec>
VELMORA_INLINE DepthMeets depthMeets(const typename Vec::Floats& d, float tolerance) {
    using I = typename Vec::Ints;
    const I nearer = Vec::keep(d > 0.0f ? I{} - 1 : I{});
    if (!anyOf<Isa>(nearer)) return DepthMeets::kNoneNearer;
    const I kept = tolerance > 0.0f ? Vec::keep(d < tolerance ? I{} - 1 : I{}) : ~nearer;
    return anyOf<Isa>(kept) ? DepthMeets::kSome : DepthMeets::kAllHidden;
}

} // namespace
} // namespace ovn_smear

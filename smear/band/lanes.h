#pragma once
// The per-pixel rule's value type on the CPU: Lanes<N> floats, sixteen on AVX-512 (one register),
// eight on AVX2 (one register) and SSE2 (two). Only for translation units that compile the rule
// once per instruction set (the functions here inline into each).
#include <cstdint>
#include <cstring>

#include "core/float4.h"
#include "core/host_arithmetic.h"
#include "core/host_device.h"
#include "smear/band/lane_exp.h"
#include "smear/band/lane_vectors.h"
#include "smear/composite.h"
#include "smear/lane_isa.h"

namespace ovn_smear {

using velmora::Float4;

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
        for (int32_t i = 0; i < K; ++i) r.v[i] = lanes::absOf(v.v[i]);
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
    template <class U, class V>
    VELMORA_INLINE static V along(const U& ux, const V& ex, const U& uy, const V& ey) {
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

    // glibc's expf, whose bits these lanes give by its own algorithm, is monotone on [-5, 0] and
    // gives e^-5 as the falloff's constant at -5: so for t in [0, 1] the falloff lies within
    // [0, 1] before its clamp, which changes nothing (a test holds the lanes to the clamped rule
    // on every such t) and is left out. NaN passes either way.
    static constexpr bool kExpStaysInFalloff = lanes::kLibraryExpInLanes && Isa != LaneIsa::kSse2;

    // Eight lanes at a time in double: by the library's own algorithm where it is known, else
    // checked, and lanes the doubles cannot vouch for (about one call in fifteen, then mostly one
    // lane) call the library, out of line.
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
        if constexpr (lanes::kLibraryExpInLanes && Isa != LaneIsa::kSse2) {
            #pragma GCC unroll 8
            for (int32_t i = 0; i < kEights; ++i) part[i] = lanes::libraryExpEight<Isa>(part[i]);
        } else {
            #pragma GCC unroll 8
            for (int32_t i = 0; i < kEights; ++i) unsure |= uint64_t(lanes::expEight<Isa>(part[i], part[i])) << (8 * i);
        }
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

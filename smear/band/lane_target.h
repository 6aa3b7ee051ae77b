#pragma once
// The instruction sets the band code is compiled for. Each file band_<set>.cpp includes the same
// band headers once, inside a region that compiles every function for its set; the processor's
// choice is made once, in smear_band.cpp.
//
// AVX2 is taken with FMA, which every AVX2 processor we run on has. Contraction stays off
// everywhere, so the rule rounds each product on its own as the host and the device do; only the
// exponential's double approximation fuses, on purpose and in assembly (lanes.h), where its
// result is checked against the float rounding boundaries and fusing changes speed, not bits.
// AVX-512 takes its VL, BW and DQ parts, which the lanes' masks and conversions use.
#define VELMORA_TARGET_AVX2 "avx2,fma"
#define VELMORA_TARGET_AVX512 "avx512f,avx512vl,avx512bw,avx512dq"

// Clang refuses every call that passes a vector between functions of different targets, as the
// region's code does with the baseline helpers it shares (lanes.h); its builds (the fuzzers)
// compile each region for the baseline, which gives the same bits more slowly.
#define VELMORA_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define VELMORA_TARGET_REGION_BEGIN(features)
#define VELMORA_TARGET_REGION_END
#else
#define VELMORA_TARGET_REGION_BEGIN(features) VELMORA_PRAGMA(GCC push_options) VELMORA_PRAGMA(GCC target(features))
#define VELMORA_TARGET_REGION_END VELMORA_PRAGMA(GCC pop_options)
#endif

// Where the band code keeps a call: out of line, a function's loop keeps its registers to itself
// rather than sharing them with the loop over a band's list (each boundary measured when it came
// in; inlined, the others' loops slowed more than the calls cost).
#define VELMORA_OUT_OF_LINE __attribute__((noinline))

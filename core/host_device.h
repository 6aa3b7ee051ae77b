#pragma once
// Marks code that both the host compiler and nvcc compile (the per-pixel rule, shared records).
#if defined(__CUDACC__)
#define VELMORA_HD __host__ __device__
#else
#define VELMORA_HD
#endif

// Inlined into every caller, whatever the compiler weighs: the rule's steps, so the CPU lanes
// compile them once per instruction set with no vector crossing a call, and the planners' reads,
// which run once or twice per pixel and cost less than a call.
#if defined(__CUDACC__)
#define VELMORA_INLINE __forceinline__
#else
#define VELMORA_INLINE inline __attribute__((always_inline))
#endif

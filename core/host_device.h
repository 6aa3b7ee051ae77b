#pragma once
// Marks code that both the host compiler and nvcc compile (the per-pixel rule, shared records).
#if defined(__CUDACC__)
#define VELMORA_HD __host__ __device__
#else
#define VELMORA_HD
#endif

#pragma once
// The one place the engine meets the CUDA runtime. Tests build the same engine sources against
// our CPU emulation of the runtime, which defines VELMORA_CUDA_EMULATION and supplies the header.
#if defined(VELMORA_CUDA_EMULATION)
#include "cuda_runtime_emulation.h"
#else
#include <cuda_runtime.h>
#endif

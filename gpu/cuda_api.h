#pragma once
// The one place the engine meets the CUDA runtime. The tests build the same engine sources with
// their own emulation first on the include path.
#include <cuda_runtime.h>

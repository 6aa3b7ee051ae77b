#pragma once
// Stands in for the toolkit's header, so the engine sources build unchanged against the emulation.
#include "cuda_runtime_emulation.h"

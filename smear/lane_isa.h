#pragma once
#include <cstdint>

namespace ovn_smear {

// The instruction sets the CPU lanes are compiled for; each runs wherever a wider one does.
// The AVX2 build also uses FMA, which every AVX2 processor we run on has.
enum class LaneIsa : int32_t { kSse2, kAvx2, kAvx512 };

} // namespace ovn_smear

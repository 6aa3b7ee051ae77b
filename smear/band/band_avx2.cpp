// The band code for AVX2.
#include "smear/band/band_isa.h"

VELMORA_TARGET_REGION_BEGIN(VELMORA_TARGET_AVX2)
#include "smear/band/band_driver.h"

namespace ovn_smear {

void smearBandAvx2(const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources, size_t count,
                   float* scratch, Float4* out) {
    // The curve, depth and exactness variant is chosen here once per band, from the frame's
    // settings.
    smearBandOn<LaneIsa::kAvx2>(frame, band, columns, sources, count, scratch, out);
}

// A last step shorter than eight goes through padded local arrays, so n can be any length.
void exponentialFalloffsAvx2(const float* t, float* f, size_t n) { exponentialFalloffsOn<LaneIsa::kAvx2>(t, f, n); }

} // namespace ovn_smear

VELMORA_TARGET_REGION_END

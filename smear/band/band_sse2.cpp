// The band code for SSE2, the baseline: every x86-64 processor runs it, so it opens no target
// region.
#include "smear/band/band_isa.h"
#include "smear/band/band_driver.h"

namespace ovn_smear {

void smearBandSse2(const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources, size_t count,
                   float* scratch, Float4* out) {
    smearBandOn<LaneIsa::kSse2>(frame, band, columns, sources, count, scratch, out);
}

void exponentialFalloffsSse2(const float* t, float* f, size_t n) { exponentialFalloffsOn<LaneIsa::kSse2>(t, f, n); }

} // namespace ovn_smear


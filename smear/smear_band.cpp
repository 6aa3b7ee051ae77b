/*
 * Picks which instruction-set build of the band compositor runs, and answers two questions about a
 * band: how much scratch it takes and whether the exact-reach rule holds. A call to smearBand gets
 * the processor's widest set, detected once and kept, then goes through the switch in
 * smearBandWith, which tests can enter directly. The compositing itself happens in the functions
 * dispatched to.
 */
#include "smear/smear_band.h"

#include <cmath>

#include "smear/band/band_entries.h"
#include "smear/band/plain_batch.h"
#include "smear/band/plane_layout.h"
#include "smear/band/trail_shapes.h"

namespace ovn_smear {

size_t bandScratchFloats(int32_t width, int32_t bandRows) {
    // Widening before multiplying keeps the product in size_t, so large frames do not overflow 32
    // bits.
    return size_t(planeRowsOf(bandRows)) * 5 * size_t(strideOf(width)) + TrailShapes::scratchFloats() +
           PlainBatch::scratchFloats();
}

bool exactApplies(const CompositeSettings& s, int32_t width, int32_t height) {
    // A float's 24-bit significand holds every integer up to 16777216; 16777217 would round back
    // to it.
    constexpr int32_t kExactOffsets = int32_t(1) << 24;
    if (std::isnan(s.smearStrength)) return false;
    // A NaN tolerance matters only with depth on.
    if (s.depthEnabled && std::isnan(s.depthTolerance)) return false;
    return width <= kExactOffsets && height <= kExactOffsets;
}

LaneIsa widestLaneIsa() {
    // __builtin_cpu_supports also asks whether the system saves the wider registers.
    static const LaneIsa isa = [] {
        // All four subsets must be present; with avx512f alone the choice falls to the AVX2 test.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")) {
            return LaneIsa::kAvx512;
        }
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? LaneIsa::kAvx2 : LaneIsa::kSse2;
    }();
    return isa;
}

void smearBandWith(LaneIsa isa, const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources,
                   size_t count, float* scratch, Float4* out) {
    switch (isa) {
    case LaneIsa::kAvx512: return smearBandAvx512(frame, band, columns, sources, count, scratch, out);
    case LaneIsa::kAvx2: return smearBandAvx2(frame, band, columns, sources, count, scratch, out);
    // Takes kSse2 and any value without a case, so a new LaneIsa needs one here and in
    // exponentialFalloffs.
    default: return smearBandSse2(frame, band, columns, sources, count, scratch, out);
    }
}

void smearBand(const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources, size_t count,
               float* scratch, Float4* out) {
    smearBandWith(widestLaneIsa(), frame, band, columns, sources, count, scratch, out);
}

void exponentialFalloffs(LaneIsa isa, const float* t, float* f, size_t n) {
    switch (isa) {
    case LaneIsa::kAvx512: return exponentialFalloffsAvx512(t, f, n);
    case LaneIsa::kAvx2: return exponentialFalloffsAvx2(t, f, n);
    default: return exponentialFalloffsSse2(t, f, n);
    }
}

} // namespace ovn_smear

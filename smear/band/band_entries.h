/*
 * Declares, per instruction set, one function that smears a band and one that evaluates the
 * exponential falloff over an array; the processor must support the set called.
 */
#pragma once
// The band code's entry points, one per instruction set (band_<set>.cpp); smear_band.cpp chooses.
#include <cstddef>
#include <cstdint>

#include "smear/smear_band.h"

namespace ovn_smear {

// `scratch` is overwritten with the band's planes, so concurrent calls need separate ones; `out`
// is the whole frame's, written only within the band's rows and `columns`.
void smearBandSse2(const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources, size_t count,
                   float* scratch, Float4* out);
void smearBandAvx2(const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources, size_t count,
                   float* scratch, Float4* out);
void smearBandAvx512(const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources, size_t count,
                     float* scratch, Float4* out);

void exponentialFalloffsSse2(const float* t, float* f, size_t n);
void exponentialFalloffsAvx2(const float* t, float* f, size_t n);
void exponentialFalloffsAvx512(const float* t, float* f, size_t n);

} // namespace ovn_smear

#pragma once
// Composites one band of rows: every source of the band's list, in list order, laid over the
// exact column spans of each row its trail can reach, in runs of a few pixels, two registers of
// lanes per step (sixteen lanes each on AVX-512, eight otherwise). Per pixel the
// sources go in list order, so the band comes out as the per-pixel rule gives it. Trails of a
// displacement the band meets again and again are laid from weights worked out once
// (trail_shapes.h), a row at a time in whole vectors.
#include <cstddef>
#include <cstdint>

#include "smear/composite.h"
#include "smear/lane_isa.h"
#include "smear/pixel.h"
#include "smear/plan_rules.h"

namespace ovn_smear {

struct BandFrame {
    PlanInputs inputs;               // the caller's planes, read in place
    const Float4* colours = nullptr; // the source image, W x H
    CompositeSettings settings{};    // depthEnabled as the plan reads depth
};

// Floats of scratch one thread needs to composite bands of a frame this wide.
size_t bandScratchFloats(int32_t width);

// Columns [first, end) of the frame. Pieces of a band side by side come out as the whole band
// does, so a frame of few bands can still keep many threads busy.
struct ColumnSpan {
    int32_t first = 0, end = 0;
};

// Piece `piece` of `pieces` cut evenly across a frame `width` columns wide.
inline ColumnSpan pieceColumns(int32_t width, int32_t piece, int32_t pieces) {
    return ColumnSpan{int32_t(int64_t(width) * piece / pieces), int32_t(int64_t(width) * (piece + 1) / pieces)};
}

// Writes rows [16 band, 16 band + 16) (cut by the frame) of `out` (W x H), within `columns`.
// `sources` are the pixel indices of the sources whose footprints cross the band, in compositing
// order. Allocates nothing and cannot throw.
void smearBand(const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources, size_t count,
               float* scratch, Float4* out);

// The widest instruction set this processor runs; smearBand uses it.
LaneIsa widestLaneIsa();

// smearBand on a given instruction set, up to widestLaneIsa(), so tests can hold each to the rule.
void smearBandWith(LaneIsa isa, const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources,
                   size_t count, float* scratch, Float4* out);

// The exponential falloff as the lanes evaluate it, so tests can hold it to
// smearFalloff over many more t than frames reach.
void exponentialFalloffs(LaneIsa isa, const float* t, float* f, size_t n);

} // namespace ovn_smear

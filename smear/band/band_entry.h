#pragma once
// One entry of a band's list as the band lays it, and the ways it may be laid. Band code:
// included by the band_<set>.cpp files only, inside their target regions.
#include <cstdint>

#include "core/float4.h"
#include "smear/band/trail_shapes.h"
#include "smear/composite.h"
#include "smear/smear_band.h"
#include "smear/source_reach.h"

namespace ovn_smear {
namespace {

// An entry is one source, or a row group of sources side by side in one row that move by the same
// bits, set up once for the band.
struct Entry {
    TrailTerms terms;
    Float4 colour;
    SourceReach reach;                 // unwritten where the shape is cached
    int32_t firstColumn, lastColumn;   // within the frame and the slice
    int32_t firstRow = 1, lastRow = 0; // within the band; none until set
    TrailShape* shape = nullptr;       // its cached weights, where the trail fits them
    float dx;                          // the displacement across, which the footprint's columns follow
    uint32_t pixel;
    uint32_t sources = 1;              // of a row group, the pixels from `pixel` rightwards
    int32_t firstRun = 0, endRun = 0;  // a plain trail's runs in the band's plain batch
    TrailPath path = TrailPath::kNone;
};

} // namespace
} // namespace ovn_smear

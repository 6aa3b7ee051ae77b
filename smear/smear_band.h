#pragma once
// Composites one band of rows (see README.md here for the engine's terms): every entry of the
// band's list, in list order, laid over the pixels of the band its trail reaches by the path
// chosen for it, so the band comes out as the per-pixel rule gives it.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/float4.h"
#include "smear/composite.h"
#include "smear/lane_isa.h"
#include "smear/plan_rules.h"

namespace ovn_smear {

using velmora::Float4;

// The ways a band lays an entry's trail; the band's setup chooses one per entry
// (band/entry_setup.h says when each applies and why it gives the rule's bits).
enum class TrailPath : uint8_t { kNone, kRowGroup, kShapedRows, kShaped, kSteepRuns, kPlain };
constexpr int32_t kTrailPaths = 6;

// For tests: paths switched off, and what each laid. kShaped off caches no shape at all, and so
// also leaves out kRowGroup and kShapedRows; kNone and kPlain cannot be switched off. Renders
// pass none.
struct BandProbe {
    bool off[kTrailPaths] = {};
    bool neighbourSetupOff = false; // every entry set up in full, none from its left neighbour's
    bool setUpOnly = false;         // entries and their rows set up, nothing laid: what the setup costs
    std::atomic<uint64_t> entries[kTrailPaths] = {};
    std::atomic<uint64_t> neighbourSetups{0};
    std::atomic<uint64_t> shapedBandsInLanes{0}; // entries of bands that look shapes up, set up eight at a time
    std::atomic<uint64_t> largePlainTrails{0}; // too large for a batch of plain trails: laid on their own
};

// Bands are one, two or four tile rows.
constexpr int32_t kTallestBand = 4 * kTileSize;

struct BandFrame {
    PlanInputs inputs;               // the caller's planes, read in place
    const Float4* colours = nullptr; // the source image, W x H
    CompositeSettings settings{};    // depthEnabled as the plan reads depth
    BandProbe* probe = nullptr;
    int32_t bandRows = kTileSize;    // the plan's
};

// Floats of scratch one thread needs to composite bands of `bandRows` rows of a frame this wide.
size_t bandScratchFloats(int32_t width, int32_t bandRows);

// Columns [first, end) of the frame. Slices of a band side by side come out as the whole band
// does, so a frame of few bands can still keep many threads busy.
struct ColumnSpan {
    int32_t first = 0, end = 0;
};

// Slice `slice` of `slices` cut evenly across a frame `width` columns wide.
inline ColumnSpan sliceColumns(int32_t width, int32_t slice, int32_t slices) {
    return ColumnSpan{int32_t(int64_t(width) * slice / slices), int32_t(int64_t(width) * (slice + 1) / slices)};
}

// Where weights a trail does not reach are exact zeros, so only its reach is visited: strength
// and tolerance are not NaN (a NaN weighs on every pixel it meets), and pixel offsets convert to
// float exactly. Elsewhere a source weighs on every pixel of its footprint, as the rule over a
// tile list gives it.
bool exactApplies(const CompositeSettings& s, int32_t width, int32_t height);

// Writes rows [R band, R band + R) (cut by the frame) of `out` (W x H), within `columns`, where R
// is frame.bandRows, at most kTallestBand.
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

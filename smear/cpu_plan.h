#pragma once
// The CPU engine's plan: the moving pixels in compositing order, and for each band of rows the
// sources whose footprint crosses it, in that order. No tile index: a band list holds a
// source once however far the trail runs along the band, so a long pan costs what a short one
// does. Lists for many bands at once (long vertical trails on huge frames) are built a window of
// bands at a time within a budget of entries.
#include <cstdint>
#include <vector>

#include "core/fresh_array.h"
#include "core/render_settings.h"
#include "core/thread_pool.h"
#include "smear/compositing_order.h"
#include "smear/plan_rules.h"
#include "smear/smear_band.h"

namespace ovn_smear {

// Bands are whole tile rows, one, two or four of them (kTallestBand), so a band list holds
// exactly the sources that the tile lists of its tiles hold between them.
//
// The rows of a band for a frame this size composited by `threads`. A band sets up again every
// source whose trail crosses it, so taller bands set each source up fewer times (one thread,
// 64 rows against 16: the varying-motion frames 3 to 8 % quicker); but cells are taken whole,
// and with too few of them a thread is left with the last while the others wait. So bands of 64
// rows need 16 a thread, and of 32 rows 8 (a 1080-row frame's 34 bands of 32 rows: on four
// threads 2 to 5 % quicker than its 68 of 16, on eight 4 to 14 % slower). Nor do a band's planes
// grow past 64 rows of 2048 columns: on two threads the 2160-row pan composited a few per cent
// slower in bands of 64 rows than of 32.
int32_t bandRowsFor(int32_t width, int32_t height, unsigned threads);

// Entries of band lists held at once (256 MiB); a single band larger than this is still built.
constexpr uint64_t kBandEntryBudget = uint64_t(1) << 26;

// The bands a source's footprint crosses, inclusive: its tile rows.
struct BandSpan {
    int32_t first, last;

    bool operator==(const BandSpan& o) const { return first == o.first && last == o.last; }
    bool operator!=(const BandSpan& o) const { return !(*this == o); }
};

struct CpuSmearPlan {
    PlanInputs inputs;
    int32_t bandRows = kTileSize;
    int32_t bands = 0;
    FreshArray<uint32_t> order; // pixel indices of the moving pixels, compositing order
    // Each source's bands, in the same order: worked out once, read by every window's lists.
    FreshArray<BandSpan> bandSpans;
    // Entries per band and piece of `order`: piece-major, `bands` per piece. What the lists of
    // any window take, and where each piece writes into them, without reading the sources again.
    Pieces pieces{0, 1};
    std::vector<uint64_t> pieceBandEntries;
};

// How the CPU engine reads the render's planes (null ones absent): one missing vector component
// leaves both absent, since half a vector is no vector, and depth counts only where connected.
PlanInputs cpuPlanInputs(const velmora::RenderSettings& settings, const float* vectorX, const float* vectorY,
                         const float* depth, int32_t width, int32_t height);

// The plan for bands of `bandRows` rows: kTileSize, twice or four times it. Throws std::bad_alloc
// when memory runs out.
CpuSmearPlan buildCpuSmearPlan(const PlanInputs& in, velmora::ThreadPool& pool, int32_t bandRows = kTileSize);

// The band lists of bands [firstBand, endBand): the pixel indices of band b's sources are
// sources[offsets[b - firstBand] .. offsets[b - firstBand + 1]), in compositing order.
struct BandLists {
    int32_t firstBand = 0, endBand = 0;
    std::vector<uint64_t> offsets;
    FreshArray<uint32_t> sources;
};

// Slices side by side per band for a pool of `threads`, so that a frame of few bands still gives
// every thread cells to take; 1 where bands alone do.
int32_t bandSlicesFor(int32_t bands, int32_t width, unsigned threads);

// The end of the window of bands from firstBand whose lists fit budgetEntries; one band at least.
int32_t bandWindowEnd(const CpuSmearPlan& plan, int32_t firstBand, uint64_t budgetEntries);

// Builds the lists of [firstBand, endBand) into `lists`, reusing its storage.
void fillBandLists(const CpuSmearPlan& plan, int32_t firstBand, int32_t endBand, BandLists& lists,
                   velmora::ThreadPool& pool);

} // namespace ovn_smear

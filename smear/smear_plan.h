#pragma once
#include <cstdint>
#include <vector>

#include "core/fresh_array.h"
#include "core/thread_pool.h"
#include "smear/plan_rules.h"
#include "smear/source.h"

namespace ovn_smear {

using velmora::FreshArray;

// Upper bound on tile-index entries (512 MiB of indices); a larger index is refused as out of memory.
constexpr uint64_t kMaxTileEntries = uint64_t(1) << 27;

// Depth-ordered moving pixels with a 16 x 16 tile index. Four flat arrays so the GPU engine
// can upload it with four plain copies.
// The large arrays are on fresh storage: the planner writes every element, except a depth that
// stays zero, so they are not zeroed first.
struct SmearPlan {
    int32_t tilesX = 0;
    FreshArray<Source> sources;          // ascending bucket, raster order within a bucket
    FreshArray<float> pixelDepth;        // W x H, depth as the planner read it
    std::vector<uint64_t> tileOffsets;   // T + 1 prefix sums into tileSources
    FreshArray<int32_t> tileSources;     // source indices grouped by tile, ascending per tile
};

// Throws std::bad_alloc when memory runs out or the tile index would exceed kMaxTileEntries
// (the GPU engine then builds it in windows of tile rows, below).
// Absent planes (null) read as zeros.
// Built on the process's thread pool, or the one given; the plan does not depend on how many
// threads the pool has.
SmearPlan buildSmearPlan(int32_t width, int32_t height, const float* vectorX, const float* vectorY,
                         const float* depth, bool depthEnabled, int32_t bucketCount,
                         float displacementScale);
SmearPlan buildSmearPlan(int32_t width, int32_t height, const float* vectorX, const float* vectorY,
                         const float* depth, bool depthEnabled, int32_t bucketCount, float displacementScale,
                         velmora::ThreadPool& pool);

// The sources and per-pixel depth of a plan, its tile index left for building window by window
// (tileOffsets is empty, or a single 0 for an empty frame). buildSmearPlan is this plus the whole index.
SmearPlan buildSmearPlanSources(int32_t width, int32_t height, const float* vectorX, const float* vectorY,
                                const float* depth, bool depthEnabled, int32_t bucketCount,
                                float displacementScale, velmora::ThreadPool& pool);

// Tile rows [first, end), and how many index entries they hold when a planner says so.
struct TileRows {
    int32_t first = 0, end = 0;
    uint64_t entries = 0;
};

// The part of a tile index that covers some tile rows: T + 1 offsets for the window's tiles, row
// after row from rows.first, and their lists, exactly as in the whole frame's index.
struct TileIndexWindow {
    TileRows rows;
    std::vector<uint64_t> tileOffsets;
    FreshArray<int32_t> tileSources;
};

int32_t tileRowsOf(int32_t height);

// Consecutive windows of tile rows covering the frame, each holding at most maxEntries index
// entries. Throws std::bad_alloc when one tile row alone holds more.
std::vector<TileRows> tileIndexWindows(const SmearPlan& plan, int32_t width, int32_t height, uint64_t maxEntries,
                                       velmora::ThreadPool& pool);

// The whole frame's tile index into plan.tileOffsets and plan.tileSources, as buildSmearPlan
// leaves them. Throws std::bad_alloc as buildTileIndexWindow does.
void buildWholeTileIndex(SmearPlan& plan, int32_t width, int32_t height, uint64_t maxEntries,
                         velmora::ThreadPool& pool);

// Throws std::bad_alloc when memory runs out or the window holds more than maxEntries entries.
TileIndexWindow buildTileIndexWindow(const SmearPlan& plan, int32_t width, int32_t height, TileRows rows,
                                     uint64_t maxEntries, velmora::ThreadPool& pool);

} // namespace ovn_smear

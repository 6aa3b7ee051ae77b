#pragma once
#include <cstdint>
#include <vector>

#include "core/thread_pool.h"
#include "smear/huge_page_arrays.h"
#include "smear/plan_rules.h"
#include "smear/source.h"

namespace ovn_smear {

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

// Throws std::bad_alloc when memory runs out or the tile index would exceed kMaxTileEntries.
// Absent planes (null) read as zeros.
// Built on the process's thread pool, or the one given; the plan does not depend on how many
// threads the pool has.
SmearPlan buildSmearPlan(int32_t width, int32_t height, const float* vectorX, const float* vectorY,
                         const float* depth, bool depthEnabled, int32_t bucketCount,
                         float displacementScale);
SmearPlan buildSmearPlan(int32_t width, int32_t height, const float* vectorX, const float* vectorY,
                         const float* depth, bool depthEnabled, int32_t bucketCount, float displacementScale,
                         velmora::ThreadPool& pool);

} // namespace ovn_smear

#pragma once
// The CPU engine as it was before it followed the trails: each tile's list of the GPU plan once,
// culled to the rows and columns a trail can reach, eight pixels of a tile row per step. Kept as
// the yardstick the benchmarks measure the engine against.
#include <cstddef>
#include <cstdint>

#include "core/float4.h"
#include "core/render_settings.h"
#include "smear/composite.h"
#include "smear/smear_plan.h"

namespace ovn_smear {

using velmora::Float4;

struct TileWalk {
    int32_t width = 0, height = 0;
    const Float4* colours = nullptr; // the source copy, W x H
    const SmearPlan* plan = nullptr;
    CompositeSettings settings{};
    Float4* out = nullptr; // W x H; only the rows asked for are written
};

// True when the walk gives the per-pixel rule's bits for these settings and frame size: the
// weights it passes over must be exact zeros, which a NaN strength or tolerance would make NaN,
// and pixel offsets must convert to float without rounding.
bool tileWalkApplies(const CompositeSettings& settings, int32_t width, int32_t height);

// Renders rows [firstRow, endRow) into walk.out, bit for bit as compositeSmearPixel with
// HostArithmetic over each pixel's tile list. Allocates nothing and cannot throw.
void walkTileRows(const TileWalk& walk, int32_t firstRow, int32_t endRow);

// Each runs wherever a wider one does.
enum class TileWalkIsa : int32_t { kSse2, kAvx2, kAvx512 };

// The widest instruction set this processor runs; walkTileRows uses it.
TileWalkIsa widestTileWalkIsa();

// walkTileRows on a given instruction set, so tests can hold each to the rule. Only those up to
// widestTileWalkIsa().
void walkTileRowsWith(TileWalkIsa isa, const TileWalk& walk, int32_t firstRow, int32_t endRow);

// The whole engine call as it was: copies of the planes, the GPU plan with its tile index, strips
// of 128 rows through runRows, a result image copied out. Same result codes.
int32_t renderSmearByTileWalk(const velmora::RenderSettings& settings, const Float4* sourceCopy, const float* vectorX,
                              const float* vectorY, const float* adjustedDepth, int32_t width, int32_t height,
                              Float4* outputBuffer);

} // namespace ovn_smear

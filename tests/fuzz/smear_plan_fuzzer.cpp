// buildSmearPlan with hostile planes, sizes, bucket counts and scales, checking the plan it returns
// against what the renderers rely on: every source once, in compositing order, indexed by every
// tile its trail can reach.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/thread_pool.h"
#include "smear/smear_plan.h"
#include "tests/fuzz/fuzz_input.h"

namespace velmora::fuzz {

// Decodes one input into a frame size, three planes, a bucket count and a scale, calls
// buildSmearPlan once and checks the plan it returns. The checks run from the outside in, first
// the shape of the tile offsets, then the sources, then the index that joins them, because the
// later loops subscript with numbers the earlier checks have bounded. A failed check aborts the
// process, while running out of memory ends the case quietly. FUZZ_CHECK prints the name below, so
// it must be declared before the first check.
constexpr const char* kFuzzerName = "smear plan fuzzer";
namespace {


// Made once, and one thread: the process's pool would wake every core for a few thousand pixels,
// and their coverage counters, shared by all, would then cost more than the planning.
velmora::ThreadPool& planPool() {
    static velmora::ThreadPool pool(1);
    return pool;
}

// The plan against what the renderers rely on. Left out of the coverage the fuzzer steers by: its
// loops compare every entry of the plan, and tracing those comparisons cost more than planning.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void checkPlan(const ovn_smear::SmearPlan& plan, int32_t width, int32_t height, size_t n) {
    FUZZ_CHECK(!plan.tileOffsets.empty() && plan.tileOffsets.front() == 0, "tile offsets must start at 0");
    if (n == 0) {
        FUZZ_CHECK(plan.sources.empty() && plan.tileSources.empty(), "an empty frame has no sources");
        return;
    }
    constexpr int32_t tile = ovn_smear::kTileSize;
    const int32_t tilesX = (width + tile - 1) / tile, tilesY = (height + tile - 1) / tile;
    FUZZ_CHECK(plan.tilesX == tilesX, "tilesX");
    FUZZ_CHECK(plan.tileOffsets.size() == size_t(tilesX) * size_t(tilesY) + 1, "one offset per tile and one more");
    FUZZ_CHECK(std::is_sorted(plan.tileOffsets.begin(), plan.tileOffsets.end()), "tile offsets must not fall");
    FUZZ_CHECK(plan.tileOffsets.back() == plan.tileSources.size(), "last offset is the index size");
    FUZZ_CHECK(plan.pixelDepth.size() == n, "one depth per pixel");
    for (float v : plan.pixelDepth) FUZZ_CHECK(v >= 0.0f && v <= 1.0f, "pixel depth outside [0, 1]");

    std::vector<bool> seen(n, false);
    for (size_t s = 0; s < plan.sources.size(); ++s) {
        const ovn_smear::Source& src = plan.sources[s];
        FUZZ_CHECK(src.x >= 0 && src.x < width && src.y >= 0 && src.y < height, "source outside the frame");
        const size_t i = size_t(src.y) * size_t(width) + size_t(src.x);
        FUZZ_CHECK(!seen[i], "a pixel became two sources");
        seen[i] = true;
        FUZZ_CHECK(std::isfinite(src.dx) && std::isfinite(src.dy) && src.length >= 0.0001f, "bad displacement");
        FUZZ_CHECK(src.depth >= 0.0f && src.depth <= 1.0f && src.bucket >= 0, "bad depth or bucket");
        if (s > 0) {
            const ovn_smear::Source& prev = plan.sources[s - 1];
            FUZZ_CHECK(prev.bucket < src.bucket ||
                           (prev.bucket == src.bucket && (prev.y < src.y || (prev.y == src.y && prev.x < src.x))),
                       "sources out of compositing order");
        }
    }
    std::vector<bool> inOwnTile(plan.sources.size(), false);
    for (int32_t t = 0; t < tilesX * tilesY; ++t) {
        for (uint64_t k = plan.tileOffsets[size_t(t)]; k < plan.tileOffsets[size_t(t) + 1]; ++k) {
            const int32_t s = plan.tileSources[size_t(k)];
            FUZZ_CHECK(s >= 0 && size_t(s) < plan.sources.size(), "tile index names no source");
            if (k > plan.tileOffsets[size_t(t)]) {
                FUZZ_CHECK(plan.tileSources[size_t(k) - 1] < s, "a tile's sources out of order");
            }
            const ovn_smear::Source& src = plan.sources[size_t(s)];
            if (src.x / tile + (src.y / tile) * tilesX == t) inOwnTile[size_t(s)] = true;
        }
    }
    for (bool found : inOwnTile) FUZZ_CHECK(found, "a source missing from its own tile");
}

void runOne(FuzzInput& in) {
    // Either side up to 256, at most 4096 pixels: every tile layout, fast runs.
    const int32_t width = int32_t(in.byte()) + (in.flag() ? 0 : -1);  // -1 and 0 included
    const int32_t heightLimit = width > 0 ? std::max(1, 4096 / width) : 256;
    const int32_t height = int32_t(in.byte() % uint32_t(std::min(heightLimit, 256) + 1)) - (in.flag() ? 1 : 0);
    const uint8_t planes = in.byte();
    const bool depthEnabled = (planes & 8) != 0;
    const int32_t bucketCount = in.hostileInt();
    const float scale = in.hostileFloat();

    const size_t n = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
    float palette[8];
    for (float& v : palette) v = in.hostileFloat();
    std::vector<float> vx(n), vy(n), depth(n);
    for (size_t i = 0; i < n; ++i) {
        vx[i] = palette[in.byte() & 7];
        vy[i] = palette[in.byte() & 7];
        depth[i] = palette[in.byte() & 7];
    }
    const float* x = (planes & 1) ? nullptr : vx.data();
    const float* y = (planes & 2) ? nullptr : vy.data();
    const float* d = (planes & 4) ? nullptr : depth.data();

    ovn_smear::SmearPlan plan;
    try {
        plan = ovn_smear::buildSmearPlan(width, height, x, y, d, depthEnabled, bucketCount, scale, planPool());
    } catch (const std::bad_alloc&) {
        return;  // a refused index is an answer, not a fault
    }

    checkPlan(plan, width, height, n);
}

}  // namespace
}  // namespace velmora::fuzz

// Each call builds its own reader, so no read position carries over between inputs. Failures abort
// instead of returning, and libFuzzer expects 0 for a normal run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::fuzz::FuzzInput in(data, size);
    velmora::fuzz::runOne(in);
    return 0;
}

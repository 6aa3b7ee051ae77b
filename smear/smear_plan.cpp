#include "smear/smear_plan.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "smear/huge_page_arrays.h"

namespace ovn_smear {
namespace {

constexpr int32_t kMinBuckets = 256;
constexpr int32_t kMaxBuckets = 262144;
constexpr float kMaxDisplacementPixels = 1000000.0f;
constexpr float kMinLength = 0.0001f;

// The scan and the footprint passes run these once or twice per pixel; a call each costs more
// than their arithmetic.
#define VELMORA_PLAN_INLINE inline __attribute__((always_inline))

// Tiles touched by the box around a trail: half the displacement either side plus the one
// pixel over which the trail fades across its axis.
struct Footprint {
    int32_t tx0, tx1, ty0, ty1; // inclusive

    uint64_t tileCount() const { return uint64_t(tx1 - tx0 + 1) * uint64_t(ty1 - ty0 + 1); }
    bool operator==(const Footprint& o) const { return tx0 == o.tx0 && tx1 == o.tx1 && ty0 == o.ty0 && ty1 == o.ty1; }
};

// Edges of a footprint as pixel columns or rows clamped to [0, size - 1]. Below zero floor and
// truncation both clamp to 0, and above it they agree; a ceiling is a truncation plus one where
// the value was not whole (truncating a float gives a float, so the comparison is exact). The
// values are finite and below 2^32, where the 64-bit conversion is exact: no library call,
// which baseline x86-64 makes of std::floor, and footprints take four each.
VELMORA_PLAN_INLINE int32_t lowEdge(float v, int32_t size) {
    return int32_t(std::min<int64_t>(int64_t(std::max(v, 0.0f)), size - 1));
}
VELMORA_PLAN_INLINE int32_t highEdge(float v, int32_t size) {
    int64_t i = int64_t(v); // v >= 1: it lies a pixel past the source
    i += float(i) < v ? 1 : 0;
    return int32_t(std::min<int64_t>(i, size - 1));
}

VELMORA_PLAN_INLINE Footprint footprintOf(const Source& s, int32_t width, int32_t height) {
    const float hx = std::fabs(s.dx) * 0.5f;
    const float hy = std::fabs(s.dy) * 0.5f;
    const float fx = float(s.x);
    const float fy = float(s.y);
    // Non-negative, so the divisions are shifts.
    const auto tileOf = [](int32_t v) { return int32_t(uint32_t(v) / uint32_t(kTileSize)); };
    return Footprint{tileOf(lowEdge((fx - hx) - 1.0f, width)), tileOf(highEdge((hx + fx) + 1.0f, width)),
                     tileOf(lowEdge((fy - hy) - 1.0f, height)), tileOf(highEdge((hy + fy) + 1.0f, height))};
}

VELMORA_PLAN_INLINE float cleanDisplacement(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, -kMaxDisplacementPixels, kMaxDisplacementPixels);
}

// The displacement of pixel i as the planner reads it; both passes of the scan must agree exactly.
struct Motion {
    float dx, dy, length;
};

VELMORA_PLAN_INLINE Motion motionAt(const float* vectorX, const float* vectorY, size_t i, float displacementScale) {
    const float dx = cleanDisplacement(vectorX ? displacementScale * vectorX[i] : 0.0f);
    const float dy = cleanDisplacement(vectorY ? displacementScale * vectorY[i] : 0.0f);
    return Motion{dx, dy, std::sqrt(dy * dy + dx * dx)};
}

} // namespace

SmearPlan buildSmearPlan(int32_t width, int32_t height, const float* vectorX, const float* vectorY,
                         const float* depth, bool depthEnabled, int32_t bucketCount,
                         float displacementScale) {
    SmearPlan plan;
    if (width <= 0 || height <= 0) {
        plan.tileOffsets.assign(1, 0);
        return plan;
    }
    plan.tilesX = int32_t((int64_t(width) + kTileSize - 1) / kTileSize);
    const int64_t tilesY = (int64_t(height) + kTileSize - 1) / kTileSize;
    const size_t tileCount = size_t(int64_t(plan.tilesX) * tilesY);
    const size_t pixelCount = size_t(width) * size_t(height);
    resizeOnHugePages(plan.pixelDepth, pixelCount);

    const int32_t buckets = std::clamp(bucketCount, kMinBuckets, kMaxBuckets);
    const float bucketScale = float(buckets);
    const bool readDepth = depthEnabled && depth != nullptr;

    // Stable counting sort by bucket without an intermediate list: the first scan counts, the second
    // places each source straight into its sorted slot, so ties keep raster order and the source
    // array is allocated once, at its final size. The second also counts the tile index.
    std::vector<uint64_t> start(size_t(buckets) + 1, 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            float d = 0.0f;
            if (readDepth) {
                const float v = depth[i];
                d = (!std::isfinite(v) || v < 0.0f) ? 0.0f : std::min(v, 1.0f);
            }
            plan.pixelDepth[i] = d;
            if (motionAt(vectorX, vectorY, i, displacementScale).length < kMinLength) continue;
            ++start[size_t(std::min(int32_t(d * bucketScale), buckets - 1)) + 1];
        }
    }
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    resizeOnHugePages(plan.sources, size_t(start.back()));

    // Every footprint's size is known as its source is placed: refuse an oversized index before
    // anything walks the tiles of every (possibly enormous) footprint. The per-tile counts come
    // from a 2D difference array, four updates per footprint, so counting costs nothing per tile
    // entry; updating it here, in raster order, keeps its rows in cache and saves a pass.
    // Neighbouring pixels mostly share a footprint: a run of equal ones is added at once.
    const size_t diffWidth = size_t(plan.tilesX) + 1;
    std::vector<int64_t> diff(diffWidth * (size_t(tilesY) + 1), 0);
    Footprint run{};
    int64_t runLength = 0;
    const auto addRun = [&] {
        diff[size_t(run.ty0) * diffWidth + size_t(run.tx0)] += runLength;
        diff[size_t(run.ty0) * diffWidth + size_t(run.tx1) + 1] -= runLength;
        diff[(size_t(run.ty1) + 1) * diffWidth + size_t(run.tx0)] -= runLength;
        diff[(size_t(run.ty1) + 1) * diffWidth + size_t(run.tx1) + 1] += runLength;
    };
    uint64_t entries = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const Motion m = motionAt(vectorX, vectorY, i, displacementScale);
            if (m.length < kMinLength) continue;
            const float d = plan.pixelDepth[i];
            const int32_t bucket = std::min(int32_t(d * bucketScale), buckets - 1);
            const Source s{x, y, bucket, m.dx, m.dy, m.length, d};
            plan.sources[size_t(start[size_t(bucket)]++)] = s;
            const Footprint fp = footprintOf(s, width, height);
            entries += fp.tileCount();
            if (entries > kMaxTileEntries) throw std::bad_alloc();
            if (runLength > 0 && fp == run) {
                ++runLength;
                continue;
            }
            if (runLength > 0) addRun();
            run = fp;
            runLength = 1;
        }
    }
    if (runLength > 0) addRun();
    start = std::vector<uint64_t>();
    for (int64_t ty = 0; ty < tilesY; ++ty) {
        for (size_t tx = 0; tx < diffWidth; ++tx) {
            const size_t i = size_t(ty) * diffWidth + tx;
            if (tx > 0) diff[i] += diff[i - 1];
            if (ty > 0) diff[i] += diff[i - diffWidth] - (tx > 0 ? diff[i - diffWidth - 1] : 0);
        }
    }

    plan.tileOffsets.assign(tileCount + 1, 0);
    for (int64_t ty = 0; ty < tilesY; ++ty) {
        for (int32_t tx = 0; tx < plan.tilesX; ++tx) {
            plan.tileOffsets[size_t(ty) * size_t(plan.tilesX) + size_t(tx) + 1] =
                uint64_t(diff[size_t(ty) * diffWidth + size_t(tx)]);
        }
    }
    diff = std::vector<int64_t>();
    for (size_t t = 1; t <= tileCount; ++t) {
        plan.tileOffsets[t] += plan.tileOffsets[t - 1];
        if (plan.tileOffsets[t] > kMaxTileEntries) throw std::bad_alloc();
    }

    resizeOnHugePages(plan.tileSources, size_t(plan.tileOffsets[tileCount]));
    std::vector<uint64_t> cursor(plan.tileOffsets.begin(), plan.tileOffsets.end() - 1);
    // Locals, not members: the entries written are int32_t like tilesX, so the compiler would
    // otherwise reload the row stride after every entry.
    const size_t tilesX = size_t(plan.tilesX);
    const Source* const sources = plan.sources.data();
    int32_t* const tileSources = plan.tileSources.data();
    uint64_t* const next = cursor.data();
    // Sources are visited in compositing order, so every tile's list comes out in that order.
    // Consecutive sources with one footprint go to each of its tiles as one run of indices.
    const int32_t sourceCount = int32_t(plan.sources.size()); // at most kMaxTileEntries
    Footprint fp = sourceCount > 0 ? footprintOf(sources[0], width, height) : Footprint{};
    for (int32_t first = 0; first < sourceCount;) {
        int32_t end = first + 1;
        Footprint following = fp;
        while (end < sourceCount) {
            following = footprintOf(sources[size_t(end)], width, height);
            if (!(following == fp)) break;
            ++end;
        }
        for (int32_t ty = fp.ty0; ty <= fp.ty1; ++ty) {
            uint64_t* const row = next + size_t(ty) * tilesX;
            for (int32_t tx = fp.tx0; tx <= fp.tx1; ++tx) {
                int32_t* const list = tileSources + row[tx];
                for (int32_t s = first; s < end; ++s) list[s - first] = s;
                row[tx] += uint64_t(end - first);
            }
        }
        first = end;
        fp = following;
    }
    return plan;
}

} // namespace ovn_smear

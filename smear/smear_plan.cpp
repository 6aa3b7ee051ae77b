#include "smear/smear_plan.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace ovn_smear {
namespace {

constexpr int32_t kMinBuckets = 256;
constexpr int32_t kMaxBuckets = 262144;
constexpr float kMaxDisplacementPixels = 1000000.0f;
constexpr float kMinLength = 0.0001f;

// Tiles touched by the box around a trail: half the displacement either side plus the one
// pixel over which the trail fades across its axis.
struct Footprint {
    int32_t tx0, tx1, ty0, ty1; // inclusive

    uint64_t tileCount() const { return uint64_t(tx1 - tx0 + 1) * uint64_t(ty1 - ty0 + 1); }
};

// Saturating: a trail near the right end of a 2^31-pixel-wide row must not wrap.
int32_t toInt32(float v) {
    return int32_t(std::clamp(v, -2147483648.0f, 2147483520.0f));
}

Footprint footprintOf(const Source& s, int32_t width, int32_t height) {
    const float hx = std::fabs(s.dx) * 0.5f;
    const float hy = std::fabs(s.dy) * 0.5f;
    const float fx = float(s.x);
    const float fy = float(s.y);
    const int32_t x0 = toInt32(std::floor((fx - hx) - 1.0f));
    const int32_t x1 = toInt32(std::ceil((hx + fx) + 1.0f));
    const int32_t y0 = toInt32(std::floor((fy - hy) - 1.0f));
    const int32_t y1 = toInt32(std::ceil((hy + fy) + 1.0f));
    return Footprint{std::max(x0, 0) / kTileSize, std::min(x1, width - 1) / kTileSize,
                     std::max(y0, 0) / kTileSize, std::min(y1, height - 1) / kTileSize};
}

float cleanDisplacement(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, -kMaxDisplacementPixels, kMaxDisplacementPixels);
}

// Stable counting sort by bucket: ties keep the raster order of the scan.
std::vector<Source> sortedByBucket(const std::vector<Source>& scanned, int32_t buckets) {
    std::vector<uint64_t> start(size_t(buckets) + 1, 0);
    for (const Source& s : scanned) ++start[size_t(s.bucket) + 1];
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<Source> sorted(scanned.size());
    for (const Source& s : scanned) sorted[start[size_t(s.bucket)]++] = s;
    return sorted;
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
    plan.pixelDepth.resize(pixelCount);

    const int32_t buckets = std::clamp(bucketCount, kMinBuckets, kMaxBuckets);
    const float bucketScale = float(buckets);
    const bool readDepth = depthEnabled && depth != nullptr;

    std::vector<Source> scanned;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            float d = 0.0f;
            if (readDepth) {
                const float v = depth[i];
                d = (!std::isfinite(v) || v < 0.0f) ? 0.0f : std::min(v, 1.0f);
            }
            plan.pixelDepth[i] = d;
            const float dx = cleanDisplacement(vectorX ? displacementScale * vectorX[i] : 0.0f);
            const float dy = cleanDisplacement(vectorY ? displacementScale * vectorY[i] : 0.0f);
            const float length = std::sqrt(dy * dy + dx * dx);
            if (length < kMinLength) continue;
            const int32_t bucket = std::min(int32_t(d * bucketScale), buckets - 1);
            scanned.push_back(Source{x, y, bucket, dx, dy, length, d});
        }
    }
    plan.sources = sortedByBucket(scanned, buckets);
    scanned = std::vector<Source>();

    // Every footprint's size is known up front: refuse an oversized index before the counting
    // pass, which would otherwise walk every tile of every (possibly enormous) footprint.
    uint64_t entries = 0;
    for (const Source& s : plan.sources) {
        entries += footprintOf(s, width, height).tileCount();
        if (entries > kMaxTileEntries) throw std::bad_alloc();
    }

    plan.tileOffsets.assign(tileCount + 1, 0);
    for (const Source& s : plan.sources) {
        const Footprint fp = footprintOf(s, width, height);
        for (int32_t ty = fp.ty0; ty <= fp.ty1; ++ty) {
            for (int32_t tx = fp.tx0; tx <= fp.tx1; ++tx) {
                ++plan.tileOffsets[size_t(ty) * size_t(plan.tilesX) + size_t(tx) + 1];
            }
        }
    }
    for (size_t t = 1; t <= tileCount; ++t) {
        plan.tileOffsets[t] += plan.tileOffsets[t - 1];
        if (plan.tileOffsets[t] > kMaxTileEntries) throw std::bad_alloc();
    }

    plan.tileSources.resize(size_t(plan.tileOffsets[tileCount]));
    std::vector<uint64_t> cursor(plan.tileOffsets.begin(), plan.tileOffsets.end() - 1);
    // Sources are visited in compositing order, so every tile's list comes out in that order.
    const int32_t sourceCount = int32_t(plan.sources.size()); // at most kMaxTileEntries
    for (int32_t s = 0; s < sourceCount; ++s) {
        const Footprint fp = footprintOf(plan.sources[size_t(s)], width, height);
        for (int32_t ty = fp.ty0; ty <= fp.ty1; ++ty) {
            for (int32_t tx = fp.tx0; tx <= fp.tx1; ++tx) {
                plan.tileSources[size_t(cursor[size_t(ty) * size_t(plan.tilesX) + size_t(tx)]++)] = s;
            }
        }
    }
    return plan;
}

} // namespace ovn_smear

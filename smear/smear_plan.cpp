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

// Per-tile entry counts from the footprints, through a 2D difference array: four updates per
// footprint and none per tile entry. Neighbouring sources mostly share a footprint, so a run of
// equal ones is added at once. Every footprint's size is known as it is added: an oversized
// index is refused before anything walks the tiles of every (possibly enormous) footprint.
class TileCounter {
public:
    TileCounter(int32_t tilesX, int64_t tilesY)
        : tilesX_(tilesX), tilesY_(tilesY), stride_(size_t(tilesX) + 1), diff_(stride_ * (size_t(tilesY) + 1), 0) {}

    void add(const Footprint& fp) {
        entries_ += fp.tileCount();
        if (entries_ > kMaxTileEntries) throw std::bad_alloc();
        if (runLength_ > 0 && fp == run_) {
            ++runLength_;
            return;
        }
        flush();
        run_ = fp;
        runLength_ = 1;
    }

    // The tile index's T + 1 offsets into tileSources; the counter is spent.
    std::vector<uint64_t> offsets() {
        flush();
        for (int64_t ty = 0; ty < tilesY_; ++ty) {
            for (size_t tx = 0; tx < stride_; ++tx) {
                const size_t i = size_t(ty) * stride_ + tx;
                if (tx > 0) diff_[i] += diff_[i - 1];
                if (ty > 0) diff_[i] += diff_[i - stride_] - (tx > 0 ? diff_[i - stride_ - 1] : 0);
            }
        }
        const size_t tileCount = size_t(int64_t(tilesX_) * tilesY_);
        std::vector<uint64_t> offsets(tileCount + 1, 0);
        for (int64_t ty = 0; ty < tilesY_; ++ty) {
            for (int32_t tx = 0; tx < tilesX_; ++tx) {
                offsets[size_t(ty) * size_t(tilesX_) + size_t(tx) + 1] = uint64_t(diff_[size_t(ty) * stride_ + size_t(tx)]);
            }
        }
        diff_ = std::vector<int64_t>();
        for (size_t t = 1; t <= tileCount; ++t) {
            offsets[t] += offsets[t - 1];
            if (offsets[t] > kMaxTileEntries) throw std::bad_alloc();
        }
        return offsets;
    }

private:
    void flush() {
        if (runLength_ == 0) return;
        diff_[size_t(run_.ty0) * stride_ + size_t(run_.tx0)] += runLength_;
        diff_[size_t(run_.ty0) * stride_ + size_t(run_.tx1) + 1] -= runLength_;
        diff_[(size_t(run_.ty1) + 1) * stride_ + size_t(run_.tx0)] -= runLength_;
        diff_[(size_t(run_.ty1) + 1) * stride_ + size_t(run_.tx1) + 1] += runLength_;
        runLength_ = 0;
    }

    int32_t tilesX_;
    int64_t tilesY_;
    size_t stride_;
    std::vector<int64_t> diff_;
    uint64_t entries_ = 0;
    Footprint run_{};
    int64_t runLength_ = 0;
};

// Writes source indices into the lists of the tiles their footprints cover, in the order given,
// which must be compositing order. Consecutive sources with one footprint go to each of its
// tiles as one run of indices.
class TilePlacer {
public:
    TilePlacer(const std::vector<uint64_t>& offsets, int32_t tilesX, int32_t* tileSources)
        : cursor_(offsets.begin(), offsets.end() - 1), tilesX_(size_t(tilesX)), tileSources_(tileSources) {}

    void place(const Footprint& fp, int32_t source) {
        if (runLength_ > 0 && fp == run_ && source == runFirst_ + runLength_) {
            ++runLength_;
            return;
        }
        flush();
        run_ = fp;
        runFirst_ = source;
        runLength_ = 1;
    }

    void flush() {
        // Locals, not members: the entries written are int32_t like the run's fields, so the
        // compiler would otherwise reload those after every entry.
        const int32_t first = runFirst_, length = runLength_;
        if (length == 0) return;
        int32_t* const tileSources = tileSources_;
        for (int32_t ty = run_.ty0; ty <= run_.ty1; ++ty) {
            uint64_t* const row = cursor_.data() + size_t(ty) * tilesX_;
            for (int32_t tx = run_.tx0; tx <= run_.tx1; ++tx) {
                int32_t* const list = tileSources + row[tx];
                for (int32_t k = 0; k < length; ++k) list[k] = first + k;
                row[tx] += uint64_t(length);
            }
        }
        runLength_ = 0;
    }

private:
    std::vector<uint64_t> cursor_;
    size_t tilesX_;
    int32_t* tileSources_;
    Footprint run_{};
    int32_t runFirst_ = 0, runLength_ = 0;
};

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
    const size_t pixelCount = size_t(width) * size_t(height);
    plan.pixelDepth.resize(pixelCount);

    const int32_t buckets = std::clamp(bucketCount, kMinBuckets, kMaxBuckets);
    const float bucketScale = float(buckets);
    const bool readDepth = depthEnabled && depth != nullptr;
    const auto forEachMovingPixel = [&](auto&& visit) {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const size_t i = size_t(y) * size_t(width) + size_t(x);
                const Motion m = motionAt(vectorX, vectorY, i, displacementScale);
                if (m.length >= kMinLength) visit(x, y, i, m);
            }
        }
    };

    TileCounter counter(plan.tilesX, tilesY);
    if (readDepth) {
        // Stable counting sort by bucket without an intermediate list: the first scan counts, the
        // second places each source straight into its sorted slot, so ties keep raster order and
        // the source array is allocated once, at its final size. The second also counts tiles.
        std::vector<uint64_t> start(size_t(buckets) + 1, 0);
        for (size_t i = 0; i < pixelCount; ++i) {
            const float v = depth[i];
            const float d = (!std::isfinite(v) || v < 0.0f) ? 0.0f : std::min(v, 1.0f);
            plan.pixelDepth[i] = d;
            if (motionAt(vectorX, vectorY, i, displacementScale).length < kMinLength) continue;
            ++start[size_t(std::min(int32_t(d * bucketScale), buckets - 1)) + 1];
        }
        for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        plan.sources.resize(size_t(start.back()));
        forEachMovingPixel([&](int32_t x, int32_t y, size_t i, const Motion& m) {
            const float d = plan.pixelDepth[i];
            const int32_t bucket = std::min(int32_t(d * bucketScale), buckets - 1);
            const Source s{x, y, bucket, m.dx, m.dy, m.length, d};
            plan.sources[size_t(start[size_t(bucket)]++)] = s;
            counter.add(footprintOf(s, width, height));
        });
    } else {
        // One bucket: sources stay in raster order, and each pixel's depth the zero it was
        // allocated as. Counting the tiles in this first scan lets the second write the sources
        // and the tile lists together, without reading the sources back.
        size_t sourceCount = 0;
        forEachMovingPixel([&](int32_t x, int32_t y, size_t, const Motion& m) {
            ++sourceCount;
            counter.add(footprintOf(Source{x, y, 0, m.dx, m.dy, m.length, 0.0f}, width, height));
        });
        plan.sources.resize(sourceCount);
    }
    plan.tileOffsets = counter.offsets();

    plan.tileSources.resize(size_t(plan.tileOffsets.back()));
    TilePlacer placer(plan.tileOffsets, plan.tilesX, plan.tileSources.data());
    // Sources go in compositing order, so every tile's list comes out in that order. There are
    // at most kMaxTileEntries of them, so their indices fit int32_t.
    if (readDepth) {
        const int32_t sourceCount = int32_t(plan.sources.size());
        for (int32_t s = 0; s < sourceCount; ++s) placer.place(footprintOf(plan.sources[size_t(s)], width, height), s);
    } else {
        int32_t next = 0;
        forEachMovingPixel([&](int32_t x, int32_t y, size_t, const Motion& m) {
            const Source s{x, y, 0, m.dx, m.dy, m.length, 0.0f};
            plan.sources[size_t(next)] = s;
            placer.place(footprintOf(s, width, height), next++);
        });
    }
    placer.flush();
    return plan;
}

} // namespace ovn_smear

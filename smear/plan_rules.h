#pragma once
// How both planners read one pixel: its cleaned depth and bucket, its displacement, and the
// footprint of its trail. The GPU plan stores what these give; the CPU plan keeps the order and
// each source's bands and reads the pixel again wherever it needs more, so both must agree to
// the bit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/host_device.h"
#include "smear/source.h"

namespace ovn_smear {

constexpr int32_t kTileSize = 16;
constexpr int32_t kMinBuckets = 256;
constexpr int32_t kMaxBuckets = 262144;
constexpr float kMaxDisplacementPixels = 1000000.0f;
constexpr float kMinLength = 0.0001f;

// The row of a plane index by a multiply and a shift: the index's division by the width sat on
// the path of every source read, several times over. The multiplier is 2^s / width rounded up,
// with s = 31 + ceil(log2 width): its excess over the exact quotient, times any index below 2^31,
// stays under one row, so every such index gets its exact row.
class RowOfIndex {
public:
    RowOfIndex() = default;
    explicit RowOfIndex(int32_t width) {
        const uint64_t w = width > 0 ? uint64_t(width) : 1;
        uint32_t bits = 0;
        while ((uint64_t(1) << bits) < w) ++bits;
        shift_ = 31 + bits;
        magic_ = ((uint64_t(1) << shift_) + w - 1) / w;
    }
    uint32_t operator()(uint32_t index) const { return uint32_t((uint64_t(index) * magic_) >> shift_); }

private:
    uint64_t magic_ = 1u << 31;
    uint32_t shift_ = 31;
};

// The decoded planes of one render as a planner reads them. Absent planes (null) read as zeros.
struct PlanInputs {
    const float* vectorX = nullptr;
    const float* vectorY = nullptr;
    const float* depth = nullptr; // read only when depthEnabled
    bool depthEnabled = false;
    int32_t bucketCount = kMinBuckets;
    float displacementScale = 0.0f;

    // The size goes in only here, so the rows of indices always follow the width.
    void setSize(int32_t width, int32_t height) {
        width_ = width;
        height_ = height;
        rowOf_ = RowOfIndex(width);
    }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    uint32_t rowOf(uint32_t index) const { return rowOf_(index); }

    bool readsDepth() const { return depthEnabled && depth != nullptr; }
    int32_t buckets() const { return std::clamp(bucketCount, kMinBuckets, kMaxBuckets); }

private:
    int32_t width_ = 0, height_ = 0;
    RowOfIndex rowOf_;
};

// The clean-ups and the bucket are selects, not branches: the scans over every pixel then take
// several pixels a step.
VELMORA_INLINE float cleanDepth(float v) {
    const float atMostOne = 1.0f < v ? 1.0f : v;
    return (std::isfinite(v) & !(v < 0.0f)) ? atMostOne : 0.0f;
}

VELMORA_INLINE float depthAt(const PlanInputs& in, size_t i) { return in.readsDepth() ? cleanDepth(in.depth[i]) : 0.0f; }

VELMORA_INLINE int32_t bucketOf(float depth, int32_t buckets) {
    const int32_t bucket = int32_t(depth * float(buckets));
    return bucket < buckets - 1 ? bucket : buckets - 1;
}

VELMORA_INLINE float cleanDisplacement(float v) {
    const float clamped = v < -kMaxDisplacementPixels ? -kMaxDisplacementPixels
                                                      : (kMaxDisplacementPixels < v ? kMaxDisplacementPixels : v);
    return std::isfinite(v) ? clamped : 0.0f;
}

struct Motion {
    float dx, dy, length;
    bool moves() const { return length >= kMinLength; }
};

// A pixel's cleaned displacement, and its length squared as the length's root takes it.
struct Displacement {
    float dx, dy;
    float squaredLength() const { return dy * dy + dx * dx; }
    float length() const { return std::sqrt(squaredLength()); }
};

VELMORA_INLINE Displacement displacementAt(const PlanInputs& in, size_t i) {
    return Displacement{cleanDisplacement(in.vectorX ? in.displacementScale * in.vectorX[i] : 0.0f),
                        cleanDisplacement(in.vectorY ? in.displacementScale * in.vectorY[i] : 0.0f)};
}

VELMORA_INLINE Motion motionAt(const PlanInputs& in, size_t i) {
    const Displacement d = displacementAt(in, i);
    return Motion{d.dx, d.dy, d.length()};
}

// The least squared length whose root reaches kMinLength. The root is correctly rounded, so it
// never falls as its argument grows: a pixel moves exactly where its squared length reaches
// this, and the scans over every pixel ask that without a root.
inline float leastMovingSquaredLength() {
    float s = kMinLength * kMinLength;
    while (std::sqrt(std::nextafter(s, 0.0f)) >= kMinLength) s = std::nextafter(s, 0.0f);
    while (std::sqrt(s) < kMinLength) s = std::nextafter(s, 1.0f);
    return s;
}

// motionAt(in, i).moves(), given leastMovingSquaredLength().
VELMORA_INLINE bool movesAt(const PlanInputs& in, size_t i, float leastSquaredLength) {
    return displacementAt(in, i).squaredLength() >= leastSquaredLength;
}

// The source record of pixel i moving by m.
VELMORA_INLINE Source sourceOf(const PlanInputs& in, size_t i, int32_t bucket, const Motion& m) {
    const uint32_t p = uint32_t(i), row = in.rowOf(p);
    return Source{int32_t(p - row * uint32_t(in.width())), int32_t(row), bucket, m.dx, m.dy, m.length, depthAt(in, i)};
}

// The source record of pixel i without its length: all a footprint reads, and no root taken.
VELMORA_INLINE Source unrootedSourceAt(const PlanInputs& in, size_t i) {
    const Displacement d = displacementAt(in, i);
    return sourceOf(in, i, 0, Motion{d.dx, d.dy, 0.0f});
}

// The source record of the moving pixel i.
VELMORA_INLINE Source sourceAt(const PlanInputs& in, size_t i, int32_t bucket) {
    return sourceOf(in, i, bucket, motionAt(in, i));
}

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
VELMORA_INLINE int32_t lowEdge(float v, int32_t size) {
    return int32_t(std::min<int64_t>(int64_t(std::max(v, 0.0f)), size - 1));
}
VELMORA_INLINE int32_t highEdge(float v, int32_t size) {
    int64_t i = int64_t(v); // v >= 1: it lies a pixel past the source
    i += float(i) < v ? 1 : 0;
    return int32_t(std::min<int64_t>(i, size - 1));
}

// The first and last tile of a footprint along one axis, for a source at `at` moving by `d`.
VELMORA_INLINE void footprintTilesOf(int32_t at, float d, int32_t size, int32_t& first, int32_t& last) {
    const float h = std::fabs(d) * 0.5f;
    const float f = float(at);
    // Non-negative, so the divisions are shifts.
    first = int32_t(uint32_t(lowEdge((f - h) - 1.0f, size)) / uint32_t(kTileSize));
    last = int32_t(uint32_t(highEdge((h + f) + 1.0f, size)) / uint32_t(kTileSize));
}

VELMORA_INLINE Footprint footprintOf(const Source& s, int32_t width, int32_t height) {
    Footprint fp;
    footprintTilesOf(s.x, s.dx, width, fp.tx0, fp.tx1);
    footprintTilesOf(s.y, s.dy, height, fp.ty0, fp.ty1);
    return fp;
}

} // namespace ovn_smear

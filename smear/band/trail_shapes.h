#pragma once
// Sources that move alike (every pixel of a pan, of a rigid object) leave trails of one shape:
// the rule gives each the same weight, before the depth test, at the same offset from it. A band
// meets such a displacement again and again; the CPU engine works out its weights once and reads
// them back for every source that has it: its cached shape. A few are cached at once, in the
// thread's scratch, for the band being composited.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "smear/plan_rules.h"
#include "smear/source_reach.h"

namespace ovn_smear {

// Source-relative columns [first, last] of one row that the trail may reach (none when
// first > last), and where their weights start among the shape's.
struct ShapeRow {
    int32_t first, last;
    uint32_t at;
};

struct TrailShape {
    enum class State : uint8_t {
        kEmpty,
        kSeen,     // met once: a displacement that never comes back is not worth the weights
        kBuilt,    // weights ready
        kTooLarge, // more rows or weights than a slot holds
    };
    uint64_t key = 0; // the displacement's bits, dx high and dy low
    State state = State::kEmpty;
    uint64_t stamp = 0; // the batch of sources that last asked for it
    TrailAxis axis{};
    SourceReach reach;
    // The rows |ey| <= rowReach, whose columns lie within |ex| <= columnReach.
    int32_t rowReach = 0, columnReach = 0;
    int32_t widest = 0; // columns of its widest row
    int32_t leftmost = 0, rightmost = -1; // the columns of all its rows, none when leftmost > rightmost
    ShapeRow* rows = nullptr;
    float* weights = nullptr;

    const ShapeRow& row(int32_t ey) const { return rows[ey + rowReach]; }
};

inline uint64_t shapeKeyOf(float dx, float dy) {
    uint32_t x, y;
    std::memcpy(&x, &dx, sizeof x);
    std::memcpy(&y, &dy, sizeof y);
    return uint64_t(x) << 32 | y;
}

class TrailShapes {
public:
    static constexpr int32_t kSlots = 8;
    static constexpr int32_t kRows = 511; // a trail reaching 255 rows either way
    static constexpr size_t kWeights = 12288;
    static constexpr size_t kSlotFloats = (size_t(kRows) * sizeof(ShapeRow) + sizeof(float) - 1) / sizeof(float) + kWeights;

    // Floats of scratch the cache takes: itself, and its slots' rows and weights.
    static constexpr size_t scratchFloats();

    // The cache, empty, laid out in `scratch` of scratchFloats() floats. Off the stack: the
    // band's hottest loops run in the same frame, and are quicker without it there.
    static TrailShapes& in(float* scratch);

    // The slot of this displacement. The first time it is met, a slot is claimed (state kSeen)
    // and null returned; later the slot comes back in whatever state the caller left it. A slot
    // that a source of this batch uses is never taken for another: its weights stay put until
    // the batch's trails are laid. Null too when every slot is so kept.
    //
    // Where displacements do not repeat (a zoom, a spin), looking costs more than it ever finds:
    // after a run of misses the cache looks only now and then, in case the list reaches sources
    // that do move alike, and fully again once it finds one.
    TrailShape* find(uint64_t key, uint64_t batch) {
        if (misses_ >= kMissesBeforeResting && ++rested_ % kLookEvery != 0) return nullptr;
        for (TrailShape& s : slots_) {
            if (s.state != TrailShape::State::kEmpty && s.key == key) {
                s.stamp = batch;
                misses_ = 0;
                return &s;
            }
        }
        ++misses_;
        TrailShape* victim = nullptr;
        for (TrailShape& s : slots_) {
            const bool kept = s.state == TrailShape::State::kBuilt && s.stamp == batch;
            if (kept) continue;
            if (victim == nullptr || rank(s) < rank(*victim)) victim = &s;
        }
        if (victim != nullptr) {
            victim->key = key;
            victim->state = TrailShape::State::kSeen;
            victim->stamp = batch;
        }
        return nullptr;
    }

    // Whether a run of misses has the cache looking only now and then.
    bool resting() const { return misses_ >= kMissesBeforeResting; }

    // Keeps a slot found earlier for a source of this batch too, as find does.
    void keep(TrailShape& shape, uint64_t batch) { shape.stamp = batch; }

private:
    explicit TrailShapes(float* arrays) {
        static_assert(alignof(ShapeRow) <= alignof(float), "rows share the scratch with weights");
        for (int32_t i = 0; i < kSlots; ++i) {
            float* const area = arrays + size_t(i) * kSlotFloats;
            slots_[i].rows = new (area) ShapeRow[kRows];
            slots_[i].weights = area + (kSlotFloats - kWeights);
        }
    }

    // Empty slots go first, then the least recently asked for, built ones last among equals.
    static uint64_t rank(const TrailShape& s) {
        if (s.state == TrailShape::State::kEmpty) return 0;
        return (s.stamp + 1) * 2 + (s.state == TrailShape::State::kBuilt ? 1 : 0);
    }

    static constexpr uint32_t kMissesBeforeResting = 64, kLookEvery = 16;

    TrailShape slots_[kSlots];
    uint32_t misses_ = 0, rested_ = 0;
};

// The cache itself goes first, aligned within room for its size and alignment.
constexpr size_t kTrailShapesHeaderFloats = (sizeof(TrailShapes) + alignof(TrailShapes)) / sizeof(float) + 1;

constexpr size_t TrailShapes::scratchFloats() { return kTrailShapesHeaderFloats + size_t(kSlots) * kSlotFloats; }

inline TrailShapes& TrailShapes::in(float* scratch) {
    void* at = scratch;
    size_t space = kTrailShapesHeaderFloats * sizeof(float);
    std::align(alignof(TrailShapes), sizeof(TrailShapes), at, space);
    return *new (at) TrailShapes(scratch + kTrailShapesHeaderFloats);
}

// Whether a band's sources share displacements: of a few spread over its list, whether a quarter
// move by the same bits as one met before or as the source a few places on. Only then does the
// band look shapes up: elsewhere the lookups would cost every source and never find one. The
// source further on counts for motion that changes from row to row (a pan in perspective): its
// samples may each fall in a row of their own and repeat none, yet each shape serves a row.
inline bool movesAlike(const PlanInputs& in, const uint32_t* list, size_t count) {
    constexpr size_t kSamples = 32, kAhead = 4;
    if (count < 2 * kSamples) return count > 0;
    const auto keyAt = [&](size_t at) {
        const Motion m = motionAt(in, list[at]);
        return shapeKeyOf(m.dx, m.dy);
    };
    uint64_t keys[kSamples];
    size_t repeats = 0;
    for (size_t i = 0; i < kSamples; ++i) {
        const size_t at = i * (count - 1 - kAhead) / (kSamples - 1);
        keys[i] = keyAt(at);
        bool repeat = keyAt(at + kAhead) == keys[i];
        for (size_t j = 0; j < i && !repeat; ++j) repeat = keys[j] == keys[i];
        repeats += size_t(repeat);
    }
    return repeats * 4 >= kSamples;
}

} // namespace ovn_smear

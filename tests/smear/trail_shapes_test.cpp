// The cache of trail shapes, and the gate that decides whether a band uses it.
#include "smear/band/trail_shapes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovn_smear {
namespace {

// The cache of shapes: a displacement seen once claims a slot, seen again finds it; the least
// recently asked for goes first, never one a source of the current batch uses; and after a run
// of misses it looks only now and then, until it finds one again.
class TrailShapesTest : public testing::Test {
protected:
    std::vector<float> scratch = std::vector<float>(TrailShapes::scratchFloats());
    TrailShapes& shapes = TrailShapes::in(scratch.data());

    TrailShape* build(uint64_t key, uint64_t batch) {
        EXPECT_EQ(shapes.find(key, batch), nullptr);
        TrailShape* const s = shapes.find(key, batch);
        if (s != nullptr) s->state = TrailShape::State::kBuilt;
        return s;
    }
};

TEST_F(TrailShapesTest, AShapeSeenOnceClaimsASlotThatTheSecondLookFinds) {
    EXPECT_EQ(shapes.find(7, 1), nullptr);
    TrailShape* const s = shapes.find(7, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, TrailShape::State::kSeen);
    EXPECT_EQ(s->key, 7u);
}

TEST_F(TrailShapesTest, TheLeastRecentlyAskedForIsEvictedButNeverOneTheBatchUses) {
    std::vector<TrailShape*> built;
    for (uint64_t k = 0; k < TrailShapes::kSlots; ++k) built.push_back(build(100 + k, 1 + k));
    for (TrailShape* s : built) ASSERT_NE(s, nullptr);
    // Batch 20 asks for all but the first again: a new shape takes the first's slot.
    for (uint64_t k = 1; k < TrailShapes::kSlots; ++k) shapes.keep(*built[size_t(k)], 20);
    EXPECT_EQ(shapes.find(999, 20), nullptr);
    EXPECT_EQ(built[0]->key, 999u);
    EXPECT_EQ(built[0]->state, TrailShape::State::kSeen);
    for (uint64_t k = 1; k < TrailShapes::kSlots; ++k) EXPECT_EQ(built[size_t(k)]->key, 100 + k);
    // Every slot built and kept by batch 21: a new shape claims none.
    built[0]->state = TrailShape::State::kBuilt;
    for (TrailShape* s : built) shapes.keep(*s, 21);
    EXPECT_EQ(shapes.find(555, 21), nullptr);
    for (uint64_t k = 1; k < TrailShapes::kSlots; ++k) EXPECT_EQ(built[size_t(k)]->key, 100 + k);
    EXPECT_EQ(shapes.find(555, 21), nullptr) << "claimed while every slot was kept";
}

TEST_F(TrailShapesTest, AfterARunOfMissesItLooksOnlyNowAndThenUntilItFindsOne) {
    TrailShape* const kept = build(1, 1);
    ASSERT_NE(kept, nullptr);
    shapes.keep(*kept, 2); // so the misses below never evict it
    uint64_t key = 1000;
    for (int i = 0; i < 64; ++i) shapes.find(key++, 2);
    // Resting: of the next sixteen looks for the kept shape, one looks.
    int found = 0;
    for (int i = 0; i < 16; ++i) found += shapes.find(1, 3) != nullptr;
    EXPECT_EQ(found, 1);
    // Found once, it looks every time again.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(shapes.find(1, 4), kept);
}

// Whether a band's list moves alike decides whether the band looks shapes up at all.
TEST(MovesAlike, AQuarterOfTheSampledSourcesRepeatingADisplacementOrMovingAsOneAFewPlacesOn) {
    struct Case {
        const char* list;
        size_t count, distinct, run; // sources, the displacements they cycle through, a run of each
        bool alike;
    };
    const Case cases[] = {
        {"empty", 0, 1, 1, false},
        {"short lists always look", 20, 20, 1, true},
        {"all different", 400, 400, 1, false},
        {"a pan", 400, 1, 1, true},
        {"a few shared", 400, 12, 1, true},
        // Rows of ten alike, each row its own: no two samples share a row.
        {"motion that changes from row to row", 400, 40, 10, true},
        {"only pairs alike", 400, 200, 2, false},
    };
    for (const Case& c : cases) {
        std::vector<float> vx(c.count), vy(c.count);
        std::vector<uint32_t> list(c.count);
        for (size_t i = 0; i < c.count; ++i) {
            vx[i] = 1.0f + float(i / c.run % c.distinct);
            vy[i] = 0.5f;
            list[i] = uint32_t(i);
        }
        PlanInputs in;
        in.setSize(int32_t(c.count > 0 ? c.count : 1), 1);
        in.vectorX = vx.data();
        in.vectorY = vy.data();
        in.displacementScale = 1.0f;
        EXPECT_EQ(movesAlike(in, list.data(), c.count), c.alike) << c.list;
    }
}

} // namespace
} // namespace ovn_smear

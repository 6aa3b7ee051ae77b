// Each way the band lays a trail, on a small frame made to take it: the path must run, and its
// bits must equal the same band with the path switched off and the per-pixel rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "smear/band/trail_shapes.h"
#include "smear/cpu_plan.h"
#include "smear/smear_band.h"
#include "tests/support/smear_reference.h"

namespace ovn_smear {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<LaneIsa> runnableIsas() {
    std::vector<LaneIsa> isas;
    for (LaneIsa isa : {LaneIsa::kSse2, LaneIsa::kAvx2, LaneIsa::kAvx512}) {
        if (int32_t(isa) <= int32_t(widestLaneIsa())) isas.push_back(isa);
    }
    return isas;
}

// Colours that differ from pixel to pixel, some transparent; depth 0.5 but for a near occluder
// in the middle, so trails from behind it are hidden in part.
struct CraftedFrame {
    int32_t width, height;
    std::vector<Float4> colours;
    std::vector<float> vx, vy, depth;

    CraftedFrame(int32_t w, int32_t h, const std::function<void(int32_t, int32_t, float&, float&)>& motion)
        : width(w), height(h), colours(size_t(w) * size_t(h)), vx(colours.size()), vy(colours.size()),
          depth(colours.size(), 0.5f) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                colours[i] = Float4{float((x * 7 + y * 3) % 11) / 10.0f, float((x + y * 5) % 7) / 6.0f,
                                    float((x * y) % 5) / 4.0f, (x + y) % 9 == 0 ? 0.0f : 0.25f + float(x % 4) / 4.0f};
                motion(x, y, vx[i], vy[i]);
                if (std::abs(x - w / 2) < 4 && std::abs(y - h / 2) < 4) depth[i] = 0.9f;
            }
        }
    }

    PlanInputs inputs(bool depthEnabled) const {
        PlanInputs in;
        in.setSize(width, height);
        in.vectorX = vx.data();
        in.vectorY = vy.data();
        in.depth = depth.data();
        in.depthEnabled = depthEnabled;
        in.bucketCount = 256;
        in.displacementScale = 1.0f;
        return in;
    }
};

// Every band of the frame, cut into `slices` side by side, on one instruction set.
std::vector<Float4> smearBands(const CraftedFrame& f, const CompositeSettings& settings, LaneIsa isa, int32_t slices,
                               BandProbe& probe) {
    velmora::ThreadPool pool(1);
    const CpuSmearPlan plan = buildCpuSmearPlan(f.inputs(settings.depthEnabled), pool);
    BandLists lists;
    fillBandLists(plan, 0, plan.bands, lists, pool);
    const BandFrame frame{f.inputs(settings.depthEnabled), f.colours.data(), settings, &probe};
    std::vector<float> scratch(bandScratchFloats(f.width), kNaN);
    std::vector<Float4> out(f.colours.size(), Float4{kNaN, kNaN, kNaN, kNaN});
    for (int32_t band = 0; band < plan.bands; ++band) {
        const uint64_t begin = lists.offsets[size_t(band)], end = lists.offsets[size_t(band) + 1];
        for (int32_t slice = 0; slice < slices; ++slice) {
            smearBandWith(isa, frame, band, sliceColumns(f.width, slice, slices), lists.sources.data() + begin,
                          size_t(end - begin), scratch.data(), out.data());
        }
    }
    return out;
}

std::vector<Float4> rule(const CraftedFrame& f, const CompositeSettings& settings) {
    velmora::ThreadPool pool(1);
    return reference::referenceRender(f.inputs(settings.depthEnabled), f.colours.data(), settings, pool);
}

struct PathCase {
    const char* frame;
    TrailPath path;
    int32_t width, height, slices;
    std::function<void(int32_t, int32_t, float&, float&)> motion;
};

const PathCase kPathCases[] = {
    {"a pan", TrailPath::kRowGroup, 70, 40, 1, [](int32_t, int32_t, float& x, float& y) { x = 6.5f, y = 0.0f; }},
    {"a steep shared displacement", TrailPath::kShapedRows, 50, 60, 1,
     [](int32_t, int32_t, float& x, float& y) { x = 1.5f, y = 11.0f; }},
    // Rows wider than a vector, and slices that cut them.
    {"a rigid diagonal object", TrailPath::kShaped, 90, 40, 3,
     [](int32_t px, int32_t py, float& x, float& y) {
         const bool object = px > 10 && px < 70 && py > 5 && py < 30;
         x = object ? 21.0f : 0.0f, y = object ? 2.5f : 0.0f;
     }},
    // Every pixel its own steep vector: no shape repeats.
    {"steep motion varying per pixel", TrailPath::kSteepRuns, 40, 50, 1,
     [](int32_t px, int32_t py, float& x, float& y) { x = 0.3f * float(px % 7) - 1.0f, y = 9.0f + 0.37f * float(py % 5); }},
    {"a zoom", TrailPath::kPlain, 48, 48, 1,
     [](int32_t px, int32_t py, float& x, float& y) { x = 0.3f * float(px - 24), y = 0.3f * float(py - 24); }},
    // Slices narrower than the trails' footprints leave entries with no column of theirs.
    {"a zoom in narrow slices", TrailPath::kNone, 48, 48, 6,
     [](int32_t px, int32_t py, float& x, float& y) { x = 0.2f * float(px - 24), y = 0.05f * float(py - 24); }},
};

// The effect's default, and the linear curve with a zero and a negative tolerance.
const CompositeSettings kSettings[] = {
    {true, 0.35f, kCurveExponential, 0.005f},
    {true, 1.0f, kCurveLinear, 0.0f},
    {true, 0.8f, kCurveQuadratic, -1.0f},
    {false, 0.6f, kCurveCubic, 0.005f},
};

bool takes(LaneIsa isa, TrailPath path) { return path != TrailPath::kSteepRuns || isa == LaneIsa::kAvx512; }

TEST(SmearBandPaths, EachPathRunsOnItsFrameAndGivesTheBitsOfThePlainRule) {
    for (const PathCase& c : kPathCases) {
        const CraftedFrame frame(c.width, c.height, c.motion);
        for (const CompositeSettings& settings : kSettings) {
            const std::vector<Float4> want = rule(frame, settings);
            for (LaneIsa isa : runnableIsas()) {
                SCOPED_TRACE(testing::Message() << c.frame << ", curve " << settings.smearCurve << ", depth "
                                                << settings.depthEnabled << ", tolerance " << settings.depthTolerance
                                                << ", isa " << int(isa));
                BandProbe taken;
                ASSERT_EQ(reference::firstDifference(smearBands(frame, settings, isa, c.slices, taken), want, c.width),
                          "");
                if (takes(isa, c.path)) {
                    EXPECT_GT(taken.entries[int(c.path)].load(), 0u);
                }

                if (c.path == TrailPath::kNone || c.path == TrailPath::kPlain) continue;
                BandProbe without;
                without.off[int(c.path)] = true;
                ASSERT_EQ(reference::firstDifference(smearBands(frame, settings, isa, c.slices, without), want,
                                                     c.width),
                          "")
                    << "with the path switched off";
                EXPECT_EQ(without.entries[int(c.path)].load(), 0u);
            }
        }
    }
}

// Entries beside the one before them, moving by the same bits, take its setup; in full they must
// come out the same.
TEST(SmearBandPaths, SetupFromTheLeftNeighbourGivesTheBitsOfAFullSetup) {
    for (const PathCase& c : kPathCases) {
        if (c.path != TrailPath::kShaped && c.path != TrailPath::kShapedRows) continue;
        const CraftedFrame frame(c.width, c.height, c.motion);
        const CompositeSettings settings = kSettings[0];
        const std::vector<Float4> want = rule(frame, settings);
        for (LaneIsa isa : runnableIsas()) {
            SCOPED_TRACE(testing::Message() << c.frame << ", isa " << int(isa));
            BandProbe shared, full;
            full.neighbourSetupOff = true;
            ASSERT_EQ(reference::firstDifference(smearBands(frame, settings, isa, c.slices, shared), want, c.width), "");
            ASSERT_EQ(reference::firstDifference(smearBands(frame, settings, isa, c.slices, full), want, c.width), "");
            EXPECT_GT(shared.neighbourSetups.load(), 0u);
            EXPECT_EQ(full.neighbourSetups.load(), 0u);
        }
    }
}

// With no shape cached, every shaped path gives way to the plain rule, and so do row groups.
TEST(SmearBandPaths, WithoutCachedShapesEveryTrailTakesThePlainRule) {
    const CraftedFrame frame(70, 40, kPathCases[0].motion);
    const CompositeSettings settings = kSettings[0];
    for (LaneIsa isa : runnableIsas()) {
        BandProbe probe;
        probe.off[int(TrailPath::kShaped)] = true;
        ASSERT_EQ(reference::firstDifference(smearBands(frame, settings, isa, 1, probe), rule(frame, settings), 70), "");
        for (TrailPath path : {TrailPath::kRowGroup, TrailPath::kShapedRows, TrailPath::kShaped}) {
            EXPECT_EQ(probe.entries[int(path)].load(), 0u) << "isa " << int(isa) << ", path " << int(path);
        }
        EXPECT_GT(probe.entries[int(TrailPath::kPlain)].load(), 0u);
    }
}

// NaN settings weigh on the whole footprint: no shape, no row group, whatever the motion.
TEST(SmearBandPaths, NaNSettingsLayEveryTrailPlainly) {
    const CraftedFrame frame(70, 40, kPathCases[0].motion);
    for (const CompositeSettings settings :
         {CompositeSettings{true, kNaN, kCurveExponential, 0.005f}, CompositeSettings{true, 0.35f, kCurveLinear, kNaN}}) {
        for (LaneIsa isa : runnableIsas()) {
            BandProbe probe;
            ASSERT_EQ(reference::firstDifference(smearBands(frame, settings, isa, 1, probe), rule(frame, settings), 70),
                      "");
            EXPECT_EQ(probe.entries[int(TrailPath::kRowGroup)].load(), 0u);
            EXPECT_EQ(probe.entries[int(TrailPath::kShaped)].load(), 0u);
            EXPECT_GT(probe.entries[int(TrailPath::kPlain)].load(), 0u);
        }
    }
}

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
TEST(MovesAlike, AQuarterOfTheSampledSourcesRepeatingADisplacement) {
    struct Case {
        const char* list;
        size_t count, distinct; // sources, and the displacements they cycle through
        bool alike;
    };
    const Case cases[] = {
        {"empty", 0, 1, false},        {"short lists always look", 20, 20, true},
        {"all different", 400, 400, false}, {"a pan", 400, 1, true},
        {"a few shared", 400, 12, true},
    };
    for (const Case& c : cases) {
        std::vector<float> vx(c.count), vy(c.count);
        std::vector<uint32_t> list(c.count);
        for (size_t i = 0; i < c.count; ++i) {
            vx[i] = 1.0f + float(i % c.distinct);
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

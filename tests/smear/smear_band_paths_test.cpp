// Each way the band lays a trail, on a small frame made to take it: the path must run, and its
// bits must equal the same band with the path switched off and the per-pixel rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "smear/cpu_plan.h"
#include "smear/smear_band.h"
#include "tests/smear/engine_cases.h"
#include "tests/support/smear_reference.h"

namespace ovn_smear {
namespace {

using engine_cases::kNaN;
using engine_cases::runnableIsas;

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
        return engine_cases::planInputsOf(width, height, vx.data(), vy.data(), depth.data(), depthEnabled);
    }
};

// Every band of the frame, cut into `slices` side by side, on one instruction set.
std::vector<Float4> smearBands(const CraftedFrame& f, const CompositeSettings& settings, LaneIsa isa, int32_t slices,
                               BandProbe& probe, int32_t bandRows = kTileSize) {
    velmora::ThreadPool pool(1);
    const CpuSmearPlan plan = buildCpuSmearPlan(f.inputs(settings.depthEnabled), pool, bandRows);
    BandLists lists;
    fillBandLists(plan, 0, plan.bands, lists, pool);
    const BandFrame frame{f.inputs(settings.depthEnabled), f.colours.data(), settings, &probe, bandRows};
    std::vector<float> scratch(bandScratchFloats(f.width, plan.bandRows), kNaN);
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
    int32_t bandRows = kTileSize;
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
    // A hair steeper than 30 degrees, where a source's own row may span five columns.
    {"steep motion at thirty degrees", TrailPath::kSteepRuns, 60, 40, 1,
     [](int32_t px, int32_t py, float& x, float& y) {
         y = 4.0f + 0.37f * float(py % 5) + 0.11f * float(px % 3), x = 1.732f * y;
     }},
    // Bands of four tile rows, which long steep trails cross in one entry of many rows.
    {"long steep motion in tall bands", TrailPath::kSteepRuns, 40, 150, 1,
     [](int32_t px, int32_t py, float& x, float& y) { x = 0.5f * float(px % 9) - 2.0f, y = 50.0f + float(py % 7); },
     kTallestBand},
    {"a zoom", TrailPath::kPlain, 48, 48, 1,
     [](int32_t px, int32_t py, float& x, float& y) { x = 0.3f * float(px - 24), y = 0.3f * float(py - 24); }},
    {"a zoom in bands of two tile rows", TrailPath::kPlain, 48, 80, 1,
     [](int32_t px, int32_t py, float& x, float& y) { x = 0.4f * float(px - 24), y = 0.4f * float(py - 40); },
     2 * kTileSize},
    // Slices narrower than the trails' footprints leave entries with no column of theirs.
    {"a zoom in narrow slices", TrailPath::kNone, 48, 48, 6,
     [](int32_t px, int32_t py, float& x, float& y) { x = 0.2f * float(px - 24), y = 0.05f * float(py - 24); }},
};

// Plain trails go through the band a batch at a time. Long trails along the rows, beside a pan,
// fill a batch many times over within one batch of entries, row groups between them; a few
// trails too long for any batch are laid on their own, in pieces. Every curve and depth setting.
struct BatchCase {
    const char* frame;
    int32_t width, height;
    bool large; // some trail too large for a batch
    std::function<void(int32_t, int32_t, float&, float&)> motion;
};

const BatchCase kBatchCases[] = {
    {"long trails along the rows beside a pan", 200, 40, false,
     [](int32_t px, int32_t py, float& x, float& y) {
         const bool pan = px >= 120;
         x = pan ? 5.5f : 0.9f * float(px - 60), y = pan ? 0.0f : 0.1f * float(py - 20);
     }},
    {"a few trails longer than a batch holds", 1200, 24, true,
     [](int32_t px, int32_t py, float& x, float& y) {
         const bool moves = py % 7 == 3 && px % 97 == 11;
         x = moves ? 1150.0f - 2.0f * float(px % 5) : 0.0f, y = moves ? 2.5f - float(py % 3) : 0.0f;
     }},
};

// The effect's default, and the linear curve with a zero and a negative tolerance.
const CompositeSettings kSettings[] = {
    {true, 0.35f, kCurveExponential, 0.005f},
    {true, 1.0f, kCurveLinear, 0.0f},
    {true, 0.8f, kCurveQuadratic, -1.0f},
    {false, 0.6f, kCurveCubic, 0.005f},
};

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
                const std::vector<Float4> got = smearBands(frame, settings, isa, c.slices, taken, c.bandRows);
                ASSERT_EQ(reference::firstDifference(got, want, c.width), "");
                EXPECT_GT(taken.entries[int(c.path)].load(), 0u);

                if (c.path == TrailPath::kNone || c.path == TrailPath::kPlain) continue;
                BandProbe without;
                without.off[int(c.path)] = true;
                ASSERT_EQ(reference::firstDifference(smearBands(frame, settings, isa, c.slices, without, c.bandRows),
                                                     want, c.width),
                          "")
                    << "with the path switched off";
                EXPECT_EQ(without.entries[int(c.path)].load(), 0u);
            }
        }
    }
}

TEST(SmearBandPaths, PlainTrailsInBatchesGiveTheBitsOfThePlainRule) {
    for (const BatchCase& c : kBatchCases) {
        const CraftedFrame frame(c.width, c.height, c.motion);
        for (CompositeSettings settings : kSettings) {
            for (const bool exact : {true, false}) {
                if (!exact) settings.smearStrength = kNaN;
                const std::vector<Float4> want = rule(frame, settings);
                for (LaneIsa isa : runnableIsas()) {
                    SCOPED_TRACE(testing::Message() << c.frame << ", curve " << settings.smearCurve << ", depth "
                                                    << settings.depthEnabled << ", exact " << exact << ", isa "
                                                    << int(isa));
                    BandProbe probe;
                    ASSERT_EQ(reference::firstDifference(smearBands(frame, settings, isa, 1, probe), want, c.width),
                              "");
                    EXPECT_GT(probe.entries[int(TrailPath::kPlain)].load(), 0u);
                    EXPECT_EQ(probe.largePlainTrails.load() > 0, c.large);
                }
            }
        }
    }
}

// What the benchmark's setup share measures: every entry set up and counted, nothing laid.
TEST(SmearBandPaths, SetUpOnlyLaysNothing) {
    const CraftedFrame frame(kBatchCases[0].width, kBatchCases[0].height, kBatchCases[0].motion);
    for (LaneIsa isa : runnableIsas()) {
        BandProbe probe;
        probe.setUpOnly = true;
        ASSERT_EQ(reference::firstDifference(smearBands(frame, kSettings[0], isa, 1, probe), frame.colours, frame.width),
                  "")
            << "isa " << int(isa);
        EXPECT_GT(probe.entries[int(TrailPath::kPlain)].load(), 0u);
        EXPECT_GT(probe.entries[int(TrailPath::kRowGroup)].load(), 0u);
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

// A band whose pan looks shapes up, across an object whose every pixel moves its own way: once the
// object's misses rest the cache, its sources are set up eight at a time between the shaped ones.
TEST(SmearBandPaths, VaryingSourcesAmongShapedOnesGiveTheBitsOfThePlainRule) {
    const CraftedFrame frame(256, 40, [](int32_t px, int32_t py, float& x, float& y) {
        const bool object = px >= 60 && px < 220;
        x = object ? 0.1f * float(px - 140) : 4.0f + 0.25f * float(py), y = object ? 0.07f * float(py - 20) : 0.5f;
    });
    for (const CompositeSettings& settings : kSettings) {
        const std::vector<Float4> want = rule(frame, settings);
        for (LaneIsa isa : runnableIsas()) {
            SCOPED_TRACE(testing::Message() << "curve " << settings.smearCurve << ", isa " << int(isa));
            BandProbe probe;
            ASSERT_EQ(reference::firstDifference(smearBands(frame, settings, isa, 1, probe), want, frame.width), "");
            EXPECT_GT(probe.entries[int(TrailPath::kShaped)].load(), 0u);
            EXPECT_GT(probe.shapedBandsInLanes.load(), 0u);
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

} // namespace
} // namespace ovn_smear

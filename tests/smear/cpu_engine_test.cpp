// The CPU engine against the per-pixel rule over the GPU plan's tile lists: the band lists, the
// band compositing on every instruction set, and the whole call with its windows of bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "smear/cpu_plan.h"
#include "smear/cpu_renderer.h"
#include "smear/smear_band.h"
#include "smear/smear_plan.h"

namespace ovn_smear {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Equal bits, or NaN on both sides (a NaN's payload is not part of the rule).
bool sameValue(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Empty when equal; otherwise the first differing pixel and the count.
std::string firstDifference(const std::vector<Float4>& got, const std::vector<Float4>& want, int32_t width) {
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const Float4 g = got[i], w = want[i];
        if (sameValue(g.x, w.x) && sameValue(g.y, w.y) && sameValue(g.z, w.z) && sameValue(g.w, w.w)) continue;
        if (differing++ == 0) first = i;
    }
    if (differing == 0) return {};
    std::ostringstream s;
    s.precision(9);
    s << differing << " pixels differ; first at (" << first % size_t(width) << ", " << first / size_t(width)
      << "): got " << got[first].x << " " << got[first].y << " " << got[first].z << " " << got[first].w
      << ", want " << want[first].x << " " << want[first].y << " " << want[first].z << " " << want[first].w;
    return s.str();
}

// A frame that exercises the edges of the spans: exact axis-aligned trails, nearly axis-aligned
// ones, diagonals, sub-pixel trails, long and steep trails that leave the frame, still pixels,
// and colours outside [0, 1]. With `alike` set, the moving pixels share that many displacements,
// as a pan's or a rigid object's do, some of them too long for the engine to hold their shape.
struct RandomFrame {
    int32_t width, height;
    std::vector<Float4> colours;
    std::vector<float> vx, vy, depth;

    RandomFrame(std::mt19937& random, int32_t w, int32_t h, int32_t alike = 0)
        : width(w), height(h), colours(size_t(w) * size_t(h)), vx(colours.size()), vy(colours.size()),
          depth(colours.size()) {
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_real_distribution<float> signedUnit(-1.0f, 1.0f);
        std::uniform_int_distribution<int32_t> kind(0, 8);
        const auto displacement = [&](float& x, float& y) {
            const float length = unit(random) * (kind(random) == 0 ? 90.0f : 12.0f);
            switch (kind(random)) {
            case 0: x = y = 0.0f; break;
            case 1: x = length * (unit(random) < 0.5f ? -1.0f : 1.0f); y = 0.0f; break;
            case 2: x = 0.0f; y = length * (unit(random) < 0.5f ? -1.0f : 1.0f); break;
            case 3: x = length; y = signedUnit(random) * 1e-3f; break;
            case 4: x = y = length * 0.70710678f * (unit(random) < 0.5f ? -1.0f : 1.0f); break;
            case 5: x = signedUnit(random) * 0.6f; y = signedUnit(random) * 0.6f; break;
            case 6: x = signedUnit(random) * 4.0f; y = signedUnit(random) * 70.0f; break; // steep
            default: x = signedUnit(random) * length; y = signedUnit(random) * length; break;
            }
        };
        // Shared ones, the first two more rows or columns long than a held shape may be.
        std::vector<float> sharedX(static_cast<size_t>(alike)), sharedY(static_cast<size_t>(alike));
        for (size_t i = 0; i < sharedX.size(); ++i) displacement(sharedX[i], sharedY[i]);
        if (alike >= 2) {
            sharedX[0] = 3.0f, sharedY[0] = -700.0f;
            sharedX[1] = 30000.0f, sharedY[1] = 0.5f;
        }
        std::uniform_int_distribution<size_t> pick(0, sharedX.empty() ? 0 : sharedX.size() - 1);
        for (size_t i = 0; i < colours.size(); ++i) {
            const float alpha = kind(random) == 0 ? 0.0f : unit(random) * 1.6f - 0.2f;
            colours[i] = Float4{unit(random) * 2.0f - 0.5f, unit(random), unit(random), alpha};
            if (alike > 0) {
                const size_t k = pick(random);
                vx[i] = sharedX[k];
                vy[i] = sharedY[k];
            } else {
                displacement(vx[i], vy[i]);
            }
            // Few depth levels, so that equal depths (which the test never holds back) are common.
            depth[i] = float(int32_t(unit(random) * 5.0f)) * 0.2f + (kind(random) == 0 ? 0.003f : 0.0f);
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

// The rule over every source of every pixel's tile, with no culling, one thread.
std::vector<Float4> referenceRender(const RandomFrame& f, const CompositeSettings& settings) {
    const SmearPlan plan = buildSmearPlan(f.width, f.height, f.vx.data(), f.vy.data(), f.depth.data(),
                                          settings.depthEnabled, 256, 1.0f);
    std::vector<Float4> out(f.colours.size());
    const auto colourAt = [&](int32_t sx, int32_t sy) { return f.colours[size_t(sy) * size_t(f.width) + size_t(sx)]; };
    for (int32_t y = 0; y < f.height; ++y) {
        for (int32_t x = 0; x < f.width; ++x) {
            const size_t i = size_t(y) * size_t(f.width) + size_t(x);
            const size_t tile = size_t(y / kTileSize) * size_t(plan.tilesX) + size_t(x / kTileSize);
            out[i] = compositeSmearPixel<HostArithmetic>(x, y, plan.pixelDepth[i], f.colours[i], colourAt,
                                                         plan.sources.data(), plan.tileSources.data(),
                                                         plan.tileOffsets[tile], plan.tileOffsets[tile + 1], settings);
        }
    }
    return out;
}

std::vector<LaneIsa> runnableIsas() {
    std::vector<LaneIsa> isas;
    for (LaneIsa isa : {LaneIsa::kSse2, LaneIsa::kAvx2, LaneIsa::kAvx512}) {
        if (int32_t(isa) <= int32_t(widestLaneIsa())) isas.push_back(isa);
    }
    return isas;
}

struct RuleCase {
    int32_t curve;
    bool depth;
    float strength, tolerance;
};

// Every curve, depth on and off, strengths and tolerances at and past their ends, and the NaN
// settings under which a trail weighs on its whole footprint.
const RuleCase kRuleCases[] = {
    {kCurveExponential, false, 0.35f, 0.005f}, {kCurveExponential, true, 0.35f, 0.005f},
    {kCurveLinear, false, 1.0f, 0.0f},         {kCurveLinear, true, 1.0f, 0.0f},
    {kCurveQuadratic, true, 0.8f, 0.3f},       {kCurveCubic, false, 1.7f, 0.1f},
    {kCurveCubic, true, 0.5f, 0.1f},           {0, true, 0.35f, 0.005f},
    {9, false, 0.0f, 0.005f},                  {kCurveExponential, true, 1.0f, -1.0f},
    {kCurveExponential, true, kNaN, 0.005f},   {kCurveLinear, true, 0.35f, kNaN},
};

// The band lists hold, for each band, exactly the sources its tiles list, in plan order.
TEST(CpuSmearPlan, BandListsAreTheUnionOfTheTileListsInPlanOrder) {
    std::mt19937 random(3);
    velmora::ThreadPool pool(3);
    for (int round = 0; round < 8; ++round) {
        std::uniform_int_distribution<int32_t> size(1, 90);
        const int32_t width = size(random), height = round == 0 ? 200 : size(random);
        const RandomFrame frame(random, width, height);
        for (bool depth : {false, true}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", depth " << depth);
            const PlanInputs in = frame.inputs(depth);
            const SmearPlan gpu = buildSmearPlan(width, height, in.vectorX, in.vectorY, in.depth, depth, 256, 1.0f);
            const CpuSmearPlan cpu = buildCpuSmearPlan(in, pool);
            ASSERT_EQ(cpu.order.size(), gpu.sources.size());
            for (size_t s = 0; s < cpu.order.size(); ++s) {
                ASSERT_EQ(cpu.order[s], uint32_t(gpu.sources[s].y * width + gpu.sources[s].x));
            }
            // Windows of one band, of a few, and of all.
            for (uint64_t budget : {uint64_t(1), uint64_t(50), uint64_t(1) << 40}) {
                BandLists lists;
                for (int32_t first = 0; first < cpu.bands;) {
                    const int32_t end = bandWindowEnd(cpu, first, budget);
                    ASSERT_GT(end, first);
                    fillBandLists(cpu, first, end, lists, pool);
                    for (int32_t band = first; band < end; ++band) {
                        std::set<int32_t> listed;
                        for (int32_t tx = 0; tx < gpu.tilesX; ++tx) {
                            const size_t t = size_t(band) * size_t(gpu.tilesX) + size_t(tx);
                            listed.insert(gpu.tileSources.begin() + ptrdiff_t(gpu.tileOffsets[t]),
                                          gpu.tileSources.begin() + ptrdiff_t(gpu.tileOffsets[t + 1]));
                        }
                        std::vector<uint32_t> want;
                        for (int32_t s : listed) want.push_back(cpu.order[size_t(s)]);
                        const size_t b = size_t(band - first);
                        const std::vector<uint32_t> got(lists.sources.begin() + ptrdiff_t(lists.offsets[b]),
                                                        lists.sources.begin() + ptrdiff_t(lists.offsets[b + 1]));
                        ASSERT_EQ(got, want) << "band " << band << ", budget " << budget;
                    }
                    first = end;
                }
            }
        }
    }
}

TEST(SmearBand, MatchesTheRuleOnRandomFramesForEveryCurveDepthAndInstructionSet) {
    const std::vector<LaneIsa> isas = runnableIsas();
    velmora::ThreadPool pool(1);
    std::mt19937 random(911);
    std::uniform_int_distribution<int32_t> size(1, 61);
    for (int round = 0; round < 10; ++round) {
        // Odd sizes, bands cut by the frame edge, one column, and a frame taller than a strip.
        const int32_t width = round == 0 ? 1 : size(random);
        const int32_t height = round == 1 ? 131 : size(random);
        // Every third frame's pixels move alike in a few ways, every third in more ways than
        // the engine holds shapes for.
        const int32_t alike = std::array<int32_t, 3>{0, 5, 13}[size_t(round % 3)];
        const RandomFrame frame(random, width, height, alike);
        for (const RuleCase& c : kRuleCases) {
            const CompositeSettings settings{c.depth, c.strength, c.curve, c.tolerance};
            const std::vector<Float4> want = referenceRender(frame, settings);
            const CpuSmearPlan plan = buildCpuSmearPlan(frame.inputs(c.depth), pool);
            BandLists lists;
            fillBandLists(plan, 0, plan.bands, lists, pool);
            const BandFrame bandFrame{frame.inputs(c.depth), frame.colours.data(), settings};
            for (LaneIsa isa : isas) {
                // Whole bands, and bands in pieces side by side (cut anywhere, one column wide at
                // the narrowest).
                for (int32_t pieces : {1, std::min(width, 4)}) {
                    SCOPED_TRACE(testing::Message() << "frame " << width << " x " << height << ", moving alike "
                                                    << alike << ", curve " << c.curve
                                                    << ", depth " << c.depth << ", strength " << c.strength
                                                    << ", tolerance " << c.tolerance << ", isa " << int(isa)
                                                    << ", pieces " << pieces);
                    std::vector<float> scratch(bandScratchFloats(width), kNaN);
                    std::vector<Float4> got(want.size(), Float4{kNaN, kNaN, kNaN, kNaN});
                    for (int32_t band = 0; band < plan.bands; ++band) {
                        const uint64_t begin = lists.offsets[size_t(band)], end = lists.offsets[size_t(band) + 1];
                        for (int32_t piece = 0; piece < pieces; ++piece) {
                            smearBandWith(isa, bandFrame, band, sliceColumns(width, piece, pieces),
                                          lists.sources.data() + begin,
                                          size_t(end - begin), scratch.data(), got.data());
                        }
                    }
                    ASSERT_EQ(firstDifference(got, want, width), "");
                }
            }
        }
    }
}

// The lanes' exponential must give the library's expf bits, not merely be close: every float t in
// [0, 1], the only ones the falloff asks for, on every instruction set, a pool's threads each
// taking a stretch of them; then NaNs, which the rule passes through.
TEST(SmearBand, ExponentialFalloffMatchesTheLibraryBitForBit) {
    constexpr uint32_t kLast = 0x3f800000u, kStretch = 1u << 20;
    const std::vector<LaneIsa> isas = runnableIsas();
    std::atomic<uint64_t> mismatches{0};
    std::mutex firstLock;
    std::string first;
    velmora::ThreadPool pool(8);
    pool.run(kLast / kStretch + 1, [&](size_t stretch) {
        std::vector<float> t, f(kStretch), want;
        for (uint32_t bits = uint32_t(stretch) * kStretch; bits <= std::min(kLast, uint32_t(stretch + 1) * kStretch - 1);
             ++bits) {
            float v;
            std::memcpy(&v, &bits, sizeof v);
            t.push_back(v);
            want.push_back(smearFalloff<HostArithmetic>(kCurveExponential, v));
        }
        for (LaneIsa isa : isas) {
            exponentialFalloffs(isa, t.data(), f.data(), t.size());
            for (size_t i = 0; i < t.size(); ++i) {
                if (std::memcmp(&f[i], &want[i], sizeof(float)) == 0) continue;
                if (mismatches.fetch_add(1) == 0) {
                    std::lock_guard<std::mutex> hold(firstLock);
                    std::ostringstream text;
                    text << "isa " << int(isa) << ", t = " << t[i] << ": got " << f[i] << ", want " << want[i];
                    first = text.str();
                }
            }
        }
    });
    EXPECT_EQ(mismatches.load(), 0u) << first;

    std::vector<float> nans;
    for (uint32_t bits : {0x7fc00000u, 0xffc00000u, 0x7fc12345u, 0x7f800001u, 0xffbfffffu}) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        nans.push_back(v);
    }
    for (LaneIsa isa : isas) {
        std::vector<float> f(nans.size());
        exponentialFalloffs(isa, nans.data(), f.data(), nans.size());
        for (size_t i = 0; i < nans.size(); ++i) {
            const float want = smearFalloff<HostArithmetic>(kCurveExponential, nans[i]);
            EXPECT_TRUE(std::memcmp(&f[i], &want, sizeof want) == 0) << "isa " << int(isa) << ", NaN " << i;
        }
    }
}

// The whole call, with a budget so small that every window is a band or two: the lists are then
// rebuilt many times over a frame and the strips cross window edges.
TEST(RenderSmearOnCpu, MatchesTheRuleThroughWindowsOfBandsOnSeveralThreads) {
    velmora::ThreadPool pool(3);
    std::mt19937 random(41);
    std::uniform_int_distribution<int32_t> size(20, 90);
    for (int round = 0; round < 4; ++round) {
        const int32_t width = size(random), height = round == 0 ? 300 : size(random);
        const RandomFrame frame(random, width, height, round % 2 == 0 ? 0 : 6);
        for (const RuleCase& c : kRuleCases) {
            // A budget of a band or two a window, the engine's own, bands in three pieces, and
            // the frame written straight into the output.
            for (const CpuEngineLimits limits :
                 {CpuEngineLimits{&pool, 40, 0}, CpuEngineLimits{&pool, 0, 0}, CpuEngineLimits{&pool, 40, 3},
                  CpuEngineLimits{&pool, 40, 3, true}}) {
                SCOPED_TRACE(testing::Message() << "frame " << width << " x " << height << ", curve " << c.curve
                                                << ", depth " << c.depth << ", strength " << c.strength
                                                << ", tolerance " << c.tolerance << ", budget "
                                                << limits.bandEntryBudget << ", pieces " << limits.bandSlices
                                                << ", in place " << limits.outputKeptOnlyIfRendered);
                velmora::RenderSettings settings;
                settings.depthConnected = c.depth;
                settings.composite = CompositeSettings{c.depth, c.strength, c.curve, c.tolerance};
                settings.vectors.maxDisplacement = 1.0f;
                settings.blurMultiplier = 1.0f;
                settings.depthBuckets = 256;
                std::vector<Float4> got(frame.colours.size(), Float4{kNaN, kNaN, kNaN, kNaN});
                ASSERT_EQ(renderSmearOnCpu(settings, frame.colours.data(), frame.vx.data(), frame.vy.data(),
                                           frame.depth.data(), width, height, got.data(), width, height, {},
                                           limits),
                          kCpuRendered);
                ASSERT_EQ(firstDifference(got, referenceRender(frame, settings.composite), width), "");
            }
        }
    }
}

} // namespace
} // namespace ovn_smear

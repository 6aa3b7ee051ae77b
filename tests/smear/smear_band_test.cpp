// One band composited on every instruction set against the per-pixel rule over the GPU plan's
// tile lists, on random frames, and the lanes' exponential against the library's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "smear/cpu_plan.h"
#include "smear/smear_band.h"
#include "tests/smear/engine_cases.h"
#include "tests/support/smear_reference.h"

namespace ovn_smear {
namespace {

using reference::firstDifference;
using reference::referenceRender;
using engine_cases::kNaN;
using engine_cases::kRuleCases;
using engine_cases::RandomFrame;
using engine_cases::RuleCase;
using engine_cases::runnableIsas;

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
        // Bands of one, two and four tile rows: taller ones set up trails of more rows at once.
        const int32_t bandRows =
            std::array<int32_t, 3>{kTileSize, kTallestBand, 2 * kTileSize}[size_t((round + 1) / 2 % 3)];
        const RandomFrame frame(random, width, height, alike);
        for (const RuleCase& c : kRuleCases) {
            const CompositeSettings settings{c.depth, c.strength, c.curve, c.tolerance};
            const std::vector<Float4> want = referenceRender(frame.inputs(c.depth), frame.colours.data(), settings, pool);
            const CpuSmearPlan plan = buildCpuSmearPlan(frame.inputs(c.depth), pool, bandRows);
            BandLists lists;
            fillBandLists(plan, 0, plan.bands, lists, pool);
            const BandFrame bandFrame{frame.inputs(c.depth), frame.colours.data(), settings, nullptr, bandRows};
            for (LaneIsa isa : isas) {
                // Whole bands, and bands in pieces side by side (cut anywhere, one column wide at
                // the narrowest).
                for (int32_t pieces : {1, std::min(width, 4)}) {
                    SCOPED_TRACE(testing::Message() << "frame " << width << " x " << height << ", bands of "
                                                    << bandRows << " rows, moving alike "
                                                    << alike << ", curve " << c.curve
                                                    << ", depth " << c.depth << ", strength " << c.strength
                                                    << ", tolerance " << c.tolerance << ", isa " << int(isa)
                                                    << ", pieces " << pieces);
                    std::vector<float> scratch(bandScratchFloats(width, bandRows), kNaN);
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

} // namespace
} // namespace ovn_smear

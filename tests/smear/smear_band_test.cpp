// One band composited on every instruction set against the per-pixel rule over the GPU plan's
// tile lists, on random frames, and the lanes' exponential against the library's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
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
        const RandomFrame frame(random, width, height, alike);
        for (const RuleCase& c : kRuleCases) {
            const CompositeSettings settings{c.depth, c.strength, c.curve, c.tolerance};
            const std::vector<Float4> want = referenceRender(frame.inputs(c.depth), frame.colours.data(), settings, pool);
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

// The lanes' exponential must give the library's expf bits, not merely be close: sweep a dense
// sample of every binade of t in [0, 1], both ends included.
TEST(SmearBand, ExponentialFalloffMatchesTheLibraryBitForBit) {
    std::vector<float> t;
    for (uint32_t bits = 0; bits <= 0x3f800000u; bits += 61) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        t.push_back(v);
    }
    t.push_back(1.0f);
    while (t.size() % 8 != 0) t.push_back(0.5f);
    for (LaneIsa isa : runnableIsas()) {
        std::vector<float> f(t.size());
        exponentialFalloffs(isa, t.data(), f.data(), t.size());
        for (size_t i = 0; i < t.size(); ++i) {
            const float want = smearFalloff<HostArithmetic>(kCurveExponential, t[i]);
            ASSERT_TRUE(std::memcmp(&f[i], &want, sizeof want) == 0)
                << "isa " << int(isa) << ", t = " << t[i] << ": got " << f[i] << ", want " << want;
        }
    }
}

} // namespace
} // namespace ovn_smear

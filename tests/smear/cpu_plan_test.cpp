// The CPU plan: band lists against the GPU plan's tile lists.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "core/thread_pool.h"
#include "smear/cpu_plan.h"
#include "smear/smear_plan.h"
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

} // namespace
} // namespace ovn_smear

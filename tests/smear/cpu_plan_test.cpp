// The CPU plan: band lists against the GPU plan's tile lists.
#include <gtest/gtest.h>

#include <algorithm>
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

// The band lists hold, for each band, exactly the sources its tiles list, in plan order, in bands
// of one, two and four tile rows.
TEST(CpuSmearPlan, BandListsAreTheUnionOfTheTileListsInPlanOrder) {
    std::mt19937 random(3);
    velmora::ThreadPool pool(3);
    for (int round = 0; round < 8; ++round) {
        std::uniform_int_distribution<int32_t> size(1, 90);
        // Round 0 fixes the height at 200, which is 13 tile rows of 16, so bands of two and of
        // four tile rows both end in a partial band.
        const int32_t width = size(random), height = round == 0 ? 200 : size(random);
        const RandomFrame frame(random, width, height);
        for (bool depth : {false, true}) {
            const PlanInputs in = frame.inputs(depth);
            // The 256 buckets and the scale of 1 repeat what frame.inputs sets; with other values
            // here the two plans would no longer describe the same trails.
            const SmearPlan gpu = buildSmearPlan(width, height, in.vectorX, in.vectorY, in.depth, depth, 256, 1.0f);
            for (int32_t tileRows : {1, 2, 4}) {
                const int32_t tilesY = tileRowsOf(height);
                SCOPED_TRACE(testing::Message() << width << " x " << height << ", depth " << depth << ", bands of "
                                                << tileRows << " tile rows");
                const CpuSmearPlan cpu = buildCpuSmearPlan(in, pool, tileRows * kTileSize);
                ASSERT_EQ(cpu.bands, (tilesY + tileRows - 1) / tileRows);
                ASSERT_EQ(cpu.order.size(), gpu.sources.size());
                // Position s must name the same pixel in both plans, as a raster index here and as
                // coordinates there: in a frame 50 wide, (3, 2) is 103. The lookup of tile list
                // positions in cpu.order below rests on this.
                for (size_t s = 0; s < cpu.order.size(); ++s) {
                    ASSERT_EQ(cpu.order[s], uint32_t(gpu.sources[s].y * width + gpu.sources[s].x));
                }
                // Windows of one band, of a few, and of all.
                for (uint64_t budget : {uint64_t(1), uint64_t(50), uint64_t(1) << 40}) {
                    // One object serves all the windows of a budget, so each refill must leave
                    // nothing behind from the window before.
                    BandLists lists;
                    for (int32_t first = 0; first < cpu.bands;) {
                        const int32_t end = bandWindowEnd(cpu, first, budget);
                        // Even a budget of 1 must give a window of one band; an end equal to first
                        // would keep this loop from finishing.
                        ASSERT_GT(end, first);
                        fillBandLists(cpu, first, end, lists, pool);
                        for (int32_t band = first; band < end; ++band) {
                            // A source is listed in each tile its trail reaches, so the set drops
                            // the repeats. It also sorts by plan position, the order the band list
                            // must have.
                            std::set<int32_t> listed;
                            // The last band can reach past the frame: with 13 tile rows in bands
                            // of four, band 3 has only tile row 12.
                            for (int32_t ty = band * tileRows; ty < std::min(tilesY, (band + 1) * tileRows); ++ty) {
                                for (int32_t tx = 0; tx < gpu.tilesX; ++tx) {
                                    const size_t t = size_t(ty) * size_t(gpu.tilesX) + size_t(tx);
                                    listed.insert(gpu.tileSources.begin() + ptrdiff_t(gpu.tileOffsets[t]),
                                                  gpu.tileSources.begin() + ptrdiff_t(gpu.tileOffsets[t + 1]));
                                }
                            }
                            std::vector<uint32_t> want;
                            for (int32_t s : listed) want.push_back(cpu.order[size_t(s)]);
                            // Offsets count from the window's first band: in a window that starts
                            // at band 5, band 7 is entry 2.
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
}

// Bands of 64 rows where each thread gets sixteen of them, of 32 where it gets eight, and planes
// of 64 rows of 2048 columns at most; a frame of few rows keeps bands of one tile row.
TEST(CpuSmearPlan, BandRowsLeaveEveryThreadEnoughBands) {
    struct Case {
        int32_t width, height;
        unsigned threads;
        int32_t rows;
    };
    // Several cases sit right at a limit. One thread gets exactly 16 bands of 64 from 1024 rows
    // but only 15 from 960, which drops to 32. On 1080 rows, four threads get about 8.4 bands of
    // 32 each, while five would get 6.75 and so take 16. Width 2049 is one column past the plane
    // limit for 64 rows.
    for (const Case& c : {Case{1920, 1080, 1, 64}, Case{1920, 1080, 2, 32}, Case{1920, 1080, 4, 32},
                          Case{1920, 1080, 5, 16}, Case{1920, 1080, 15, 16}, Case{960, 540, 2, 32},
                          Case{960, 540, 3, 16}, Case{2048, 2160, 2, 64}, Case{2049, 2160, 2, 32},
                          Case{3840, 2160, 2, 32}, Case{8192, 2160, 1, 16}, Case{1920, 1024, 1, 64},
                          Case{1920, 960, 1, 32}, Case{40, 40, 1, 16}, Case{1, 1, 1, 16}}) {
        EXPECT_EQ(bandRowsFor(c.width, c.height, c.threads), c.rows)
            << c.width << " x " << c.height << ", " << c.threads << " threads";
    }
}

} // namespace
} // namespace ovn_smear

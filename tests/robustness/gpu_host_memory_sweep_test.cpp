// Every host allocation of a GPU render fails once, in turn, on the emulated runtime, the windowed
// tile index included (which a frame small enough to sweep reaches only with a small budget, so
// only here and not through the module): the engine must answer Failed with a reason that says
// memory, free everything and leave the output buffer alone.
#include <iostream>
#include <string>

#include "tests/gpu/gpu_test_support.h"
#include "tests/robustness/allocation_faults.h"

namespace velmora::gpu_test {
namespace {

struct FrameCase {
    const char* what;
    Frame frame;
    uint64_t tileEntryBudget;
};

// runGpu with only the engine's own allocations counted.
GpuRun runCounted(const FrameCase& fc, int64_t failing) {
    GpuRun run;
    run.message = kMessageBefore;
    run.output.assign(1, kUntouched);
    velmoraTestFailAllocation(failing);
    run.result = renderOnGpu(fc.frame.settings, fc.frame.width, fc.frame.height, fc.frame.source, fc.frame.vectors,
                             fc.frame.depth, run.output, {}, run.message, fc.tileEntryBudget);
    return run;
}

TEST(GpuHostMemorySweep, EveryFailedHostAllocationFailsCleanly) {
    const FrameCase frames[] = {
        {"whole tile index", movingFrame(19, 17), ovn_smear::kMaxTileEntries},
        {"tile index in windows", windowedFrame(), kWindowedBudget},
    };
    int64_t failed = 0;
    for (const FrameCase& fc : frames) {
        velmora_emu::reset();
        const GpuRun clean = runCounted(fc, 0);
        const int64_t allocations = velmoraTestAllocations();
        ASSERT_EQ(clean.result, Rendered) << fc.what << ": " << clean.message;
        for (int64_t n = 1; n <= allocations + 4; ++n) {
            SCOPED_TRACE(std::string(fc.what) + ": allocation " + std::to_string(n) + " of " +
                         std::to_string(allocations));
            velmora_emu::reset();
            const GpuRun run = runCounted(fc, n);
            velmoraTestFailAllocation(0);
            ++failed;
            if (run.result == Rendered) {
                ASSERT_EQ(run.output.size(), clean.output.size());
                EXPECT_EQ(std::memcmp(run.output.data(), clean.output.data(), clean.output.size() * sizeof(Float4)), 0);
            } else {
                EXPECT_EQ(run.result, Failed);
                EXPECT_NE(run.message.find("memory"), std::string::npos) << run.message;
                EXPECT_TRUE(untouched(run)) << "output buffer written by a failed render";
            }
            expectNothingLeftBehind(0);
        }
    }
    std::cout << "host allocations failed: " << failed << std::endl;
}

} // namespace
} // namespace velmora::gpu_test

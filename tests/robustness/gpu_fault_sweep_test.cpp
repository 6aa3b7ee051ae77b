// Every CUDA runtime call the engine makes on a small frame fails once, in turn, under the
// emulated runtime: the engine must answer Failed (or, for a call whose failure is harmless,
// render the same frame), say why, free everything, give the caller's device back and leave the
// output buffer alone.
#include <iostream>
#include <string>

#include "tests/gpu/gpu_test_support.h"

namespace velmora::gpu_test {
namespace {

using velmora_emu::EmulatedDevice;
using velmora_emu::Operation;

int gFaultsInjected = 0;

const char* name(Operation op) {
    switch (op) {
    case Operation::Allocation: return "allocation";
    case Operation::Copy: return "copy";
    case Operation::Fill: return "fill";
    case Operation::StreamCreation: return "stream creation";
    case Operation::Synchronisation: return "synchronisation";
    case Operation::Launch: return "launch";
    case Operation::SetDevice: return "set device";
    case Operation::Count: break;
    }
    return "?";
}

// Two devices with the second current, so a path that leaves the first current is seen.
void resetRuntime() { velmora_emu::reset({EmulatedDevice{"Emulated A", 8, 6}, EmulatedDevice{"Emulated B", 8, 9}}, 1); }

// Rendered, only when nothing depended on the failed call, must be the clean frame; anything else
// must say why and leave the output buffer alone.
void expectCleanOutcome(const GpuRun& run, const GpuRun& clean) {
    if (run.result == Rendered) {
        EXPECT_EQ(run.message, clean.message);
        ASSERT_EQ(run.output.size(), clean.output.size());
        EXPECT_EQ(std::memcmp(run.output.data(), clean.output.data(), clean.output.size() * sizeof(Float4)), 0);
    } else {
        EXPECT_TRUE(run.result == Failed || run.result == DeviceUnavailable) << run.result;
        EXPECT_NE(run.message, kMessageBefore);
        EXPECT_FALSE(run.message.empty());
        EXPECT_TRUE(untouched(run)) << "output buffer written by a failed render";
    }
}

struct FrameCase {
    const char* what;
    Frame frame;
    uint64_t tileEntryBudget = ovn_smear::kMaxTileEntries;
};

Frame withoutDepth() {
    Frame f = movingFrame(19, 17);
    f.settings.depthConnected = false;
    f.depth.clear();
    return f;
}

Frame withoutVectors() {
    Frame f = movingFrame(19, 17);
    f.settings.vectorsConnected = false;
    f.vectors.clear();
    return f;
}

TEST(GpuFaultSweep, EveryRuntimeCallFailsCleanly) {
    const FrameCase frames[] = {
        {"vectors and depth", movingFrame(19, 17)},
        {"vectors only", withoutDepth()},
        {"source only", withoutVectors()},
        {"tile index in windows", windowedFrame(), kWindowedBudget},
    };
    for (const FrameCase& fc : frames) {
        resetRuntime();
        const GpuRun clean = runGpu(fc.frame, {}, fc.tileEntryBudget);
        ASSERT_EQ(clean.result, Rendered) << fc.what << ": " << clean.message;
        int counts[int(Operation::Count)];
        for (int op = 0; op < int(Operation::Count); ++op) counts[op] = velmora_emu::calls(Operation(op));
        expectNothingLeftBehind(1);

        for (int op = 0; op < int(Operation::Count); ++op) {
            for (int nth = 1; nth <= counts[op]; ++nth) {
                SCOPED_TRACE(std::string(fc.what) + ": " + name(Operation(op)) + " " + std::to_string(nth));
                resetRuntime();
                const cudaError_t status = velmora_emu::defaultFault(Operation(op));
                velmora_emu::failNth(Operation(op), nth, status);
                const GpuRun run = runGpu(fc.frame, {}, fc.tileEntryBudget);
                ++gFaultsInjected;
                expectCleanOutcome(run, clean);
                expectNothingLeftBehind(1);
            }
        }
    }
}

// Without a device count nothing may be uploaded; without the current device the engine starts
// from device 0 (the only one here) and has nothing to restore.
TEST(GpuFaultSweep, DeviceQueriesThatFailLeaveNothingBehind) {
    velmora_emu::reset();
    const GpuRun clean = runGpu(movingFrame(19, 17));
    for (const bool countFails : {true, false}) {
        SCOPED_TRACE(countFails ? "device count" : "current device");
        velmora_emu::reset();
        if (countFails) {
            velmora_emu::failDeviceCount(cudaErrorInsufficientDriver);
        } else {
            velmora_emu::failGetDevice(cudaErrorUnknown);
        }
        const GpuRun run = runGpu(movingFrame(19, 17));
        ++gFaultsInjected;
        if (countFails) {
            EXPECT_EQ(run.result, DeviceUnavailable);
        }
        expectCleanOutcome(run, clean);
        EXPECT_EQ(velmora_emu::liveAllocations(), 0u);
        EXPECT_EQ(velmora_emu::liveStreams(), 0u);
    }
}

class FaultCount : public ::testing::Environment {
public:
    void TearDown() override { std::cout << "GPU runtime faults injected: " << gFaultsInjected << std::endl; }
};
const auto* const kFaultCount = ::testing::AddGlobalTestEnvironment(new FaultCount);

}  // namespace
}  // namespace velmora::gpu_test

// renderOnGpu and CUDAEngine::render on the emulated runtime: results, messages, and that every
// path frees what it made and gives the caller's device back.
#include <stdexcept>

#include "gpu/gpu_engine.h"
#include "gpu/kernels/kernels.h"
#include "gpu_test_support.h"

namespace velmora::gpu_test {
namespace {

using velmora_emu::EmulatedDevice;
using velmora_emu::Operation;

// Every engine failure begins with this sentence; the step and the runtime's reason follow.
constexpr const char* kEngineFailed = "CUDA smear render failed (device error or insufficient memory).";

// Compared whole in the size test: a refusal for wrong dimensions carries neither the engine's
// sentence nor a step.
const char* const kDimensionsWrong = "CUDA input dimensions do not match.";
// One text answers for devices that are too old, prohibited or unreadable, so the message does not
// tell these cases apart.
const char* const kNoCapableDevice = "CUDA requires an NVIDIA GPU with compute capability 7.5 or newer.";

// Two devices, the second current, so a path that forgets to restore it is seen.
class RenderOnGpu : public ::testing::Test {
protected:
    // Also called by hand inside the table tests: the reset clears counters, launch records and
    // planted faults, so each case starts counting calls from 1 again.
    void SetUp() override { velmora_emu::reset({EmulatedDevice{"Emulated A", 8, 6}, EmulatedDevice{"Emulated B", 8, 9}}, 1); }
};

// Depth stays connected here; only the missing vectors keep the pixels still. Comparing with
// memcmp rather than by value means that swapped channels, rounding or even a changed sign of zero
// would show.
TEST_F(RenderOnGpu, RendersTheFrameInRgbaOrderAndNamesTheDevice) {
    Frame f = movingFrame(20, 18);
    f.settings.vectorsConnected = false; // nothing moves, so the frame comes back bit for bit
    const GpuRun run = runGpu(f);
    ASSERT_EQ(run.result, Rendered) << run.message;
    EXPECT_EQ(run.message, "CUDA - Emulated B");
    ASSERT_EQ(run.output.size(), f.source.size());
    EXPECT_EQ(std::memcmp(run.output.data(), f.source.data(), f.source.size() * sizeof(Float4)), 0);
    expectNothingLeftBehind(1);
}

// Indices below count the runtime's calls for movingFrame with vectors and depth connected:
// allocations 1-3 uploads, 4 output, 5-7 decoded planes, 8-11 plan arrays; copies 1-3 uploads,
// 4-6 decoded planes down, 7-10 plan arrays up, 11 download; synchronisations 1 after the decoded
// planes, 2 after the smear, 3 after the download, 4 when the stream is released.
TEST_F(RenderOnGpu, FullFrameMakesTheCallsTheFaultTableCounts) {
    // The fault table further down relies on these totals. If the engine gains or loses a call,
    // this test fails first and shows that the nth values there need renumbering.
    ASSERT_EQ(runGpu(movingFrame()).result, Rendered);
    // 3 uploads + 1 output + 3 decoded planes + 4 plan arrays = 11; the copies reach 11 as 3 + 3 +
    // 4 + 1.
    EXPECT_EQ(velmora_emu::calls(Operation::Allocation), 11);
    EXPECT_EQ(velmora_emu::calls(Operation::Copy), 11);
    // One clear for each of the two vector planes, x and y.
    EXPECT_EQ(velmora_emu::calls(Operation::Fill), 2);
    // Vector decoding, depth decoding and a single smear launch, since this frame fits the default
    // tile budget.
    EXPECT_EQ(velmora_emu::calls(Operation::Launch), 3);
    EXPECT_EQ(velmora_emu::calls(Operation::Synchronisation), 4);
    EXPECT_EQ(velmora_emu::calls(Operation::StreamCreation), 1);
    expectNothingLeftBehind(1);
}

// One planted failure: call number nth of the operation, counted from 1 since the last reset, and
// the text the user should then see.
struct FaultCase {
    const char* what;
    Operation operation;
    int nth;
    const char* step; // null: the runtime's text alone; else the engine's step before it
};

// Fails one runtime call per run and expects the same outcome each time: a Failed result, the
// right message, the caller's output unchanged and nothing leaked.
TEST_F(RenderOnGpu, EveryRuntimeFailureAfterDeviceChoiceFailsCleanly) {
    // Between them the rows hit each call counted in the previous test except the fourth
    // synchronisation, whose failure is expected to be ignored and has its own test.
    const FaultCase cases[] = {
        {"set device", Operation::SetDevice, 1, nullptr},
        {"stream creation", Operation::StreamCreation, 1, nullptr},
        {"source upload allocation", Operation::Allocation, 1, nullptr},
        {"vectors upload allocation", Operation::Allocation, 2, nullptr},
        {"depth upload allocation", Operation::Allocation, 3, nullptr},
        {"source upload copy", Operation::Copy, 1, nullptr},
        {"vectors upload copy", Operation::Copy, 2, nullptr},
        {"depth upload copy", Operation::Copy, 3, nullptr},
        {"output allocation", Operation::Allocation, 4, nullptr},
        {"download copy", Operation::Copy, 11, nullptr},
        {"download synchronisation", Operation::Synchronisation, 3, nullptr},
        {"vector x plane allocation", Operation::Allocation, 5, "allocating the vector planes"},
        {"vector y plane allocation", Operation::Allocation, 6, "allocating the vector planes"},
        {"adjusted depth plane allocation", Operation::Allocation, 7, "allocating the depth plane"},
        {"vector x copy to host", Operation::Copy, 4, "decoding the vectors and depth"},
        {"vector y copy to host", Operation::Copy, 5, "decoding the vectors and depth"},
        {"depth copy to host", Operation::Copy, 6, "decoding the vectors and depth"},
        {"synchronisation after the copies to host", Operation::Synchronisation, 1, "decoding the vectors and depth"},
        {"sources allocation", Operation::Allocation, 8, "uploading the smear plan"},
        {"tile sources allocation", Operation::Allocation, 9, "uploading the smear plan"},
        {"pixel depth allocation", Operation::Allocation, 10, "uploading the smear plan"},
        {"tile offsets allocation", Operation::Allocation, 11, "uploading the smear plan"},
        {"sources copy", Operation::Copy, 7, "uploading the smear plan"},
        {"tile sources copy", Operation::Copy, 8, "uploading the smear plan"},
        {"pixel depth copy", Operation::Copy, 9, "uploading the smear plan"},
        {"tile offsets copy", Operation::Copy, 10, "uploading the smear plan"},
        {"final synchronisation (kernel fault)", Operation::Synchronisation, 2, "compositing the smear"},
        {"vector x clear", Operation::Fill, 1, "running the kernels"},
        {"vector y clear", Operation::Fill, 2, "running the kernels"},
        {"vector decoding launch", Operation::Launch, 1, "running the kernels"},
        {"depth decoding launch", Operation::Launch, 2, "running the kernels"},
        {"smear launch", Operation::Launch, 3, "running the kernels"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed on every pass: the counters of the previous run would otherwise shift nth, and
        // its fault could still be installed.
        SetUp();
        const cudaError_t status = velmora_emu::defaultFault(c.operation);
        velmora_emu::failNth(c.operation, c.nth, status);
        const GpuRun run = runGpu(movingFrame());
        EXPECT_EQ(run.result, Failed);
        const std::string runtimeText = cudaGetErrorString(status);
        // With a step such as "running the kernels" the message is the engine's sentence, then "
        // It stopped while running the kernels: ", the runtime's text and a full stop. With a null
        // step it is the runtime's text with nothing added. The std::string in the middle is what
        // makes joining the C strings possible.
        EXPECT_EQ(run.message, c.step ? kEngineFailed + std::string(" It stopped while ") + c.step + ": " + runtimeText + "."
                                      : runtimeText);
        // Matters most for the download rows: pixels that may be incomplete must not reach the
        // caller's array.
        EXPECT_TRUE(untouched(run));
        expectNothingLeftBehind(1);
    }
}

TEST_F(RenderOnGpu, FailureToSynchroniseAStreamBeingReleasedIsIgnored) {
    // Call 4 comes when the stream is released, after the synchronisation that follows the
    // download, so the frame is already complete and the result stays Rendered. The stream itself
    // must still be destroyed, which the next check covers.
    velmora_emu::failNth(Operation::Synchronisation, 4, cudaErrorLaunchFailure);
    EXPECT_EQ(runGpu(movingFrame()).result, Rendered);
    expectNothingLeftBehind(1);
}

// Each case spoils one size of a valid frame. The planes for vectors and depth are checked here
// because movingFrame marks both as connected; the test after this one covers the opposite.
TEST_F(RenderOnGpu, WrongSizesAreRefusedBeforeAnythingIsAllocated) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(Frame&);
    };
    const Case cases[] = {
        {"zero width", [](Frame& f) { f.width = 0; }},
        {"negative height", [](Frame& f) { f.height = -3; }},
        {"short source", [](Frame& f) { f.source.pop_back(); }},
        {"connected vectors, empty plane", [](Frame& f) { f.vectors.clear(); }},
        {"connected depth, long plane", [](Frame& f) { f.depth.push_back(Float4{}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Built anew for each case so that one spoiled size does not carry over into the next.
        Frame f = movingFrame();
        c.spoil(f);
        const GpuRun run = runGpu(f);
        EXPECT_EQ(run.result, Failed);
        EXPECT_EQ(run.message, kDimensionsWrong);
        EXPECT_EQ(velmora_emu::calls(Operation::Allocation), 0);
        EXPECT_TRUE(untouched(run));
        expectNothingLeftBehind(1);
    }
}

TEST_F(RenderOnGpu, DisconnectedInputsAreNeitherCheckedNorUploaded) {
    Frame f = movingFrame();
    f.settings.vectorsConnected = false;
    f.settings.depthConnected = false;
    f.vectors.resize(3); // wrong sizes must not matter when the clips are not connected
    f.depth.clear();
    const GpuRun run = runGpu(f);
    ASSERT_EQ(run.result, Rendered) << run.message;
    // source, output, two vector planes and the plan's pixel depth and tile offsets; no sources
    EXPECT_EQ(velmora_emu::calls(Operation::Allocation), 6);
    // Neither decoding kernel may run without its input, which leaves the smear alone. ASSERT
    // rather than EXPECT, because the next line indexes the first record.
    ASSERT_EQ(velmora_emu::launches().size(), 1u);
    EXPECT_EQ(velmora_emu::launches()[0].kernel, velmora_emu::kernelId(OrderedSmearKernel));
    EXPECT_EQ(std::memcmp(run.output.data(), f.source.data(), f.source.size() * sizeof(Float4)), 0);
    expectNothingLeftBehind(1);
}

// Walks the abort through four successive polls, so that it lands at different stages of the
// render. An abort is not an error: the message keeps its previous text and the output its marker.
TEST_F(RenderOnGpu, AbortAtEachPollReturnsAbortedWithNothingLeft) {
    for (int poll = 1; poll <= 4; ++poll) {
        SCOPED_TRACE(poll);
        SetUp();
        int polls = 0;
        // Answers true on the chosen call only, so with poll = 3 the first two polls let the
        // render go on.
        const GpuRun run = runGpu(movingFrame(), [&] { return ++polls == poll; });
        EXPECT_EQ(run.result, Aborted);
        EXPECT_EQ(run.message, kMessageBefore);
        EXPECT_TRUE(untouched(run));
        // Shows both that the render got as far as this poll and that it asked no further once
        // told to stop.
        EXPECT_EQ(polls, poll);
        if (poll == 1) {
            EXPECT_EQ(velmora_emu::runtimeCalls(), 0) << "an early abort must not touch the runtime";
        }
        expectNothingLeftBehind(1);
    }
}

// The abort query is the host's code running inside the render, so it may throw at any poll. The
// exception must not escape renderOnGpu, and device memory, stream and current device must be put
// back as after any other failure.
TEST_F(RenderOnGpu, ExceptionsFromTheHostBecomeFailures) {
    struct Case {
        const char* what;
        void (*thrower)();
        const char* message;
    };
    // A standard exception passes on its own what() text; a thrown int has none and gets a fixed
    // sentence.
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("host went away"); }, "host went away"},
        {"anything else", [] { throw 42; }, "Unexpected CUDA failure."},
    };
    for (const Case& c : cases) {
        for (int poll = 1; poll <= 4; ++poll) {
            SCOPED_TRACE(std::string(c.what) + " at poll " + std::to_string(poll));
            SetUp();
            int polls = 0;
            const GpuRun run = runGpu(movingFrame(), [&] {
                if (++polls == poll) c.thrower();
                return false;
            });
            EXPECT_EQ(run.result, Failed);
            EXPECT_EQ(run.message, c.message);
            EXPECT_TRUE(untouched(run));
            expectNothingLeftBehind(1);
        }
    }
}

TEST_F(RenderOnGpu, AnIndexPastItsBudgetIsCompositedInWindowsOfTileRows) {
    const Frame f = windowedFrame();
    const GpuRun whole = runGpu(f);
    ASSERT_EQ(whole.result, Rendered) << whole.message;
    // Two decoding launches and one smear: under the default budget the whole frame is a single
    // window, which makes this run the reference.
    EXPECT_EQ(velmora_emu::launches().size(), 3u);

    // Drops the launches recorded by the first run, so the counts below belong to the windowed run
    // alone.
    velmora_emu::reset({EmulatedDevice{"Emulated A", 8, 6}, EmulatedDevice{"Emulated B", 8, 9}}, 1);
    const GpuRun windowed = runGpu(f, {}, kWindowedBudget);
    ASSERT_EQ(windowed.result, Rendered) << windowed.message;
    // Each pixel sees the same list in the same order, so the frame is the same to the bit.
    ASSERT_EQ(windowed.output.size(), whole.output.size());
    EXPECT_EQ(std::memcmp(windowed.output.data(), whole.output.data(), whole.output.size() * sizeof(Float4)), 0);
    // The two decoding kernels, then one smear launch per window, whose grids cover the frame's rows once.
    const auto& launches = velmora_emu::launches();
    ASSERT_GE(launches.size(), 4u) << "at least two windows";
    unsigned blockRows = 0;
    // Starts at 2 to skip the two decoding launches.
    for (size_t k = 2; k < launches.size(); ++k) {
        EXPECT_EQ(launches[k].kernel, velmora_emu::kernelId(OrderedSmearKernel));
        // Windows divide the frame by rows only, so every smear launch keeps the full width of 3
        // blocks.
        EXPECT_EQ(launches[k].grid.x, 3u);
        blockRows += launches[k].grid.y;
    }
    // The heights of the windows must add up to the whole frame: 2 + 3 block rows would pass,
    // while an overlap or a gap would change the sum.
    EXPECT_EQ(blockRows, 5u);
    expectNothingLeftBehind(1);
}

// Windows hold whole tile rows, so a single row whose entries exceed the budget cannot be split
// any further and the render has to fail.
TEST_F(RenderOnGpu, ATileRowPastTheBudgetFailsTheRender) {
    Frame f = movingFrame(64, 16);
    // Every pixel gets a horizontal vector, which fills the row with far more than the 8 entries
    // allowed below.
    f.vectors.assign(f.source.size(), Float4{1.0f, 0.5f, 0.0f, 1.0f});
    const GpuRun run = runGpu(f, {}, 8);
    EXPECT_EQ(run.result, Failed);
    // Planning runs on the host, so no runtime error text follows the step.
    EXPECT_EQ(run.message, kEngineFailed + std::string(" It stopped while planning on the host (not enough memory)."));
    EXPECT_TRUE(untouched(run));
    expectNothingLeftBehind(1);
}

// Uses no fixture because each case installs its own device list with device 0 current, hence the
// 0 in the final check. The result must be DeviceUnavailable, not Failed, so a caller can tell an
// unsuitable machine from a render that broke.
TEST(RenderOnGpuDevices, UnusableMachinesReportTheReasonWithoutUploading) {
    struct Case {
        const char* what;
        std::vector<EmulatedDevice> devices;
        cudaError_t countFault;
        const char* message;
    };
    const Case cases[] = {
        {"count query fails", {EmulatedDevice{}}, cudaErrorInsufficientDriver,
         cudaGetErrorString(cudaErrorInsufficientDriver)},
        {"no device", {}, cudaSuccess, "No CUDA device is available."},
        {"only old devices", {EmulatedDevice{"Old", 7, 0}, EmulatedDevice{"Older", 6, 1}}, cudaSuccess,
         kNoCapableDevice},
        {"capable but prohibited",
         {EmulatedDevice{"Locked", 8, 6, cudaComputeModeProhibited}}, cudaSuccess, kNoCapableDevice},
        {"properties unreadable", {EmulatedDevice{"Mute", 8, 6, cudaComputeModeDefault, true}}, cudaSuccess,
         kNoCapableDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        velmora_emu::reset(c.devices, 0);
        // Has to come after reset, which would forget the fault. For cases that pass cudaSuccess
        // the device list alone decides the outcome.
        velmora_emu::failDeviceCount(c.countFault);
        const GpuRun run = runGpu(movingFrame());
        EXPECT_EQ(run.result, DeviceUnavailable);
        EXPECT_EQ(run.message, c.message);
        EXPECT_TRUE(untouched(run));
        EXPECT_EQ(velmora_emu::calls(Operation::Allocation), 0);
        expectNothingLeftBehind(0);
    }
}

TEST(CreateGpuEngine, OnlyTheCudaBackendExists) {
    // An unknown backend number gives a null engine rather than falling back to CUDA, so callers
    // have to check the pointer.
    EXPECT_NE(createGpuEngine(kCudaBackend), nullptr);
    EXPECT_EQ(createGpuEngine(1), nullptr);
}

} // namespace
} // namespace velmora::gpu_test

// Which device renderOnGpu picks and that the caller's device is current again afterwards. Built
// against the emulated runtime of both supported major versions: the later one reads the
// compute mode through an attribute instead of the device properties.
#include "gpu_test_support.h"

namespace velmora::gpu_test {
namespace {

using velmora_emu::EmulatedDevice;

const EmulatedDevice kOld{"Old", 7, 0};
const EmulatedDevice kProhibited{"Locked", 9, 0, cudaComputeModeProhibited};
const EmulatedDevice kUnreadable{"Mute", 8, 6, cudaComputeModeDefault, true};

TEST(DeviceSelection, TriesTheCurrentDeviceFirstThenWrapsAround) {
    struct Case {
        const char* what;
        std::vector<EmulatedDevice> devices;
        int current;
        std::vector<int> tried;
        int chosen;
    };
    const Case cases[] = {
        {"device 2 current", {kOld, EmulatedDevice{"Good"}, kProhibited}, 2, {2, 0, 1}, 1},
        {"device 0 current", {kOld, kProhibited, EmulatedDevice{"Good"}}, 0, {0, 1, 2}, 2},
        {"current device usable", {EmulatedDevice{"Other"}, EmulatedDevice{"Good"}}, 1, {1}, 1},
        {"unreadable properties skipped", {kUnreadable, EmulatedDevice{"Good"}}, 0, {0, 1}, 1},
        {"capability 7.5 is enough", {kOld, EmulatedDevice{"Good", 7, 5}}, 0, {0, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        velmora_emu::reset(c.devices, c.current);
        const GpuRun run = runGpu(movingFrame());
        ASSERT_EQ(run.result, Rendered) << run.message;
        EXPECT_EQ(run.message, "CUDA - Good");
        EXPECT_EQ(velmora_emu::propertyQueries(), c.tried);
        // The chosen device is made current for the work, then the caller's comes back.
        EXPECT_EQ(velmora_emu::setDeviceCalls(), (std::vector<int>{c.chosen, c.current}));
        expectNothingLeftBehind(c.current);
    }
}

TEST(DeviceSelection, WithoutARecordedDeviceStartsAtZeroAndRestoresNothing) {
    velmora_emu::reset({kOld, EmulatedDevice{"Good"}}, 0);
    velmora_emu::failGetDevice(cudaErrorUnknown);
    const GpuRun run = runGpu(movingFrame());
    ASSERT_EQ(run.result, Rendered) << run.message;
    EXPECT_EQ(velmora_emu::propertyQueries(), (std::vector<int>{0, 1}));
    EXPECT_EQ(velmora_emu::setDeviceCalls(), std::vector<int>{1});
}

TEST(DeviceSelection, NoUsableDeviceRestoresTheCallersDevice) {
    velmora_emu::reset({kOld, kProhibited, kUnreadable}, 1);
    const GpuRun run = runGpu(movingFrame());
    EXPECT_EQ(run.result, DeviceUnavailable);
    EXPECT_EQ(run.message, "CUDA requires an NVIDIA GPU with compute capability 7.5 or newer.");
    EXPECT_EQ(velmora_emu::propertyQueries(), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(velmora_emu::setDeviceCalls(), std::vector<int>{1});
    expectNothingLeftBehind(1);
}

} // namespace
} // namespace velmora::gpu_test

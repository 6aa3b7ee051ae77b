// Every allocation of a render fails once, in turn, inside a test build of the module (every
// operator new on every thread, and every fresh array, mapped ones included), on the CPU path and
// on the emulated GPU: the effect must answer a status with a reason that says memory, leave the
// Output alone, release every image, leak nothing, and render the next frame as if nothing had
// happened.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "tests/robustness/allocation_faults.h"
#include "tests/support/test_scene.h"

namespace velmora::robustness {
namespace {

using namespace velmora::testing;

constexpr const char* kOnPrefix = "GPU ON could not render: ";
constexpr const char* kOnSuffix = " Select ON if supported or OFF (CPU) to allow CPU rendering.";

int64_t gAllocationsFailed = 0;

// The test module, opened through our host, and the controls it exports.
class FaultModule {
public:
    FaultModule() {
        const std::string bundle = VELMORA_FAULT_BUNDLE_DIR;
        std::string error;
        plugin_ = host_.open(bundle, &error);
        if (!plugin_) throw std::runtime_error(error);
        const std::string binary = bundle + "/Contents/Linux-x86-64/VelmoraAllocationFaults.ofx";
        handle_ = dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle_ == nullptr) throw std::runtime_error(dlerror());
        failAllocation = reinterpret_cast<decltype(failAllocation)>(dlsym(handle_, "velmoraTestFailAllocation"));
        allocations = reinterpret_cast<decltype(allocations)>(dlsym(handle_, "velmoraTestAllocations"));
        emulateDevices = reinterpret_cast<decltype(emulateDevices)>(dlsym(handle_, "velmoraTestEmulateDevices"));
        liveDeviceAllocations =
            reinterpret_cast<decltype(liveDeviceAllocations)>(dlsym(handle_, "velmoraTestLiveDeviceAllocations"));
        if (!failAllocation || !allocations || !emulateDevices || !liveDeviceAllocations) {
            throw std::runtime_error("the test module lacks its controls");
        }
        if (plugin_->load() != kOfxStatOK || plugin_->describe() != kOfxStatOK ||
            plugin_->describeInContext(kOfxImageEffectContextFilter) != kOfxStatOK) {
            throw std::runtime_error("the test module does not describe itself");
        }
    }
    // Its handle stays open, so the module stays loaded to the end of the process: the C++
    // runtime inside it keeps a buffer for exceptions that only the process's end releases.
    ~FaultModule() = default;

    host::Plugin& plugin() { return *plugin_; }

    void (*failAllocation)(int64_t) = nullptr;
    int64_t (*allocations)() = nullptr;
    void (*emulateDevices)(int) = nullptr;
    size_t (*liveDeviceAllocations)() = nullptr;

private:
    host::Host host_;
    std::unique_ptr<host::Plugin> plugin_;
    void* handle_ = nullptr;
};

struct SweepCase {
    const char* what;
    const char* gpuMode;
    int devices;
    OfxRectI bounds;
};

class AllocationFaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationFaultSweep, EveryFailedAllocationComesBackAsAStatusWithAReason) {
    const SweepCase& c = GetParam();
    FaultModule module;
    module.emulateDevices(c.devices);
    auto instance = module.plugin().newInstance(kOfxImageEffectContextFilter);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->create(), kOfxStatOK);
    const Scene scene = makeScene(c.bounds, 5);
    useScene(*instance, scene);

    // What a frame may become when the GPU fails and the CPU takes over, and the frame itself.
    ASSERT_EQ(instance->setChoice("gpuMode", "OFF (CPU)"), kOfxStatOK);
    ASSERT_EQ(instance->render({}), kOfxStatOK);
    const std::vector<float> cpuFrame = pixels(*scene.output);
    ASSERT_EQ(instance->setChoice("gpuMode", c.gpuMode), kOfxStatOK);
    ASSERT_EQ(instance->render({}), kOfxStatOK);
    const std::vector<float> frame = pixels(*scene.output);
    instance->clearRecords();
    module.failAllocation(0);
    ASSERT_EQ(instance->render({}), kOfxStatOK);
    const int64_t allocations = module.allocations();
    ASSERT_GT(allocations, 0);
    std::cout << c.what << ": " << allocations << " allocations in a render" << std::endl;

    const bool gpuOn = std::string(c.gpuMode) == "ON";
    // Threads make the count vary a little from render to render: a few more than counted.
    for (int64_t n = 1; n <= allocations + 8; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
        instance->clearRecords();
        const size_t messagesBefore = instance->messages().size();
        module.failAllocation(n);
        const OfxStatus status = instance->render({});
        module.failAllocation(0);
        ++gAllocationsFailed;

        if (status == kOfxStatOK) {
            const std::vector<float> out = pixels(*scene.output);
            EXPECT_TRUE(sameBits(out, frame) || sameBits(out, cpuFrame)) << "a frame rendered wrong";
        } else {
            EXPECT_TRUE(status == kOfxStatErrMemory || status == kOfxStatFailed) << status;
            EXPECT_TRUE(allNaN(*scene.output)) << "Output written by a failed render";
            const auto shown = instance->persistentMessage();
            if (status == kOfxStatFailed) {
                ASSERT_TRUE(shown.has_value()) << "failed without a reason";
                if (gpuOn) {
                    EXPECT_EQ(shown->id, "Velmora.CUDA");
                    EXPECT_EQ(shown->text.rfind(kOnPrefix, 0), 0u) << shown->text;
                    EXPECT_EQ(shown->text.substr(shown->text.size() - std::strlen(kOnSuffix)), kOnSuffix);
                }
            }
            if (shown.has_value()) {
                EXPECT_NE(shown->text.find("memory"), std::string::npos) << shown->text;
            }
        }
        const auto messages = instance->messages();
        for (size_t i = messagesBefore; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].text.find("bad_alloc"), std::string::npos) << messages[i].text;
            EXPECT_EQ(messages[i].text.find("0.0 GB"), std::string::npos) << messages[i].text;
        }
        std::map<OfxPropertySetHandle, int> releases;
        for (const host::ImageRelease& r : instance->releases()) ++releases[r.image];
        for (const host::ImageFetch& f : instance->fetches()) {
            if (f.image != nullptr) {
                EXPECT_EQ(releases[f.image], 1) << f.clip;
            }
        }
        EXPECT_EQ(module.liveDeviceAllocations(), 0u) << "device memory left behind";

        // Nothing left behind that changes the next frame.
        ASSERT_EQ(instance->render({}), kOfxStatOK);
        ASSERT_TRUE(sameBits(pixels(*scene.output), frame)) << "a failure changed the next frame";
    }
}

// 48 x 40 keeps every array on the heap; at 288 x 256 the frame-sized ones are mapped.
INSTANTIATE_TEST_SUITE_P(
    EveryPath, AllocationFaultSweep,
    ::testing::Values(SweepCase{"CpuPath", "OFF (CPU)", 0, {0, 0, 48, 40}},
                      SweepCase{"CpuPathMappedArrays", "OFF (CPU)", 0, {0, 0, 288, 256}},
                      SweepCase{"EmulatedGpuOn", "ON", 1, {-4, 3, 44, 43}},
                      SweepCase{"EmulatedGpuWithFallback", "ON if supported", 1, {0, 0, 48, 40}}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.what); });

class FailedCount : public ::testing::Environment {
public:
    void TearDown() override { std::cout << "allocations failed: " << gAllocationsFailed << std::endl; }
};
const auto* const kFailedCount = ::testing::AddGlobalTestEnvironment(new FailedCount);

} // namespace
} // namespace velmora::robustness

// Every call the effect makes to the host during describe, create-instance and render fails once,
// in turn: the effect must not crash or leak, must hand back each image it fetched exactly once,
// must write the Output only when it answers OK, and must leave nothing behind that changes the
// next frame.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <iostream>
#include <map>
#include <string>

#include "host/testing/fault_injector.h"
#include "tests/support/test_scene.h"
#include "tests/support/module_fixture.h"

namespace velmora::robustness {
namespace {

using namespace velmora::testing;

using host::Instance;
using host::Plugin;

int gFaultsInjected = 0;

// Failed calls answer this; image fetches are also swept answering OK with a null handle.
constexpr OfxStatus kFault = kOfxStatFailed;

// Counts the calls of one clean run of `phase`, then runs it once per call with that call failing.
void sweep(host::testing::FaultInjector& faults, const std::function<void()>& prepare, const std::function<OfxStatus()>& phase,
           const std::function<void(OfxStatus, const std::string&)>& check) {
    prepare();
    faults.startCallLog();
    phase();
    const std::vector<std::string> calls = faults.callLog();
    faults.stopCallLog();
    ASSERT_FALSE(calls.empty());
    for (size_t n = 1; n <= calls.size(); ++n) {
        for (const OfxStatus status : {kFault, kOfxStatOK}) {
            if (status == kOfxStatOK && calls[n - 1] != "clipGetImage") continue;
            SCOPED_TRACE("call " + std::to_string(n) + " (" + calls[n - 1] + ") answering " + std::to_string(status));
            prepare();
            faults.startCallLog({int(n), status});
            const OfxStatus result = phase();
            const std::optional<std::string> failed = faults.failedCall();
            faults.stopCallLog();
            ++gFaultsInjected;
            ASSERT_EQ(failed, calls[n - 1]) << "the effect's calls differ between identical runs";
            check(result, *failed);
        }
    }
}

TEST(HostFaultSweep, DescribeSurvivesEveryFailedCall) {
    host::Host host;
    host::testing::FaultInjector faults(host);
    std::unique_ptr<Plugin> plugin;
    sweep(
        faults,
        [&] {
            plugin.reset();  // unloading the previous copy first, as a host reloads a binary
            plugin = testing::openModule(host);
        },
        [&] {
            OfxStatus status = plugin->load();
            if (status == kOfxStatOK) status = plugin->describe();
            if (status == kOfxStatOK) status = plugin->describeInContext(kOfxImageEffectContextFilter);
            return status;
        },
        [&](OfxStatus, const std::string&) { plugin.reset(); });
}

TEST(HostFaultSweep, CreateInstanceSurvivesEveryFailedCall) {
    host::Host host;
    host::testing::FaultInjector faults(host);
    auto plugin = testing::describedModule(host);
    ASSERT_NE(plugin, nullptr);
    std::unique_ptr<Instance> instance;
    sweep(
        faults, [&] { instance = plugin->newInstance(kOfxImageEffectContextFilter); },
        [&] { return instance->create(); },
        [&](OfxStatus status, const std::string&) {
            // A refused instance must not keep a record the host will never hand back for destruction.
            if (status != kOfxStatOK && status != kOfxStatReplyDefault) {
                EXPECT_EQ(instance->properties().getPointer(kOfxPropInstanceData), nullptr);
            }
            instance.reset();
        });
}

struct RenderCase {
    const char* what;
    std::function<void(Instance&)> configure;
};

// Names the path in test listings instead of dumping the record's bytes.
void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.what; }

class RenderFaultSweep : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderFaultSweep, RenderSurvivesEveryFailedCall) {
    host::Host host;
    host::testing::FaultInjector faults(host);
    auto plugin = testing::describedModule(host);
    ASSERT_NE(plugin, nullptr);
    auto instance = testing::createdInstance(*plugin);
    ASSERT_NE(instance, nullptr);
    const Scene scene = makeScene({-3, 2, 13, 14}, 11);
    useScene(*instance, scene);
    GetParam().configure(*instance);

    // "ON" fails without a device; its failure path is swept all the same.
    const OfxStatus referenceStatus = instance->render({});
    const std::vector<float> reference = pixels(*scene.output);
    ASSERT_EQ(referenceStatus != kOfxStatOK, allNaN(*scene.output));

    sweep(
        faults, [&] { instance->clearRecords(); }, [&] { return instance->render({}); },
        [&](OfxStatus status, const std::string& failed) {
            if (status != kOfxStatOK) {
                EXPECT_TRUE(allNaN(*scene.output)) << "Output written by a failed render";
            }
            // Each handle the effect got is handed back once; a refused release keeps its image.
            std::map<OfxPropertySetHandle, int> releases;
            for (const host::ImageRelease& r : instance->releases()) ++releases[r.image];
            for (const host::ImageFetch& f : instance->fetches()) {
                if (f.image != nullptr) {
                    EXPECT_EQ(releases[f.image], 1) << f.clip << " released " << releases[f.image] << " times";
                }
            }
            EXPECT_EQ(instance->releases().size(), releases.size());
            const int refusedReleases = failed == "clipReleaseImage" ? 1 : 0;
            EXPECT_EQ(instance->unreleasedImages(), refusedReleases);
            EXPECT_EQ(host::testing::badReleases(*instance), refusedReleases);

            // Nothing left behind: the next frame is the frame.
            instance->clearRecords();
            EXPECT_EQ(instance->render({}), referenceStatus);
            EXPECT_TRUE(sameBits(pixels(*scene.output), reference)) << "a failure changed the next frame";
            EXPECT_EQ(instance->unreleasedImages(), 0);
        });
}

INSTANTIATE_TEST_SUITE_P(
    EveryPath, RenderFaultSweep,
    ::testing::Values(RenderCase{"CpuSmear", [](Instance& i) { i.setChoice("gpuMode", "OFF (CPU)"); }},
                      RenderCase{"GpuIfSupported", [](Instance&) {}},
                      RenderCase{"GpuOn", [](Instance& i) { i.setChoice("gpuMode", "ON"); }},
                      RenderCase{"RawVectorsView", [](Instance& i) { i.setChoice("smearOutputMode", 1); }},
                      RenderCase{"AdjustedDepthView", [](Instance& i) { i.setChoice("smearOutputMode", 2); }},
                      RenderCase{"MissingVectors",
                                 [](Instance& i) { i.setClipConnected("MotionVectors", false); }}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.what); });

// The figure for the record, once every sweep in this process has run.
class FaultCount : public ::testing::Environment {
public:
    void TearDown() override { std::cout << "host faults injected: " << gFaultsInjected << std::endl; }
};
const auto* const kFaultCount = ::testing::AddGlobalTestEnvironment(new FaultCount);

}  // namespace
}  // namespace velmora::robustness

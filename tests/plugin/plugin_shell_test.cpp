// The module's boundary with a host: loading, dispatch, instances, the depth controls and
// the renderer status, driven through the real entry points by our test host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/module_library.h"
#include "host/testing/fault_injector.h"
#include "tests/support/module_fixture.h"

namespace velmora::testing {
namespace {

// These tests drive the built module through its exported entry points, using the test host as the
// other side. They start with the raw exports looked up in the binary, then move on to loading,
// dispatch, instance creation and destruction, and the enabled state of the depth controls. Each
// test makes its own host, and faults are injected into that host to reach the failure replies.
// Order matters throughout: a module must have its host and be loaded and described before an
// instance can be created from it.
TEST(ModuleExports, HandOutOnePluginRecord) {
    const std::string binary = bundleDir() + "/Contents/" + host::bundleArchitecture() + "/Velmora.ofx";
    std::string error;
    void* library = host::openLibrary(binary, &error);
    ASSERT_NE(library, nullptr) << error;
    auto count = reinterpret_cast<int (*)()>(host::librarySymbol(library, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxPlugin* (*)(int)>(host::librarySymbol(library, "OfxGetPlugin"));
    auto optimus = static_cast<int*>(host::librarySymbol(library, "NvOptimusEnablementCuda"));
    ASSERT_TRUE(count && get && optimus);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(*optimus, 1);
    // The record exists at index 0 alone, so the index just past the end and a negative one must
    // both give null instead of reading outside it.
    EXPECT_EQ(get(1), nullptr);
    EXPECT_EQ(get(-1), nullptr);
    const OfxPlugin* record = get(0);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(record->apiVersion, 1);
    const std::string id = record->pluginIdentifier;
    // The suffix is 8 characters long, dot included. An identifier shorter than that would make
    // the subtraction wrap and substr throw, which also fails the test.
    EXPECT_EQ(id.substr(id.size() - 8), ".Velmora");
    EXPECT_EQ(record->pluginVersionMajor, 1u);
    EXPECT_EQ(record->pluginVersionMinor, 2u);
    // A null action name must be answered like an unknown one, without being compared as a string.
    EXPECT_EQ(record->mainEntry(nullptr, nullptr, nullptr, nullptr), kOfxStatReplyDefault);
    host::closeLibrary(library);
}

TEST(ModuleLoad, NeedsAHostAndTheRequiredSuites) {
    {
        host::Host h;
        host::OpenOptions noHost;
        noHost.callSetHost = false;
        auto plugin = openModule(h, noHost);
        EXPECT_EQ(plugin->load(), kOfxStatErrMissingHostFeature);
    }
    // One suite is withheld per turn, on a fresh host, so a failure names the suite whose absence
    // went unnoticed.
    for (const char* suite : {kOfxImageEffectSuite, kOfxPropertySuite, kOfxParameterSuite}) {
        host::Host h;
        host::testing::FaultInjector faults(h);
        faults.omitSuite(suite);
        auto plugin = openModule(h);
        EXPECT_EQ(plugin->load(), kOfxStatErrMissingHostFeature) << suite;
    }
}

TEST(ModuleLoad, MessageSuitesAreOptional) {
    struct Case {
        int omitted; // 0: both versions, 2: only version 2
    };
    for (Case c : {Case{0}, Case{2}}) {
        host::Host h;
        host::testing::FaultInjector faults(h);
        faults.omitSuite(kOfxMessageSuite, c.omitted);
        auto plugin = openModule(h);
        EXPECT_EQ(plugin->load(), kOfxStatOK) << "omitted version " << c.omitted;
    }
}

TEST(ModuleLoad, UnloadForgetsTheHostUntilItIsHandedOverAgain) {
    host::Host h;
    auto plugin = openModule(h);
    ASSERT_EQ(plugin->load(), kOfxStatOK);
    ASSERT_EQ(plugin->unload(), kOfxStatOK);
    // The second load comes without a new hand-over of the host, so it must fail the same way as a
    // module that was never given one.
    EXPECT_EQ(plugin->load(), kOfxStatErrMissingHostFeature);
    plugin->setHost();
    EXPECT_EQ(plugin->load(), kOfxStatOK);
}

TEST(ModuleDispatch, ActionsWithoutAHandlerGetTheDefaultReply) {
    host::Host h;
    auto plugin = describedModule(h);
    auto instance = createdInstance(*plugin);
    for (const char* action :
         {kOfxImageEffectActionGetClipPreferences, kOfxImageEffectActionGetRegionOfDefinition,
          kOfxImageEffectActionIsIdentity, kOfxImageEffectActionBeginSequenceRender, kOfxActionPurgeCaches,
          "NotAnOpenFXAction"}) {
        // The list mixes standard actions with a made-up name, and both kinds must get the same
        // reply.
        EXPECT_EQ(instance->sendAction(action), kOfxStatReplyDefault) << action;
    }
}

TEST(InstanceLifecycle, CreateFailsWithBadHandleWhenTheRecordCannotBeAttached) {
    {
        host::Host h;
        host::testing::FaultInjector faults(h);
        auto plugin = describedModule(h);
        // The fault is set after the module is described and is limited to instances, so it hits
        // the creation below and not the describe actions.
        faults.failGetPropertySet(kOfxStatErrBadHandle, host::testing::FaultScope::Instance);
        auto instance = plugin->newInstance(kOfxImageEffectContextFilter);
        EXPECT_EQ(instance->create(), kOfxStatErrBadHandle);
    }
    {
        host::Host h;
        host::testing::FaultInjector faults(h);
        auto plugin = describedModule(h);
        // The setter refuses with kOfxStatErrValue, yet creation must report kOfxStatErrBadHandle:
        // the host's own status is not passed through.
        faults.failPropertySetter(kOfxPropInstanceData, kOfxStatErrValue);
        auto instance = plugin->newInstance(kOfxImageEffectContextFilter);
        // The record made before the refusal is freed (the sanitizer build would report it).
        EXPECT_EQ(instance->create(), kOfxStatErrBadHandle);
        EXPECT_EQ(instance->properties().getPointer(kOfxPropInstanceData), nullptr);
    }
}

TEST(InstanceLifecycle, DestroyClearsTheRecordAndToleratesNone) {
    host::Host h;
    auto plugin = describedModule(h);
    auto uncreated = plugin->newInstance(kOfxImageEffectContextFilter);
    // This instance never ran its create action, so it carries no record, and destroying it must
    // still succeed.
    EXPECT_EQ(uncreated->sendAction(kOfxActionDestroyInstance), kOfxStatOK);

    auto instance = createdInstance(*plugin);
    EXPECT_NE(instance->properties().getPointer(kOfxPropInstanceData), nullptr);
    EXPECT_EQ(instance->destroy(), kOfxStatOK);
    EXPECT_EQ(instance->properties().getPointer(kOfxPropInstanceData), nullptr);
}

std::vector<bool> depthControlsEnabled(const Instance& instance) {
    std::vector<bool> enabled;
    // The four names match the length of the vectors the tests compare with, and their order fixes
    // which element belongs to which control.
    for (const char* name : {"depthChannel", "depthBlack", "depthWhite", "invertDepth"}) {
        enabled.push_back(instance.param(name)->enabled());
    }
    return enabled;
}

TEST(DepthControls, FollowTheDepthClipConnection) {
    host::Host h;
    auto plugin = describedModule(h);
    auto instance = createdInstance(*plugin);
    const std::vector<bool> off(4, false), on(4, true);
    EXPECT_EQ(depthControlsEnabled(*instance), off);

    EXPECT_EQ(instance->connectClip("DepthMap", true), kOfxStatOK);
    EXPECT_EQ(depthControlsEnabled(*instance), on);
    // Other changes leave the enabled state alone.
    instance->setClipConnected("DepthMap", false);
    // The clip is already disconnected here, but neither a parameter change nor a change of the
    // Source clip may refresh the controls. They stay on until the DepthMap change itself is
    // reported below.
    EXPECT_EQ(instance->paramChanged("gpuMode"), kOfxStatOK);
    EXPECT_EQ(instance->connectClip("Source", true), kOfxStatOK);
    EXPECT_EQ(depthControlsEnabled(*instance), on);
    EXPECT_EQ(instance->connectClip("DepthMap", false), kOfxStatOK);
    EXPECT_EQ(depthControlsEnabled(*instance), off);
    // Controls outside the group, and hidden depth parameters, are never touched.
    EXPECT_TRUE(instance->param("smearStrength")->enabled());
    EXPECT_TRUE(instance->param("numSlices")->enabled());
}

TEST(DepthControls, ANewInstanceWithADepthPassStartsEnabled) {
    host::Host h;
    auto plugin = describedModule(h);
    auto instance = plugin->newInstance(kOfxImageEffectContextFilter);
    // The clip is connected before creation, so no clip change is reported for it. The create
    // action has to look at the connection itself.
    instance->setClipConnected("DepthMap", true);
    ASSERT_EQ(instance->create(), kOfxStatOK);
    EXPECT_EQ(depthControlsEnabled(*instance), std::vector<bool>(4, true));
}

} // namespace
} // namespace velmora::testing

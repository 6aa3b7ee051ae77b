// A host with the fake effect opened, described in the filter context and instantiated.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/module_library.h"
#include "host/ofx_host.h"
#include "host/testing/fault_injector.h"
#include "tests/host/fake_effect.h"

namespace velmora::host::testing {

inline FakeEffectState* fakeState(const Plugin& plugin) {
    std::string error;
    void* library = openLibrary(plugin.binaryPath(), &error);
    if (library == nullptr) return nullptr;
    auto fn = reinterpret_cast<FakeEffectStateFn>(librarySymbol(library, kFakeEffectStateSymbol));
    closeLibrary(library);  // the host's own reference keeps it loaded
    return fn == nullptr ? nullptr : fn();
}

class FakeEffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        plugin = host.open(FAKE_EFFECT_BUNDLE, &error);
        ASSERT_TRUE(plugin) << error;
        state = fakeState(*plugin);
        ASSERT_NE(state, nullptr);
        *state = FakeEffectState{};  // the module may stay resident between tests
    }

    // Load, describe, describe in the filter context and build an instance; create it.
    void describeAndCreate() {
        ASSERT_EQ(plugin->load(), kOfxStatOK);
        ASSERT_EQ(plugin->describe(), kOfxStatOK);
        ASSERT_EQ(plugin->describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        instance = plugin->newInstance(kOfxImageEffectContextFilter);
        ASSERT_TRUE(instance);
        ASSERT_EQ(instance->create(), kOfxStatOK);
    }

    const OfxPropertySuiteV1* props() {
        return static_cast<const OfxPropertySuiteV1*>(host.fetchSuite(kOfxPropertySuite, 1));
    }
    const OfxParameterSuiteV1* params() {
        return static_cast<const OfxParameterSuiteV1*>(host.fetchSuite(kOfxParameterSuite, 1));
    }
    const OfxImageEffectSuiteV1* effects() {
        return static_cast<const OfxImageEffectSuiteV1*>(host.fetchSuite(kOfxImageEffectSuite, 1));
    }

    Host host;
    FaultInjector faults{host};
    std::unique_ptr<Plugin> plugin;
    std::unique_ptr<Instance> instance;
    FakeEffectState* state = nullptr;

    void TearDown() override {
        instance.reset();  // before the plug-in it belongs to
        plugin.reset();
    }
};

}  // namespace velmora::host::testing

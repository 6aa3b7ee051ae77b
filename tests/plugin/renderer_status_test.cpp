// The renderer status through the shell's own code, with our host's suites handed to it
// directly: texts reach the log verbatim, and without a message suite they are still kept.
#include <gtest/gtest.h>

#include <string>

#include "plugin/host_suites.h"
#include "plugin/instance_data.h"
#include "plugin/renderer_status.h"
#include "host/testing/fault_injector.h"
#include "tests/support/module_fixture.h"

namespace velmora::testing {
namespace {

class RendererStatus : public ::testing::Test {
protected:
    void bindShellTo(host::Host& h) {
        hostSuites().host = const_cast<OfxHost*>(h.ofxHost());
        ASSERT_EQ(loadHostSuites(), kOfxStatOK);
    }
    void TearDown() override { unloadHostSuites(); }
};

TEST_F(RendererStatus, TextsWithPercentSignsAreLoggedVerbatim) {
    host::Host h;
    bindShellTo(h);
    const std::string text = "CPU fallback - 100% busy %s %n %d";
    // Without an instance record every call writes a line.
    setRendererStatus(nullptr, text);
    setRendererStatus(nullptr, text);
    const auto messages = h.messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.type, kOfxMessageLog);
        EXPECT_EQ(m.id, "Velmora.Renderer");
        EXPECT_EQ(m.text, text);
    }
}

TEST_F(RendererStatus, WithoutAMessageSuiteTheTextIsStillKept) {
    host::Host h;
    host::testing::FaultInjector faults(h);
    faults.omitSuite(kOfxMessageSuite);
    auto plugin = describedModule(h);
    auto instance = plugin->newInstance(kOfxImageEffectContextFilter);
    InstanceData record;
    instance->properties().setPointer(kOfxPropInstanceData, &record);
    bindShellTo(h);

    setRendererStatus(instance->handle(), "CPU - GPU Acceleration OFF");
    EXPECT_EQ(record.rendererStatus, "CPU - GPU Acceleration OFF");
    EXPECT_TRUE(h.messages().empty());
    instance->properties().setPointer(kOfxPropInstanceData, nullptr);
}

} // namespace
} // namespace velmora::testing

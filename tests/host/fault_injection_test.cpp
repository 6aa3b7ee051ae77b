// Faults a test asks the host for, as the effect meets them.
#include <algorithm>

#include "tests/host/fake_fixture.h"

namespace velmora::host::testing {
namespace {

// The status chosen for the refused clip comes back unchanged from describeInContext, and the
// descriptor keeps what was declared before it. Source is there, while Mask, the Output clip after
// it and the parameters are not, so the result depends on the order in which the fake declares
// things.
TEST_F(FakeEffectTest, RefusedClipEndsTheFakesDescriptionThere) {
    faults.refuseClipDefine("Mask", kOfxStatErrMemory);
    ASSERT_EQ(plugin->load(), kOfxStatOK);
    ASSERT_EQ(plugin->describe(), kOfxStatOK);
    EXPECT_EQ(plugin->describeInContext(kOfxImageEffectContextGeneral), kOfxStatErrMemory);
    const Effect* described = plugin->contextDescriptor(kOfxImageEffectContextGeneral);
    EXPECT_EQ(described->clipNames(), std::vector<std::string>{"Source"});
    EXPECT_TRUE(described->paramNames().empty());
}

// Unlike a refused clip, a refused parameter does not stop the fake: it records the status and
// goes on to the next declaration.
TEST_F(FakeEffectTest, RefusedParameterLeavesTheOthersDeclared) {
    faults.refuseParamDefine("steps", kOfxStatErrUnsupported);
    // The fault has to be in place before this call, because the parameters are declared inside
    // it.
    describeAndCreate();
    const std::vector<OfxStatus> answers = {kOfxStatOK, kOfxStatErrUnsupported, kOfxStatOK,
                                            kOfxStatOK, kOfxStatOK,             kOfxStatOK};
    // One status is kept per declaration, in the order gain, steps, mode, grp, flip, page, so the
    // refusal of steps is the second entry and the five after and around it stay OK.
    EXPECT_EQ(state->paramDefineStatus, answers);
    EXPECT_EQ(instance->paramNames(), (std::vector<std::string>{"gain", "mode", "grp", "flip", "page"}));
}

// Both lookups are tried on a descriptor handle and on an instance handle, so each scope has to
// hit its own kind of handle and leave the other alone.
TEST_F(FakeEffectTest, SetLookupsFailInTheirScope) {
    describeAndCreate();
    const OfxImageEffectSuiteV1* fx = effects();
    const OfxImageEffectHandle described = plugin->contextDescriptor(kOfxImageEffectContextFilter)->handle();
    struct Case {
        FaultScope scope;
        OfxStatus descriptor;
        OfxStatus instance;
    } cases[] = {
        {FaultScope::Any, kOfxStatErrBadHandle, kOfxStatErrBadHandle},
        {FaultScope::Descriptor, kOfxStatErrBadHandle, kOfxStatOK},
        {FaultScope::Instance, kOfxStatOK, kOfxStatErrBadHandle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.scope));
        // Faults stay until cleared. Without this, the Any case would still fail the instance
        // lookups that the Descriptor case expects to succeed.
        faults.clearFaults();
        faults.failGetPropertySet(kOfxStatErrBadHandle, c.scope);
        faults.failGetParamSet(kOfxStatErrBadHandle, c.scope);
        OfxPropertySetHandle props = nullptr;
        OfxParamSetHandle params = nullptr;
        EXPECT_EQ(fx->getPropertySet(described, &props), c.descriptor);
        EXPECT_EQ(fx->getPropertySet(instance->handle(), &props), c.instance);
        EXPECT_EQ(fx->getParamSet(described, &params), c.descriptor);
        EXPECT_EQ(fx->getParamSet(instance->handle(), &params), c.instance);
    }
    faults.clearFaults();
    // The injected status is kOfxStatFailed but describe answers kOfxStatErrUnknown, which shows
    // that the fake turns the failure into its own status instead of passing it on.
    faults.failGetPropertySet(kOfxStatFailed, FaultScope::Descriptor);
    EXPECT_EQ(plugin->describe(), kOfxStatErrUnknown);  // the fake's answer to a missing set
}

TEST_F(FakeEffectTest, ParamLookupFailsForTheNamedParameterOnly) {
    faults.failParamGetHandle("steps", kOfxStatErrUnknown);
    // Describing and creating must still succeed here, since the fake carries on when it cannot
    // look up steps.
    describeAndCreate();
    EXPECT_FALSE(instance->param("steps")->secret());  // the fake could not hide it
    OfxParamHandle h = nullptr;
    EXPECT_EQ(params()->paramGetHandle(instance->paramSet().handle(), "gain", &h, nullptr), kOfxStatOK);
}

TEST(SuiteOmission, EffectSeesOnlyTheSuitesLeftIn) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> omit;
        OfxStatus load;
        // Message V1 is taken only when V2 is refused, so with everything offered v2 is true and
        // v1 is false. Without a property or image-effect suite the load fails and neither message
        // suite is taken, although both are offered.
        bool v2;
        bool v1;
    } cases[] = {
        {"all offered", {}, kOfxStatOK, true, false},
        {"no message V2", {{kOfxMessageSuite, 2}}, kOfxStatOK, false, true},
        {"no message suite", {{kOfxMessageSuite, 0}}, kOfxStatOK, false, false},
        {"no property suite", {{kOfxPropertySuite, 1}}, kOfxStatErrMissingHostFeature, false, false},
        {"no image-effect suite", {{kOfxImageEffectSuite, 0}}, kOfxStatErrMissingHostFeature, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        FaultInjector faults(host);
        for (const auto& suite : c.omit) faults.omitSuite(suite.first, suite.second);
        std::string error;
        auto plugin = host.open(FAKE_EFFECT_BUNDLE, &error);
        ASSERT_TRUE(plugin) << error;
        // The state is reset before load, so that flags left from an earlier case cannot satisfy
        // the checks.
        FakeEffectState* state = fakeState(*plugin);
        *state = FakeEffectState{};
        EXPECT_EQ(plugin->load(), c.load);
        EXPECT_EQ(state->gotMessageV2, c.v2);
        EXPECT_EQ(state->gotMessageV1, c.v1);
        for (const SuiteRequest& r : host.suiteRequests()) {
            // Version 0 stands for every version. {kOfxMessageSuite, 0} marks requests for
            // versions 1 and 2 as omitted, while {kOfxMessageSuite, 2} still expects version 1 to
            // be given.
            const bool omitted = std::find_if(c.omit.begin(), c.omit.end(), [&](const auto& o) {
                                     return o.first == r.name && (o.second == 0 || o.second == r.version);
                                 }) != c.omit.end();
            EXPECT_EQ(r.given, !omitted) << r.name << " " << r.version;
        }
    }
}

TEST(SuiteOmission, UnknownSuitesAndVersionsAreNull) {
    Host host;
    EXPECT_EQ(host.fetchSuite("OfxMemorySuite", 1), nullptr);
    EXPECT_EQ(host.fetchSuite(kOfxPropertySuite, 2), nullptr);
    EXPECT_EQ(host.fetchSuite(kOfxMessageSuite, 3), nullptr);
    // The C function pointer that an effect calls must hand out the same suite as the C++ method.
    EXPECT_EQ(host.ofxHost()->fetchSuite(host.ofxHost()->host, kOfxParameterSuite, 1),
              host.fetchSuite(kOfxParameterSuite, 1));
    // A valid property set handle that is not the host's own gets no suite, even for a name and
    // version that the host offers.
    PropertySet stranger(&host);
    EXPECT_EQ(host.ofxHost()->fetchSuite(stranger.handle(), kOfxParameterSuite, 1), nullptr);
}

TEST(SetHost, OpeningWithoutItLeavesTheEffectHostless) {
    Host host;
    std::string error;
    // The second option, false, leaves out the setHost call that opening otherwise makes. The test
    // then makes it by hand, before load.
    auto plugin = host.open(FAKE_EFFECT_BUNDLE, &error, OpenOptions{0, false});
    ASSERT_TRUE(plugin) << error;
    EXPECT_TRUE(host.suiteRequests().empty());
    plugin->setHost();
    EXPECT_EQ(plugin->load(), kOfxStatOK);
    EXPECT_FALSE(host.suiteRequests().empty());
}

}  // namespace
}  // namespace velmora::host::testing

// The parameter suite: declarations kept as made, values through the variadic members.
#include "tests/host/fake_fixture.h"

namespace velmora::host::testing {
namespace {

// Works on the instance's own parameter set, through the same suite functions that an effect
// calls.
class ParameterSuiteTest : public FakeEffectTest {
protected:
    void SetUp() override {
        FakeEffectTest::SetUp();
        describeAndCreate();
        suite = params();
    }

    // Looks the parameter up anew on each call. An unknown name fails the test but does not stop
    // it, and the null handle is returned.
    OfxParamHandle handle(const char* name) {
        OfxParamHandle h = nullptr;
        EXPECT_EQ(suite->paramGetHandle(instance->paramSet().handle(), name, &h, nullptr), kOfxStatOK) << name;
        return h;
    }

    const OfxParameterSuiteV1* suite = nullptr;
};

TEST_F(ParameterSuiteTest, DeclarationsAreKeptInOrderWithTheirProperties) {
    const Effect* described = plugin->contextDescriptor(kOfxImageEffectContextFilter);
    ASSERT_NE(described, nullptr);
    // The instance must list the parameters in the descriptor's order, not just hold the same
    // names.
    EXPECT_EQ(described->paramNames(), instance->paramNames());
    const Param& gain = *instance->param("gain");
    EXPECT_EQ(gain.type(), kOfxParamTypeDouble);
    EXPECT_EQ(gain.label(), "Gain");
    EXPECT_EQ(gain.hint(), "Multiplies the source.");
    EXPECT_EQ(gain.properties().getDouble(kOfxParamPropMax), 2.0);
    EXPECT_EQ(gain.properties().getString(kOfxParamPropDoubleType), kOfxParamDoubleTypePlain);  // host default
    EXPECT_TRUE(instance->param("steps")->secret());
    EXPECT_EQ(instance->param("flip")->parent(), "grp");
    EXPECT_TRUE(instance->param("flip")->enabled());
    EXPECT_EQ(instance->param("mode")->choiceOptions(), (std::vector<std::string>{"First", "Second", "Third"}));
    EXPECT_EQ(instance->param("page")->pageChildren(), (std::vector<std::string>{"gain", "mode", "flip"}));
    // The plug-in's writes are visible in order on the descriptor.
    const std::vector<PropertyWrite> writes = described->param("gain")->properties().writes();
    // The checks go by position, label first and maximum last, so a property that the fake starts
    // or stops writing for gain changes both the count and the indexes.
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0].name, kOfxPropLabel);
    EXPECT_EQ(writes[4].name, kOfxParamPropMax);
}

TEST_F(ParameterSuiteTest, VariadicValuesRoundTripByType) {
    double d = 0.0;
    int i = 0;
    // Variadic arguments carry no type and are not converted to the parameter's type. A double
    // parameter needs a double here, and an integer literal in place of 1.75 would be undefined
    // behaviour. Integer, choice and boolean parameters take an int.
    ASSERT_EQ(suite->paramSetValue(handle("gain"), 1.75), kOfxStatOK);
    ASSERT_EQ(suite->paramSetValue(handle("steps"), -4), kOfxStatOK);
    ASSERT_EQ(suite->paramSetValue(handle("mode"), 2), kOfxStatOK);
    ASSERT_EQ(suite->paramSetValue(handle("flip"), 0), kOfxStatOK);
    EXPECT_EQ(instance->getDouble("gain"), 1.75);
    EXPECT_EQ(instance->getInt("steps"), -4);
    EXPECT_EQ(instance->getChoice("mode"), 2);
    EXPECT_FALSE(instance->getBool("flip"));

    // The pointer has to match in the same way: a double for gain, an int for mode and flip.
    ASSERT_EQ(suite->paramGetValue(handle("gain"), &d), kOfxStatOK);
    EXPECT_EQ(d, 1.75);
    ASSERT_EQ(suite->paramGetValue(handle("mode"), &i), kOfxStatOK);
    EXPECT_EQ(i, 2);
    // Any non-zero int means true, and the 5 itself is not kept.
    ASSERT_EQ(suite->paramSetValue(handle("flip"), 5), kOfxStatOK);
    ASSERT_EQ(suite->paramGetValue(handle("flip"), &i), kOfxStatOK);
    EXPECT_EQ(i, 1);  // booleans read back as 0 or 1
}

// Keys are not interpolated or held. A time without a key of its own falls back to the plain
// value, so the key of 1.25 at time 10 leaves time 11 at the default of 0.5.
TEST_F(ParameterSuiteTest, ValueAtTimeReadsTheKeyAtThatTimeOnly) {
    const OfxParamHandle gain = handle("gain");
    ASSERT_EQ(suite->paramSetValueAtTime(gain, 10.0, 1.25), kOfxStatOK);
    double at10 = 0.0, at11 = 0.0;
    ASSERT_EQ(suite->paramGetValueAtTime(gain, 10.0, &at10), kOfxStatOK);
    ASSERT_EQ(suite->paramGetValueAtTime(gain, 11.0, &at11), kOfxStatOK);
    EXPECT_EQ(at10, 1.25);
    EXPECT_EQ(at11, 0.5);
}

TEST_F(ParameterSuiteTest, RefusesValuesTheParameterCannotHold) {
    int i = 0;
    // mode has three options, so 0 to 2 are valid. 3 and -1 are refused, and the earlier value,
    // the default 1, stays.
    EXPECT_EQ(suite->paramSetValue(handle("mode"), 3), kOfxStatErrValue);
    EXPECT_EQ(suite->paramSetValue(handle("mode"), -1), kOfxStatErrValue);
    EXPECT_EQ(instance->getChoice("mode"), 1);
    // Bypasses the range check so that a test can show an effect a choice index that does not
    // exist.
    EXPECT_EQ(instance->param("mode")->setIntsUnchecked({7}), kOfxStatOK);  // only when asked for
    EXPECT_EQ(instance->getChoice("mode"), 7);
    // A group holds no value, so reading it is unsupported rather than a bad value.
    EXPECT_EQ(suite->paramGetValue(handle("grp"), &i), kOfxStatErrUnsupported);
    // The cast gives the variadic call a pointer of the type that a double parameter reads.
    EXPECT_EQ(suite->paramGetValue(handle("gain"), static_cast<double*>(nullptr)), kOfxStatErrValue);
    // A known name of another type gives kOfxStatErrValue, and an unknown name gives
    // kOfxStatErrUnknown, so the two mistakes can be told apart.
    EXPECT_EQ(instance->setDouble("steps", 1.0), kOfxStatErrValue);
    EXPECT_EQ(instance->setInt("nope", 1), kOfxStatErrUnknown);
    EXPECT_EQ(instance->setChoice("mode", "Fourth"), kOfxStatErrValue);
    OfxParamHandle h = nullptr;
    EXPECT_EQ(suite->paramGetHandle(instance->paramSet().handle(), "nope", &h, nullptr), kOfxStatErrUnknown);
}

TEST_F(ParameterSuiteTest, DefinitionBelongsToDescriptorsAndNamesAreUnique) {
    OfxPropertySetHandle props = nullptr;
    const OfxParamSetHandle described = plugin->contextDescriptor(kOfxImageEffectContextFilter)->paramSet().handle();
    // An instance's parameter set is closed: its handle is valid for lookups but not for
    // definitions.
    EXPECT_EQ(suite->paramDefine(instance->paramSet().handle(), kOfxParamTypeDouble, "late", &props),
              kOfxStatErrBadHandle);
    // The name is already taken by the fake's own gain, even though the type is the same.
    EXPECT_EQ(suite->paramDefine(described, kOfxParamTypeDouble, "gain", &props), kOfxStatErrExists);
    EXPECT_EQ(suite->paramDefine(described, kOfxParamTypeString, "text", &props), kOfxStatErrUnsupported);
    // The property set is an optional result, so a null pointer for it does not prevent the
    // definition.
    EXPECT_EQ(suite->paramDefine(described, kOfxParamTypeInteger2D, "pair", nullptr), kOfxStatOK);
}

TEST_F(ParameterSuiteTest, ParameterSetPropertiesAreTheEffects) {
    OfxPropertySetHandle props = nullptr;
    ASSERT_EQ(suite->paramSetGetPropertySet(instance->paramSet().handle(), &props), kOfxStatOK);
    // The handles must be equal, not merely have equal contents, so that a write through the
    // parameter set reaches the effect's own properties.
    EXPECT_EQ(props, instance->properties().handle());
    ASSERT_EQ(suite->paramGetPropertySet(handle("gain"), &props), kOfxStatOK);
    EXPECT_EQ(props, instance->param("gain")->properties().handle());
}

TEST_F(ParameterSuiteTest, MembersBeyondValuesAreUnsupported) {
    const OfxParamHandle gain = handle("gain");
    const OfxParamSetHandle set = instance->paramSet().handle();
    double d = 0.0;
    unsigned int keys = 0;
    OfxTime t = 0.0;
    int index = 0;
    // Each call is made once, while the array is filled. The result variables are there only to
    // pass valid pointers, and their values are not checked.
    const OfxStatus answers[] = {
        suite->paramGetDerivative(gain, 0.0, &d), suite->paramGetIntegral(gain, 0.0, 1.0, &d),
        suite->paramGetNumKeys(gain, &keys),      suite->paramGetKeyTime(gain, 0, &t),
        suite->paramGetKeyIndex(gain, 0.0, 0, &index), suite->paramDeleteKey(gain, 0.0),
        suite->paramDeleteAllKeys(gain),          suite->paramCopy(gain, gain, 0.0, nullptr),
        suite->paramEditBegin(set, "edit"),       suite->paramEditEnd(set),
    };
    for (OfxStatus s : answers) EXPECT_EQ(s, kOfxStatErrUnsupported);
}

}  // namespace
}  // namespace velmora::host::testing

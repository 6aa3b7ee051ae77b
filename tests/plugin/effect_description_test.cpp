// What a host sees of the effect after describe and describe-in-context: properties, clips,
// parameters, the page, and how refusals by the host are handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/testing/fault_injector.h"
#include "tests/support/module_fixture.h"

namespace velmora::testing {
namespace {

using Names = std::vector<std::string>;

// Flattens a set's write log to "name[index]=value" strings in call order, so comparing two lists
// checks names, values and order at once, and an extra or repeated write shows up too. A property
// with two values gives two entries, [0] and [1]. The logged status is not part of the string, so
// a refused write reads the same as an accepted one.
Names writtenNames(const host::PropertySet& set) {
    Names names;
    for (const auto& w : set.writes()) names.push_back(w.name + "[" + std::to_string(w.index) + "]=" + w.value);
    return names;
}

// Compares the whole log of the descriptor's property set, so adding, dropping or reordering a
// write in the describe action means changing this list as well.
TEST(Describe, SetsTheEffectPropertiesInOrder) {
    host::Host h;
    auto plugin = openModule(h);
    ASSERT_EQ(plugin->load(), kOfxStatOK);
    ASSERT_EQ(plugin->describe(), kOfxStatOK);
    const Names expected = {
        "OfxPropLabel[0]=Velmora",
        "OfxImageEffectPluginPropGrouping[0]=Blur & Sharpen",
        "OfxImageEffectPropSupportedContexts[0]=OfxImageEffectContextFilter",
        "OfxImageEffectPropSupportedContexts[1]=OfxImageEffectContextGeneral",
        "OfxImageEffectPropCudaRenderSupported[0]=false",
        "OfxImageEffectPropOpenCLRenderSupported[0]=false",
        "OfxImageEffectPropMetalRenderSupported[0]=false",
        "OfxImageEffectPropCPURenderSupported[0]=true",
        "OfxImageEffectPropSupportedPixelDepths[0]=OfxBitDepthFloat",
        "OfxImageEffectPluginRenderThreadSafety[0]=OfxImageEffectRenderInstanceSafe",
        "OfxImageEffectPropSupportsTiles[0]=0",
        "OfxImageEffectPropSupportsMultiResolution[0]=0",
        "OfxImageEffectPluginPropHostFrameThreading[0]=0",
    };
    EXPECT_EQ(writtenNames(plugin->descriptor()->properties()), expected);
}

TEST(Describe, FailsWithUnknownWithoutTheDescriptorProperties) {
    host::Host h;
    host::testing::FaultInjector faults(h);
    auto plugin = openModule(h);
    ASSERT_EQ(plugin->load(), kOfxStatOK);
    // Set after load has succeeded and limited to descriptors, so the status checked next comes
    // from describe alone. The host answers with a bad handle, yet the action reports unknown: its
    // own status, not the host's.
    faults.failGetPropertySet(kOfxStatErrBadHandle, host::testing::FaultScope::Descriptor);
    EXPECT_EQ(plugin->describe(), kOfxStatErrUnknown);
}

// What one parameter should look like to the host. An empty parent means top level. onPage and
// hidden are separate because depthGroup is neither: a group is visible but is not listed on the
// page.
struct ExpectedParam {
    const char* name;
    const char* type;
    const char* label;
    const char* parent;
    bool onPage;
    bool hidden;
};

// Rows stand in declaration order, which the test below compares exactly, so a new parameter needs
// its row at the matching place. There are 23 rows: 13 on the page, 9 hidden and the group. Two
// rows share the label "Output Mode"; outputMode is hidden and smearOutputMode is the one users
// see.
const ExpectedParam kExpectedParams[] = {
    {"maxDisplacement", kOfxParamTypeDouble, "Vector Max Displacement", "", true, false},
    {"blurMultiplier", kOfxParamTypeDouble, "Blur Multiplier", "", true, false},
    {"channelMapping", kOfxParamTypeChoice, "Vector Channel Mapping", "", true, false},
    {"outputMode", kOfxParamTypeChoice, "Output Mode", "", false, true},
    {"dilationQuality", kOfxParamTypeChoice, "Dilation Quality", "", false, true},
    {"dilationStrength", kOfxParamTypeDouble, "Dilation Strength", "", false, true},
    {"minBlurSamples", kOfxParamTypeInteger, "Minimum Blur Samples", "", false, true},
    {"edgeMode", kOfxParamTypeChoice, "Edge Mode", "", false, true},
    {"depthGroup", kOfxParamTypeGroup, "Depth Channel Settings", "", false, false},
    {"depthBlack", kOfxParamTypeDouble, "Depth Black Point", "depthGroup", true, false},
    {"depthWhite", kOfxParamTypeDouble, "Depth White Point", "depthGroup", true, false},
    {"invertDepth", kOfxParamTypeBoolean, "Invert Depth", "depthGroup", true, false},
    {"numSlices", kOfxParamTypeInteger, "Depth Slices", "depthGroup", false, true},
    {"sliceRangeMin", kOfxParamTypeDouble, "Slice Range Min", "depthGroup", false, true},
    {"sliceRangeMax", kOfxParamTypeDouble, "Slice Range Max", "depthGroup", false, true},
    {"fallbackBase", kOfxParamTypeBoolean, "Fallback Base Layer", "depthGroup", false, true},
    {"depthChannel", kOfxParamTypeChoice, "Depth Channel", "depthGroup", true, false},
    {"smearStrength", kOfxParamTypeDouble, "Smear Strength (%)", "", true, false},
    {"smearCurve", kOfxParamTypeChoice, "Falloff Curve", "", true, false},
    {"depthTolerance", kOfxParamTypeDouble, "Depth Perception (Tolerance %)", "", true, false},
    {"depthBuckets", kOfxParamTypeChoice, "Depth Ordering Precision", "", true, false},
    {"gpuMode", kOfxParamTypeChoice, "GPU Acceleration", "", true, false},
    {"smearOutputMode", kOfxParamTypeChoice, "Output Mode", "", true, false},
};

TEST(DescribeInContext, DeclaresTheParametersAndThePage) {
    host::Host h;
    auto plugin = describedModule(h);
    const host::Effect& effect = *plugin->contextDescriptor(kOfxImageEffectContextFilter);

    Names expectedNames;
    for (const auto& p : kExpectedParams) expectedNames.push_back(p.name);
    // The page is itself declared as a parameter, after the others, which makes 24 names in all.
    expectedNames.push_back("controls");
    // Has to be an assertion that stops the test: the loop below dereferences the result of
    // effect.param, which is null for a name that was not declared.
    ASSERT_EQ(effect.paramNames(), expectedNames);
    for (const auto& p : kExpectedParams) {
        SCOPED_TRACE(p.name);
        const host::Param* param = effect.param(p.name);
        EXPECT_EQ(param->type(), p.type);
        EXPECT_EQ(param->label(), p.label);
        EXPECT_EQ(param->parent(), p.parent);
        EXPECT_EQ(param->secret(), p.hidden);
    }
    const host::Param* page = effect.param("controls");
    EXPECT_EQ(page->type(), kOfxParamTypePage);
    EXPECT_EQ(page->label(), "Velmora");
    // The page has its own order, not the declaration order.
    const Names pageChildren = {"maxDisplacement", "blurMultiplier", "channelMapping", "gpuMode",
                                "depthChannel",    "depthBlack",     "depthWhite",     "invertDepth",
                                "smearStrength",   "smearCurve",     "depthTolerance", "depthBuckets",
                                "smearOutputMode"};
    EXPECT_EQ(page->pageChildren(), pageChildren);
    // Ties the two hand-written lists together: a name must be in pageChildren exactly when its
    // row says onPage. A parameter added to one list and forgotten in the other fails here by
    // name.
    for (const auto& p : kExpectedParams) {
        const bool listed = std::find(pageChildren.begin(), pageChildren.end(), p.name) != pageChildren.end();
        EXPECT_EQ(listed, p.onPage) << p.name;
    }
}

TEST(DescribeInContext, SetsEachKindOfParameterPropertiesInOrder) {
    host::Host h;
    auto plugin = describedModule(h);
    const host::Effect& effect = *plugin->contextDescriptor(kOfxImageEffectContextFilter);
    // A visible double at top level: no parent and no secret entry are written. The hard range of
    // 0 to 100 is wider than the display range of 0 to 10, so a typed value may go beyond the
    // slider.
    EXPECT_EQ(writtenNames(effect.param("depthTolerance")->properties()),
              (Names{"OfxPropLabel[0]=Depth Perception (Tolerance %)",
                     "OfxParamPropHint[0]=Continuous depth tolerance.", "OfxParamPropDefault[0]=0.5",
                     "OfxParamPropMin[0]=0", "OfxParamPropMax[0]=100", "OfxParamPropDisplayMin[0]=0",
                     "OfxParamPropDisplayMax[0]=10", "OfxParamPropDoubleType[0]=OfxParamDoubleTypePlain",
                     "OfxParamPropDigits[0]=3", "OfxParamPropIncrement[0]=0.001"}));
    // A hidden integer inside the group shows where the two conditional writes fall: the parent
    // directly after the hint, the secret flag at the very end.
    EXPECT_EQ(writtenNames(effect.param("numSlices")->properties()),
              (Names{"OfxPropLabel[0]=Depth Slices",
                     "OfxParamPropHint[0]=Number of depth bins used by the slice-aware blur.",
                     "OfxParamPropParent[0]=depthGroup", "OfxParamPropDefault[0]=8", "OfxParamPropMin[0]=1",
                     "OfxParamPropMax[0]=64", "OfxParamPropDisplayMin[0]=1", "OfxParamPropDisplayMax[0]=64",
                     "OfxParamPropSecret[0]=1"}));
    // A boolean has no range to write; its default is logged as the integer 0.
    EXPECT_EQ(writtenNames(effect.param("invertDepth")->properties()),
              (Names{"OfxPropLabel[0]=Invert Depth", "OfxParamPropHint[0]=Swap near/far depth interpretation.",
                     "OfxParamPropParent[0]=depthGroup", "OfxParamPropDefault[0]=0"}));
    // A group holds no value, so its label is the one property set on it.
    EXPECT_EQ(writtenNames(effect.param("depthGroup")->properties()),
              (Names{"OfxPropLabel[0]=Depth Channel Settings"}));
    // The default is an index into the options and is written before them: 1 refers to "ON if
    // supported", the second option. The option strings go to indices 0, 1 and 2 in the order the
    // menu shows them.
    EXPECT_EQ(writtenNames(effect.param("gpuMode")->properties()),
              (Names{"OfxPropLabel[0]=GPU Acceleration",
                     "OfxParamPropHint[0]=ON requires NVIDIA CUDA; ON if supported falls back to CPU; OFF always "
                     "uses CPU. Debug views use CPU.",
                     "OfxParamPropDefault[0]=1", "OfxParamPropChoiceOption[0]=ON",
                     "OfxParamPropChoiceOption[1]=ON if supported", "OfxParamPropChoiceOption[2]=OFF (CPU)"}));
}

TEST(DescribeInContext, ChoicesAndDefaultsAreWhatUsersSee) {
    host::Host h;
    auto plugin = describedModule(h);
    auto instance = createdInstance(*plugin);
    // shown is the label that the default index must resolve to, so reordering the options without
    // adjusting the default is caught even though the index itself stays valid.
    struct Case {
        const char* name;
        const char* shown;
        Names options;
    };
    // For example, depthBuckets must start at index 4 of its six options to show 131,072. The two
    // output modes offer the same three labels in a different order: index 1 is Raw Vectors in
    // smearOutputMode but Adjusted Depth in outputMode, so an index cannot be carried from one to
    // the other.
    const Case cases[] = {
        {"depthChannel", "Luminance (Rec709)", {"Red", "Green", "Blue", "Alpha", "Luminance (Rec709)"}},
        {"smearCurve", "Exponential", {"Linear", "Quadratic", "Cubic", "Exponential"}},
        {"depthBuckets", "131,072", {"256", "1,024", "4,096", "65,536", "131,072", "262,144"}},
        {"gpuMode", "ON if supported", {"ON", "ON if supported", "OFF (CPU)"}},
        {"smearOutputMode", "Final Render", {"Final Render", "Raw Vectors", "Adjusted Depth"}},
        {"outputMode", "Final Render", {"Final Render", "Adjusted Depth", "Raw Vectors"}},
        {"channelMapping", "Red/Green (Normalized)", {"Red/Green (Normalized)", "Raw Vectors (Float)"}},
        {"dilationQuality", "Medium (16x16)", {"Off", "Low (32x32)", "Medium (16x16)", "Extreme (8x8)"}},
        {"edgeMode", "Repeat (clamp)", {"Repeat (clamp)", "Fade to transparent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Names options = instance->param(c.name)->choiceOptions();
        EXPECT_EQ(options, c.options);
        // at() throws on an index outside the list, so a default without an option fails the test
        // instead of reading past the end.
        EXPECT_EQ(options.at(instance->getChoice(c.name)), c.shown);
    }
    EXPECT_DOUBLE_EQ(instance->getDouble("maxDisplacement"), 64.0);
    EXPECT_DOUBLE_EQ(instance->getDouble("smearStrength"), 35.0);
    EXPECT_EQ(instance->getInt("minBlurSamples"), 4);
    EXPECT_FALSE(instance->getBool("invertDepth"));
}

TEST(DescribeInContext, DeclaresTheFourClips) {
    host::Host h;
    auto plugin = describedModule(h);
    const host::Effect& effect = *plugin->contextDescriptor(kOfxImageEffectContextFilter);
    // Clip names are compared in definition order, and the order matters elsewhere: the
    // refused-clip test expects Source to exist when MotionVectors is turned down.
    ASSERT_EQ(effect.clipNames(), (Names{"Source", "MotionVectors", "DepthMap", "Output"}));
    EXPECT_EQ(writtenNames(effect.clip("Source")->properties()),
              (Names{"OfxPropLabel[0]=Source", "OfxImageEffectPropSupportedComponents[0]=OfxImageComponentRGBA",
                     "OfxImageClipPropOptional[0]=0", "OfxImageEffectPropSupportsTiles[0]=0"}));
    // Differs from Source in the optional flag: with 1 a host may render the effect without this
    // clip connected.
    EXPECT_EQ(writtenNames(effect.clip("MotionVectors")->properties()),
              (Names{"OfxPropLabel[0]=Motion Vectors",
                     "OfxImageEffectPropSupportedComponents[0]=OfxImageComponentRGBA",
                     "OfxImageClipPropOptional[0]=1", "OfxImageEffectPropSupportsTiles[0]=0"}));
    // For Output the log ends after the components; the optional and tile flags are written on the
    // input clips.
    EXPECT_EQ(writtenNames(effect.clip("Output")->properties()),
              (Names{"OfxPropLabel[0]=Output", "OfxImageEffectPropSupportedComponents[0]=OfxImageComponentRGBA"}));
}

TEST(DescribeInContext, FilterAndGeneralContextsAreIdentical) {
    host::Host h;
    auto plugin = describedModule(h, kOfxImageEffectContextFilter);
    // The second context is described on the same loaded module, and the host keeps one descriptor
    // per context, so both can be read side by side afterwards.
    ASSERT_EQ(plugin->describeInContext(kOfxImageEffectContextGeneral), kOfxStatOK);
    const host::Effect& filter = *plugin->contextDescriptor(kOfxImageEffectContextFilter);
    const host::Effect& general = *plugin->contextDescriptor(kOfxImageEffectContextGeneral);
    ASSERT_EQ(filter.clipNames(), general.clipNames());
    for (const auto& clip : filter.clipNames()) {
        EXPECT_EQ(writtenNames(filter.clip(clip)->properties()), writtenNames(general.clip(clip)->properties()));
    }
    // The names are asserted equal first, because the loop looks up each filter name in the
    // general descriptor and dereferences the result.
    ASSERT_EQ(filter.paramNames(), general.paramNames());
    for (const auto& param : filter.paramNames()) {
        EXPECT_EQ(writtenNames(filter.param(param)->properties()), writtenNames(general.param(param)->properties()))
            << param;
    }
}

TEST(DescribeInContext, ARefusedClipStopsTheActionWithTheHostsStatus) {
    host::Host h;
    host::testing::FaultInjector faults(h);
    auto plugin = openModule(h);
    ASSERT_EQ(plugin->load(), kOfxStatOK);
    ASSERT_EQ(plugin->describe(), kOfxStatOK);
    // MotionVectors is the second clip to be defined, so the action has already defined Source
    // when the refusal arrives.
    faults.refuseClipDefine("MotionVectors", kOfxStatErrMemory);
    // Here the host's own status is handed back, unlike a failed parameter or property set, which
    // is reported as unknown.
    EXPECT_EQ(plugin->describeInContext(kOfxImageEffectContextFilter), kOfxStatErrMemory);
    const host::Effect* effect = plugin->contextDescriptor(kOfxImageEffectContextFilter);
    // The host keeps the half-filled descriptor after a failed action, which lets the test see how
    // far it got: one clip, and no parameters since those come after the clips.
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->clipNames(), (Names{"Source"}));
    EXPECT_TRUE(effect->paramNames().empty());
}

TEST(DescribeInContext, ARefusedParameterLeavesTheRestDeclared) {
    host::Host h;
    host::testing::FaultInjector faults(h);
    auto plugin = openModule(h);
    ASSERT_EQ(plugin->load(), kOfxStatOK);
    ASSERT_EQ(plugin->describe(), kOfxStatOK);
    // A refused parameter, unlike a refused clip, does not end the action: the result stays OK and
    // the other parameters are still declared.
    faults.refuseParamDefine("smearCurve", kOfxStatErrUnsupported);
    faults.refuseParamDefine("numSlices", kOfxStatErrUnsupported); // a hidden one: hiding skips it
    EXPECT_EQ(plugin->describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    const host::Effect& effect = *plugin->contextDescriptor(kOfxImageEffectContextFilter);
    EXPECT_EQ(effect.param("smearCurve"), nullptr);
    EXPECT_EQ(effect.paramNames().size(), 22u); // 21 parameters and the page
    // The page still lists all 13 children, the refused smearCurve among them: the list is not
    // reduced to what the host accepted.
    EXPECT_EQ(effect.param("controls")->pageChildren().size(), 13u);
    // fallbackBase is declared after the refused numSlices, so this shows that hiding carries on
    // past a parameter that does not exist.
    EXPECT_TRUE(effect.param("fallbackBase")->secret());
}

TEST(DescribeInContext, HiddenParametersStayHiddenWhenTheHostCannotLookThemUp) {
    host::Host h;
    host::testing::FaultInjector faults(h);
    // The faults must be in place before describedModule, because parameters are hidden during
    // describe-in-context. With handle lookup failing for these names, hiding has to work without
    // looking the parameter up again.
    for (const char* name : {"outputMode", "minBlurSamples", "fallbackBase"}) faults.failParamGetHandle(name, kOfxStatErrUnknown);
    auto plugin = describedModule(h);
    const host::Effect& effect = *plugin->contextDescriptor(kOfxImageEffectContextFilter);
    // numSlices has no fault and serves as the ordinary case beside the three that do.
    for (const char* name : {"outputMode", "minBlurSamples", "fallbackBase", "numSlices"}) {
        EXPECT_TRUE(effect.param(name)->secret()) << name;
    }
}

TEST(DescribeInContext, FailsWithUnknownWithoutTheParameterSet) {
    host::Host h;
    host::testing::FaultInjector faults(h);
    auto plugin = openModule(h);
    ASSERT_EQ(plugin->load(), kOfxStatOK);
    ASSERT_EQ(plugin->describe(), kOfxStatOK);
    // Set after describe, so the failure can only come from the context action. The host's bad
    // handle is turned into unknown here too.
    faults.failGetParamSet(kOfxStatErrBadHandle, host::testing::FaultScope::Descriptor);
    EXPECT_EQ(plugin->describeInContext(kOfxImageEffectContextFilter), kOfxStatErrUnknown);
}

} // namespace
} // namespace velmora::testing

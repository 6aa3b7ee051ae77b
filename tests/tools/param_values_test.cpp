/*
 * Checks how NAME=VALUE text is turned into a typed parameter setting, and how a plug-in's
 * parameters are printed. Both use the list from params(), which stands in for what a plug-in
 * declares. Refusals are judged by fragments of their messages, so the wording around those
 * fragments can change. The printed description is judged mainly by the order in which its texts
 * appear.
 */
#include "param_values.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora::cli {
namespace {

// Builds one list entry. The hard limits and the slider limits are set alike, and an empty
// optional means that the parameter has no such value.
ParamInfo param(const char* name, ParamKind kind, const char* label, std::optional<double> value,
                std::optional<double> min = {}, std::optional<double> max = {}) {
    ParamInfo p;
    p.name = name;
    p.kind = kind;
    p.label = label;
    p.defaultValue = value;
    p.min = p.displayMin = min;
    p.max = p.displayMax = max;
    return p;
}

// The order matters to the tests below: an error lists smearStrength directly followed by
// invertDepth, because the hidden minBlurSamples between them is left out of that list.
std::vector<ParamInfo> params() {
    ParamInfo samples = param("minBlurSamples", ParamKind::Integer, "Minimum Blur Samples", 4, 2, 64);
    // A secret parameter can still be set by name; it is only listed apart from the others.
    samples.secret = true;
    ParamInfo invert = param("invertDepth", ParamKind::Boolean, "Invert Depth", 0);
    // The parent is given by name, while the printed text shows the label of that group.
    invert.parent = "depthGroup";
    ParamInfo buckets = param("depthBuckets", ParamKind::Choice, "Depth Ordering Precision", 4);
    buckets.options = {"256", "1,024", "4,096"};
    ParamInfo gpu = param("gpuMode", ParamKind::Choice, "GPU Acceleration", 1);
    gpu.options = {"ON", "ON if supported", "OFF (CPU)"};
    return {
        param("smearStrength", ParamKind::Double, "Smear Strength (%)", 35, 0, 100),
        samples,
        invert,
        buckets,
        gpu,
        param("depthGroup", ParamKind::Group, "Depth Channel Settings", {}),
        // Hosts give an unranged double the type's extremes; that must not read as a range.
        param("gain", ParamKind::Double, "Gain", 1, -1.7e308, 1.7e308),
    };
}

TEST(ParamSetting, ParsesEachKind) {
    struct Case {
        const char* text;
        ParamKind kind;
        double number;
        int integer;
    };
    // Only Double settings fill number; the other kinds fill integer, and the unused field is
    // expected to be 0. For a choice, a matching label wins over an index: 256 is the label of
    // option 0, whereas 2 matches no label and so selects option 2.
    const Case cases[] = {
        {"smearStrength=50", ParamKind::Double, 50.0, 0},
        {"smearStrength=100", ParamKind::Double, 100.0, 0},
        {"smearStrength = 0.5 ", ParamKind::Double, 0.5, 0},
        {"gain=-1e6", ParamKind::Double, -1e6, 0},
        {"minBlurSamples=64", ParamKind::Integer, 0.0, 64},
        {"invertDepth=on", ParamKind::Boolean, 0.0, 1},
        {"invertDepth=FALSE", ParamKind::Boolean, 0.0, 0},
        {"gpuMode=2", ParamKind::Choice, 0.0, 2},
        {"gpuMode=OFF (CPU)", ParamKind::Choice, 0.0, 2},
        {"gpuMode=\"ON if supported\"", ParamKind::Choice, 0.0, 1},
        {"gpuMode=off (cpu)", ParamKind::Choice, 0.0, 2},
        {"depthBuckets=256", ParamKind::Choice, 0.0, 0}, // a label, not index 256
        {"depthBuckets=1,024", ParamKind::Choice, 0.0, 1},
        {"depthBuckets=2", ParamKind::Choice, 0.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParamSetting s = parseParamSetting(params(), c.text);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.number, c.number);
        EXPECT_EQ(s.integer, c.integer);
    }
}

TEST(ParamSetting, RefusalsSayWhatIsValid) {
    struct Case {
        const char* text;
        const char* mentions;
        // Text that must not appear in the message, or null if there is nothing to rule out.
        const char* absent = nullptr;
    };
    // An option label has to match in full apart from case, so Off is refused although "off (cpu)"
    // is accepted above. NaN needs its own refusal because it compares false with both limits.
    // Both ends of a range are allowed, so only values beyond them appear here.
    const Case cases[] = {
        {"smearStrenght=5", "parameters: smearStrength, invertDepth"},
        {"smearStrenght=5", "did you mean smearStrength?"}, // a swapped pair counts once
        {"smearstrength=5", "did you mean smearStrength?"},
        {"smearStrngth=5", "did you mean smearStrength?"},
        {"minBlurSample=3", "did you mean minBlurSamples?"}, // hidden ones are suggested too
        {"gpumod=1", "did you mean gpuMode?"},
        {"depthBucket=1", "did you mean depthBuckets?"},
        {"nope=1", "hidden: minBlurSamples", "did you mean"}, // hidden names are listed apart
        {"strength=5", "unknown parameter strength", "did you mean"}, // too far to guess
        {"smearStrength=150", "from 0 to 100"},
        {"smearStrength=-0.1", "from 0 to 100"},
        {"smearStrength=nan", "not a number"},
        {"smearStrength=5x", "not a number"},
        {"minBlurSamples=1", "from 2 to 64"},
        {"minBlurSamples=2.5", "not a whole number"},
        {"invertDepth=maybe", "on/off"},
        {"gpuMode=3", "0 \"ON\", 1 \"ON if supported\", 2 \"OFF (CPU)\""},
        {"gpuMode=Off", "no such option"},
        {"depthGroup=1", "is a group"},
        {"smearStrength", "NAME=VALUE"},
        {"=5", "NAME=VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseParamSetting(params(), c.text);
            // Reached only if the setting was accepted; the loop then goes on with the next case.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
            if (c.absent) {
                EXPECT_EQ(std::string(e.what()).find(c.absent), std::string::npos) << e.what();
            }
        }
    }
}

TEST(PluginDescription, ListsPagesInPageOrderThenHiddenParameters) {
    PluginInfo info;
    info.identifier = "org.example.Effect";
    info.label = "Effect";
    info.params = params();
    ParamInfo page = param("controls", ParamKind::Page, "Main", {});
    // The page lists these three in the reverse of their order in params(), so the checks below
    // can tell page order from declaration order.
    page.children = {"gpuMode", "invertDepth", "smearStrength"};
    info.params.push_back(page);
    const std::string text = formatPluginInfo(info);

    // Gives the first position of a text. A missing text yields npos, the largest possible value,
    // which fails when it stands on the left of EXPECT_LT.
    const auto at = [&](const char* s) { return text.find(s); };
    EXPECT_LT(at("Page \"Main\""), at("gpuMode"));
    EXPECT_LT(at("gpuMode"), at("invertDepth"));
    EXPECT_LT(at("invertDepth"), at("smearStrength"));
    EXPECT_LT(at("smearStrength"), at("Not on a page:"));
    EXPECT_LT(at("Not on a page:"), at("depthBuckets"));
    EXPECT_LT(at("depthBuckets"), at("Hidden:"));
    EXPECT_LT(at("Hidden:"), at("minBlurSamples"));
    EXPECT_NE(at("(in \"Depth Channel Settings\")"), std::string::npos);
    // The default of a choice is printed as its index together with the label of that option.
    EXPECT_NE(at("default 1 \"ON if supported\""), std::string::npos);
    EXPECT_NE(at("range 0 to 100; slider 0 to 100"), std::string::npos);
    EXPECT_EQ(at("1.7e+308"), std::string::npos);
}

} // namespace
} // namespace velmora::cli

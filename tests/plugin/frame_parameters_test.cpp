// The parameter table is the one place names live: a name it does not hold is a mistake in our
// code, caught here rather than read silently as 0 by a host.
#include "plugin/frame_parameters.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

TEST(FrameParameters, EveryRenderedParameterIsInTheTableWithAMapping) {
    for (const char* name : kPageChildren) {
        SCOPED_TRACE(name);
        const ParamSpec* spec = nullptr;
        ASSERT_NO_THROW(spec = &paramSpec(name));
        EXPECT_NE(spec->toEngine, ToEngine::None) << "a visible parameter must reach the engines";
        EXPECT_FALSE(spec->hidden);
    }
}

TEST(FrameParameters, HiddenParametersNeverReachTheEngines) {
    for (const ParamSpec& spec : kParams) {
        if (spec.hidden) {
            EXPECT_EQ(spec.toEngine, ToEngine::None) << spec.name;
        }
    }
}

TEST(FrameParameters, ANameTheTableDoesNotHoldIsAnError) {
    EXPECT_THROW(paramSpec("smearStrenght"), std::logic_error);
    EXPECT_THROW(engineValue(nullptr, "smearStrenght", 0.0), std::logic_error);
}

} // namespace
} // namespace velmora

#include "render/frame_diagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// The size needed is said in the unit that fits: never "0.0 GB" for a small frame.
TEST(FrameDiagnostics, OutOfMemoryNamesTheFrameAndASizeInTheUnitThatFits) {
    struct Case {
        int32_t width, height;
        const char* says;
    };
    for (const Case& c : {Case{1, 1, "a 1 x 1 frame (about 1 MB needed)"},
                          Case{960, 540, "a 960 x 540 frame (about 42 MB needed)"},
                          Case{3840, 2160, "a 3840 x 2160 frame (about 664 MB needed)"},
                          Case{8192, 8192, "a 8192 x 8192 frame (about 5.4 GB needed)"}}) {
        const std::string text = outOfMemoryText(c.width, c.height);
        EXPECT_EQ(text.rfind("Not enough memory for ", 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

} // namespace
} // namespace velmora

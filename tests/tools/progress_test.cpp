/*
 * Checks the progress display in two forms: the bar text computed from plain numbers, and the
 * lines written to a temporary file when the terminal flag is false.
 */
#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velmora::cli {
namespace {

TEST(Progress, BarShowsRateAndTimeLeft) {
    // Five frames in 2.0 s is 2.5 fps, so the other five need 2 s. Below, 299 frames at 4.0 s each
    // are 1196 s, or 19:56.
    EXPECT_EQ(Progress::barText(105, 5, 10, 2.0, 10),
              "[#####-----] 5/10 frame 105  2.5 fps  0:02 left");
    EXPECT_EQ(Progress::barText(1, 1, 300, 4.0, 4),
              "[----] 1/300 frame 1  4.0 s/frame  19:56 left");
    EXPECT_EQ(Progress::barText(7, 0, 3, 0.0, 3), "[---] 0/3 frame 7");
}

TEST(Progress, PlainLinesWhenNotOnATerminal) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Progress progress(out, false, 2);
    progress.frameDone(10, "a.0010.exr");
    progress.note("plug-in log X: y");
    progress.frameDone(11, "a.0011.exr");
    progress.finish();
    std::rewind(out);
    char buffer[256] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, n),
              "frame 10 (1/2) -> a.0010.exr\nplug-in log X: y\nframe 11 (2/2) -> a.0011.exr\n");
}

} // namespace
} // namespace velmora::cli

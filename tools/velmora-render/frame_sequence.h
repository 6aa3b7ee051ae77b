#pragma once

#include <string>
#include <vector>

namespace velmora::cli {

// FIRST-LAST[xSTEP], or a single frame. Frames may be negative ("-5--1").
struct FrameRange {
    int first = 0;
    int last = 0;
    int step = 1;

    std::vector<int> frames() const;
};

// Throws std::invalid_argument with the accepted syntax.
FrameRange parseFrameRange(const std::string& text);

// True when `path` holds a frame number pattern: %d, %0Nd or a run of '#' (one digit each).
bool hasFramePattern(const std::string& path);

// Puts `frame` into the pattern, zero-padded to its width; "%%" stands for '%'. A path without a
// pattern comes back unchanged. Throws std::invalid_argument for two patterns or "%4d".
std::string expandFramePattern(const std::string& path, int frame);

} // namespace velmora::cli

#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace velmora::cli {

// Frame progress: a redrawn bar on a terminal, one plain line per frame otherwise (logs, CI).
class Progress {
public:
    using Clock = std::chrono::steady_clock;

    Progress(std::FILE* out, bool terminal, int totalFrames);

    void frameDone(int frame, const std::string& path);
    // Prints a line of its own without tearing the bar.
    void note(const std::string& line);
    void finish();

    // The bar for `done` of `total` frames after `elapsedSeconds`, `width` characters wide.
    static std::string barText(int frame, int done, int total, double elapsedSeconds, int width);

private:
    void clearBar();

    std::FILE* out_;
    bool terminal_;
    int total_;
    int done_ = 0;
    bool barShown_ = false;
    std::string bar_;
    Clock::time_point start_;
};

} // namespace velmora::cli

/*
 * Reports finished frames, either as one terminal line rewritten in place or as a line per frame.
 * frameDone counts the frame and keeps the drawn text in bar_, so that note can wipe the bar,
 * print its own line and put the bar back. finish ends the bar's line and marks it as no longer
 * shown, so calling it again only flushes.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>

namespace velmora::cli {
namespace {

// Negative times count as zero. Minutes do not roll over into hours: 125.4 gives "2:05" and 3700
// gives "61:40".
std::string clockText(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    std::string mm = std::to_string(s / 60);
    std::string ss = std::to_string(s % 60);
    if (ss.size() < 2) ss.insert(0, "0");
    return mm + ":" + ss;
}

// 2.46 becomes 25 tenths and prints as "2.5". The value must not be negative, or the remainder
// would carry a sign of its own.
std::string fixed1(double v) {
    const long tenths = std::lround(v * 10.0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

} // namespace

Progress::Progress(std::FILE* out, bool terminal, int totalFrames)
    : out_(out), terminal_(terminal), total_(totalFrames), start_(Clock::now()) {}

std::string Progress::barText(int frame, int done, int total, double elapsedSeconds, int width) {
    // Integer division rounds down: 7 of 20 frames at width 30 fills 10 characters. done must not
    // exceed total, or the count of '-' would go negative.
    const int filled = total > 0 ? width * done / total : width;
    std::string text = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
    text += std::to_string(done) + "/" + std::to_string(total) + " frame " + std::to_string(frame);
    if (elapsedSeconds > 0.0 && done > 0) {
        // With 3 of 10 frames done in 12 seconds the rate is 0.25, shown as "4.0 s/frame", and the
        // 7 frames left give "0:28 left".
        const double fps = done / elapsedSeconds;
        // Slow frames read better as seconds each than as a rate that rounds to nothing.
        text += "  " + (fps >= 1.0 ? fixed1(fps) + " fps" : fixed1(1.0 / fps) + " s/frame");
        text += "  " + clockText((total - done) / fps) + " left";
    }
    return text;
}

void Progress::frameDone(int frame, const std::string& path) {
    ++done_;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    if (!terminal_) {
        const std::string line = "frame " + std::to_string(frame) + " (" + std::to_string(done_) +
                                 "/" + std::to_string(total_) + ") -> " + path + "\n";
        std::fputs(line.c_str(), out_);
        std::fflush(out_);
        return;
    }
    bar_ = barText(frame, done_, total_, elapsed, 30);
    // The carriage return and erase-to-end code remove the old bar, so a shorter text leaves no
    // tail. No newline follows, hence the flush.
    std::fputs(("\r\033[K" + bar_).c_str(), out_);
    std::fflush(out_);
    barShown_ = true;
}

void Progress::clearBar() {
    if (barShown_) std::fputs("\r\033[K", out_);
}

void Progress::note(const std::string& line) {
    clearBar();
    std::fputs((line + "\n").c_str(), out_);
    if (barShown_) std::fputs(bar_.c_str(), out_);
    std::fflush(out_);
}

void Progress::finish() {
    if (barShown_) std::fputs("\n", out_);
    barShown_ = false;
    std::fflush(out_);
}

} // namespace velmora::cli

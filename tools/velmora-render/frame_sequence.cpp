/*
 * Parses frame ranges and puts frame numbers into file names. The range parser reads left to right
 * through a shared position that moves only when a number was read, and it accepts the text only
 * if nothing is left over. Pattern handling goes through findPattern, which locates the single %d,
 * %0Nd or # run and rejects ambiguous paths; expansion then joins the text before it, the padded
 * number and the text after it.
 */
#include "frame_sequence.h"

#include <cctype>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace velmora::cli {
namespace {

// The cast matters: isdigit is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads an optionally signed integer at `pos`; advances `pos` past it.
bool readInt(const std::string& text, std::size_t& pos, int& value) {
    // Works on a copy, so a failed read leaves both pos and value untouched.
    std::size_t p = pos;
    bool negative = false;
    if (p < text.size() && text[p] == '-') {
        negative = true;
        ++p;
    }
    if (p >= text.size() || !isDigit(text[p])) return false;
    long long v = 0;
    for (; p < text.size() && isDigit(text[p]); ++p) {
        v = v * 10 + (text[p] - '0');
        // Checked after each digit, so v stays far below the long long limit however long the text
        // is. The bound is the same for both signs: -2147483647 is the lowest number accepted.
        if (v > std::numeric_limits<int>::max()) return false;
    }
    value = static_cast<int>(negative ? -v : v);
    pos = p;
    return true;
}

std::string padded(int frame, int width) {
    // Widened before negating, since the lowest int has no positive counterpart. For frame -7 and
    // width 4 the digits get room 3, become 007 and return as -007.
    std::string digits =
        std::to_string(frame < 0 ? -static_cast<long long>(frame) : static_cast<long long>(frame));
    // printf's %0Nd counts the sign in the width; so do we.
    const int room = width - (frame < 0 ? 1 : 0);
    if (static_cast<int>(digits.size()) < room)
        digits.insert(0, static_cast<std::size_t>(room) - digits.size(), '0');
    return frame < 0 ? "-" + digits : digits;
}

// The half-open span [begin, end) of the pattern within the path; begin stays npos while none is
// found. Width 0 means no padding.
struct Token {
    std::size_t begin = std::string::npos;
    std::size_t end = 0;
    int width = 0;
};

// Finds the pattern; "%%" is left for the caller to unescape.
Token findPattern(const std::string& path) {
    Token found;
    auto take = [&](std::size_t begin, std::size_t end, int width) {
        if (found.begin != std::string::npos)
            throw std::invalid_argument(path + ": more than one frame number pattern");
        found = Token{begin, end, width};
    };
    for (std::size_t i = 0; i < path.size();) {
        if (path[i] == '%') {
            if (i + 1 < path.size() && path[i + 1] == '%') {
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            while (j < path.size() && isDigit(path[j])) ++j;
            // For %04d the digits are "04" and the width is 4. With the leading zero required and
            // two characters at most, %09d is the widest form.
            if (j < path.size() && path[j] == 'd') {
                const std::string digits = path.substr(i + 1, j - i - 1);
                if (!digits.empty() && digits[0] != '0')
                    throw std::invalid_argument(path + ": %" + digits +
                                                "d pads with blanks; write %0" + digits + "d");
                if (digits.size() > 2)
                    throw std::invalid_argument(path + ": frame number width too large");
                take(i, j + 1, digits.empty() ? 0 : std::atoi(digits.c_str()));
                i = j + 1;
                continue;
            }
            // A lone percent sign, as in 50%.exr, is ordinary text; scanning goes on with the
            // character after it.
            ++i;
        } else if (path[i] == '#') {
            std::size_t j = i;
            while (j < path.size() && path[j] == '#') ++j;
            take(i, j, static_cast<int>(j - i));
            i = j;
        } else {
            ++i;
        }
    }
    return found;
}

std::string unescapePercent(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
    }
    return out;
}

} // namespace

std::vector<int> FrameRange::frames() const {
    std::vector<int> out;
    // Counts in long long so that stepping past a last frame near the int limit cannot overflow.
    // The step must be at least 1 for the loop to end, which parseFrameRange checks.
    for (long long f = first; f <= last; f += step) out.push_back(static_cast<int>(f));
    return out;
}

FrameRange parseFrameRange(const std::string& text) {
    const std::string usage =
        "frames " + text + " not understood; write FIRST-LAST[xSTEP], e.g. 1-100 or 1-100x2";
    FrameRange range;
    // For "-5--1x2" the first read takes -5, the next dash separates, the second read takes -1 and
    // the step is 2, giving frames -5, -3 and -1.
    std::size_t pos = 0;
    if (!readInt(text, pos, range.first)) throw std::invalid_argument(usage);
    range.last = range.first;
    if (pos < text.size() && text[pos] == '-') {
        ++pos;
        if (!readInt(text, pos, range.last)) throw std::invalid_argument(usage);
    }
    if (pos < text.size() && text[pos] == 'x') {
        ++pos;
        if (!readInt(text, pos, range.step)) throw std::invalid_argument(usage);
    }
    if (pos != text.size()) throw std::invalid_argument(usage);
    if (range.step < 1)
        throw std::invalid_argument("frames " + text + ": the step must be at least 1");
    if (range.last < range.first)
        throw std::invalid_argument("frames " + text + ": the last frame comes before the first");
    return range;
}

// Throws for the same malformed patterns as expandFramePattern instead of answering false.
bool hasFramePattern(const std::string& path) {
    return findPattern(path).begin != std::string::npos;
}

std::string expandFramePattern(const std::string& path, int frame) {
    // The pattern is located in the raw path and the pieces are unescaped afterwards, so its
    // offsets hold. "a%%_%04d.exr" with frame 12 gives "a%_0012.exr".
    const Token t = findPattern(path);
    if (t.begin == std::string::npos) return unescapePercent(path);
    return unescapePercent(path.substr(0, t.begin)) + padded(frame, t.width) +
           unescapePercent(path.substr(t.end));
}

} // namespace velmora::cli

#include "render/frame_diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/decode_rules.h"
#include "core/host_arithmetic.h"
#include "core/row_parallel_executor.h"

namespace velmora {

namespace {

// What a frame holds at its peak on the CPU path beyond the host's images: the resampled
// passes, the decoded planes, the plan and the result.
constexpr double kPeakBytesPerPixel = 80.0; // 76 measured at 3840 x 2160

} // namespace

float longestTrail(const velmora::Float4* vectorCopy, int32_t width, int32_t height,
                   const RenderSettings& settings) {
    if (vectorCopy == nullptr || width <= 0 || height <= 0) return 0.0f;
    const float rawScale = rawVectorScale(settings.vectors);
    const double scale = std::fabs(double(settings.displacementScale()));
    std::mutex lock;
    double longestSquared = 0.0;
    runRows(height, [&](int32_t first, int32_t end) {
        double bandLongest = 0.0;
        for (int64_t i = int64_t(first) * width, last = int64_t(end) * width; i < last; ++i) {
            float vx = 0.0f, vy = 0.0f;
            decodeVectorPixel<HostArithmetic>(vectorCopy[i].x, vectorCopy[i].y, settings.vectors, rawScale, vx, vy);
            bandLongest = std::max(bandLongest, double(vx) * vx + double(vy) * vy);
        }
        std::lock_guard<std::mutex> guard(lock);
        longestSquared = std::max(longestSquared, bandLongest);
    });
    return float(std::sqrt(longestSquared) * scale);
}

std::string implausibleTrailWarning(float longestTrailPixels, int32_t width, int32_t height) {
    // Not hypot: the module keeps to C library symbols older studio machines have.
    const double diagonal = std::sqrt(double(width) * width + double(height) * height);
    // At 1920 x 1080 the diagonal is about 2203, so the warning starts above roughly 8812 px. The
    // negated test also makes a NaN length return no warning.
    if (!(double(longestTrailPixels) > 4.0 * diagonal)) return std::string();
    char text[320];
    std::snprintf(text, sizeof text,
                  "Motion vectors ask for trails up to %.0f px long on a %d x %d frame: check that \"Vector "
                  "Channel Mapping\" matches the pass (raw pixel vectors need \"Raw Vectors (Float)\") and "
                  "\"Vector Max Displacement\".",
                  double(longestTrailPixels), int(width), int(height));
    return text;
}

std::string depthRangeWarning(const DepthFit& fit, const DepthDecoding& decoding) {
    if (!(fit.outside > fit.counted - fit.outside)) return std::string();
    char text[400];
    // The dash in "0-1" is an en dash, spelt as its UTF-8 bytes whatever the compiler's charset.
    std::snprintf(text, sizeof text,
                  "DepthMap values run from %g to %g, outside Depth Black Point and Depth White Point (%g to %g), "
                  "so most of the frame has one depth. Convert the pass to 0\xe2\x80\x93"
                  "1 before this effect, for example near distance / Z.",
                  double(fit.lowest), double(fit.highest), double(decoding.depthBlack), double(decoding.depthWhite));
    return text;
}

std::string outOfMemoryText(int32_t width, int32_t height) {
    const double bytes = double(width) * double(height) * kPeakBytesPerPixel;
    // A size in the unit that fits: a small frame needs megabytes, never "0.0 GB".
    const bool gigabytes = bytes >= 1e9;
    const double amount = gigabytes ? bytes / 1e9 : std::max(1.0, std::ceil(bytes / 1e6));
    char text[200];
    std::snprintf(text, sizeof text,
                  gigabytes ? "Not enough memory for a %d x %d frame (about %.1f GB needed). Free memory or render at "
                              "a lower resolution."
                            : "Not enough memory for a %d x %d frame (about %.0f MB needed). Free memory or render at "
                              "a lower resolution.",
                  int(width), int(height), amount);
    return text;
}

} // namespace velmora

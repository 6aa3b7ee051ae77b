#include <algorithm>
#include <cmath>

#include "render/decoding.h"
#include "core/row_parallel_executor.h"

namespace velmora {

float adjustedDepthOf(const Float4& pixel, int32_t depthChannel, float depthBlack, float depthWhite,
                      bool invertDepth) {
    float v;
    switch (depthChannel) {
    case 0: v = pixel.x; break;
    case 1: v = pixel.y; break;
    case 2: v = pixel.z; break;
    case 3: v = pixel.w; break;
    default: v = (pixel.y * 0.7152f + pixel.x * 0.2126f) + pixel.z * 0.0722f; break; // Rec. 709
    }
    v = sanitise(v);
    float span = depthWhite - depthBlack;
    // Equal points would divide by zero; the depth becomes the plain difference from black.
    if (std::fabs(span) < 0.000001f) span = 1.0f;
    float d = (v - depthBlack) / span;
    d = d < 0.0f ? 0.0f : std::min(d, 1.0f);
    return invertDepth ? 1.0f - d : d;
}

void decodeDepth(const Float4* depthCopy, int32_t width, int32_t height, int32_t depthChannel,
                 float depthBlack, float depthWhite, bool invertDepth, float* adjustedDepth) {
    if (width <= 0 || height <= 0) return;
    runRows(height, [&](int32_t first, int32_t end) {
        for (int64_t i = int64_t(first) * width, last = int64_t(end) * width; i < last; ++i) {
            adjustedDepth[i] = adjustedDepthOf(depthCopy[i], depthChannel, depthBlack, depthWhite, invertDepth);
        }
    });
}

} // namespace velmora

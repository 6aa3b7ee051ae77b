#include "render/decoding.h"
#include "core/row_parallel_executor.h"

namespace velmora {

void decodeVectors(const Float4* vectorCopy, int32_t width, int32_t height, int32_t channelMapping,
                   float maxDisplacement, float* vectorX, float* vectorY) {
    if (width <= 0 || height <= 0) return;
    const bool normalised = channelMapping == 1;
    // A zero (or tiny) maximum would blow raw vectors up; it means "no smear" instead.
    const float scale = maxDisplacement > 0.000001f ? 1.0f / maxDisplacement : 0.0f;
    runRows(height, [&](int32_t first, int32_t end) {
        for (int64_t i = int64_t(first) * width, last = int64_t(end) * width; i < last; ++i) {
            const float r = vectorCopy[i].x;
            const float g = vectorCopy[i].y;
            float x;
            float y;
            // Image y counts up, grid rows count down: the vertical component flips in both mappings.
            if (normalised) {
                x = 2.0f * (r - 0.5f);
                y = 2.0f * (0.5f - g);
            } else {
                x = scale * r;
                y = -(scale * g);
            }
            vectorX[i] = sanitise(x);
            vectorY[i] = sanitise(y);
        }
    });
}

} // namespace velmora

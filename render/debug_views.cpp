/*
 * Produces pictures shown in place of the smeared frame: the vector pass as resampled, the decoded
 * depth as grey, and a tinted source. The two views resample their own input, aligned to the
 * Output's x1 and y1, while the overlay takes a source copy that must already hold width x height
 * pixels.
 */
#include "render/debug_views.h"

#include <vector>

#include "render/decoding.h"

namespace velmora {

void renderRawVectorView(const ImageView* vectors, int32_t width, int32_t height, const ImageView& output) {
    FreshArray<Float4> buffer;
    if (vectors != nullptr) {
        // Resampled but not decoded: the pass exactly as it arrives.
        resampleToGrid(*vectors, width, height, output.x1, output.y1, buffer);
    } else {
        buffer.assign(size_t(width) * size_t(height), Float4{0.0f, 0.0f, 0.0f, 1.0f});
    }
    // Replaces whatever the pass carries in its fourth channel, so the view is opaque.
    for (Float4& pixel : buffer) pixel.w = 1.0f;
    writeToOutput(buffer.data(), output, width, height);
}

void renderAdjustedDepthView(const ImageView* depthImage, const DepthDecoding& decoding, int32_t width,
                             int32_t height, const ImageView& output) {
    FreshArray<Float4> depth;
    if (depthImage != nullptr) resampleToGrid(*depthImage, width, height, output.x1, output.y1, depth);
    std::vector<Float4> buffer(size_t(width) * size_t(height));
    for (size_t i = 0; i < buffer.size(); ++i) {
        // Without a depth pass there is nothing to invert: the view stays black.
        const float u = depth.empty() ? 0.0f : adjustedDepthOf(depth[i], decoding);
        buffer[i] = Float4{u, u, u, 1.0f};
    }
    writeToOutput(buffer.data(), output, width, height);
}

void renderMissingVectorsOverlay(const FreshArray<Float4>& sourceCopy, bool depthConnected, int32_t width,
                                 int32_t height, const ImageView& output) {
    // The overlay mixes 75% source with 25% of a flat colour, (0.9, 0.7, 0.1) without depth and
    // (0.9, 0.5, 0.1) with it. Source green 0.4 thus becomes 0.3 + 0.175 = 0.475 or 0.3 + 0.125 =
    // 0.425. Source alpha is kept.
    const float green = depthConnected ? 0.25f * 0.5f : 0.25f * 0.7f;
    std::vector<Float4> buffer(sourceCopy.size());
    for (size_t i = 0; i < sourceCopy.size(); ++i) {
        const Float4& s = sourceCopy[i];
        buffer[i] = Float4{0.75f * s.x + 0.225f, 0.75f * s.y + green, 0.75f * s.z + 0.025f, s.w};
    }
    writeToOutput(buffer.data(), output, width, height);
}

} // namespace velmora

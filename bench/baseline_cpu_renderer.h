/*
 * Plans the frame once, then composites each output pixel independently from the source list of
 * the tile it falls in. Strips run one after another and rows within a strip go to the executor.
 * The plan and the input planes are only read by then, and each pixel writes just its own element
 * of out.
 */
#pragma once
// The straightforward CPU renderer the fast one is measured against: every pixel walks every
// source listed for its tile, in strips of 128 rows on the row executor, as first written.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/render_settings.h"
#include "core/row_parallel_executor.h"
#include "smear/composite.h"
#include "smear/pixel.h"
#include "smear/smear_plan.h"

namespace velmora_bench {

inline void renderSmearBaseline(const velmora::RenderSettings& settings, const ovn_smear::Float4* colours,
                                const float* vectorX, const float* vectorY, const float* adjustedDepth,
                                int32_t width, int32_t height, ovn_smear::Float4* out) {
    using namespace ovn_smear;
    // One flag drives both the plan and the compositor, so they agree on depth even when the
    // setting is on but no plane was given.
    const bool depthEnabled = settings.depthConnected && adjustedDepth != nullptr;
    const SmearPlan plan =
        buildSmearPlan(width, height, vectorX, vectorY, depthEnabled ? adjustedDepth : nullptr, depthEnabled,
                       settings.depthBuckets, settings.displacementScale());
    CompositeSettings composite = settings.composite;
    composite.depthEnabled = depthEnabled;
    const auto colourAt = [colours, width](int32_t sx, int32_t sy) {
        return colours[size_t(sy) * size_t(width) + size_t(sx)];
    };
    constexpr int32_t kStripRows = 128;
    for (int32_t stripStart = 0; stripStart < height; stripStart += kStripRows) {
        // The row range passed in is relative to the strip, hence the added stripStart. The last
        // strip may be short: 1080 rows make eight strips of 128 and one of 56.
        velmora::runRows(std::min(kStripRows, height - stripStart), [&, stripStart](int32_t first, int32_t end) {
            for (int32_t y = stripStart + first; y < stripStart + end; ++y) {
                const size_t rowStart = size_t(y) * size_t(width);
                const size_t tileRow = size_t(y / kTileSize) * size_t(plan.tilesX);
                for (int32_t x = 0; x < width; ++x) {
                    // Neighbouring offsets bound the tile's list, so tileOffsets needs one entry
                    // more than there are tiles.
                    const size_t tile = tileRow + size_t(x / kTileSize);
                    out[rowStart + size_t(x)] = compositeSmearPixel<HostArithmetic>(
                        x, y, plan.pixelDepth[rowStart + size_t(x)], colours[rowStart + size_t(x)], colourAt,
                        plan.sources.data(), plan.tileSources.data(), plan.tileOffsets[tile],
                        plan.tileOffsets[tile + 1], composite);
                }
            }
        });
    }
}

} // namespace velmora_bench

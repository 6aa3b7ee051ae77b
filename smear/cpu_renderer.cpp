#include "smear/cpu_renderer.h"

#include <algorithm>
#include <new>

#include "core/row_parallel_executor.h"
#include "smear/composite.h"
#include "smear/huge_page_arrays.h"
#include "smear/smear_plan.h"
#include "smear/tile_walk.h"

namespace ovn_smear {
namespace {

constexpr int32_t kStripRows = 128;

bool abortRequested(const velmora::AbortQuery& abortQuery) { return abortQuery && abortQuery(); }

} // namespace

CpuRenderResult renderSmearOnCpu(const velmora::RenderSettings& settings, const Float4* sourceCopy,
                                 const float* vectorX, const float* vectorY, const float* adjustedDepth,
                                 int32_t width, int32_t height, Float4* outputBuffer, int32_t outputWidth,
                                 int32_t outputHeight, const velmora::AbortQuery& abortQuery) {
    // Plane indices are 32-bit signed in the plan and on the device: 2^31 pixels or more is not a frame.
    if (sourceCopy == nullptr || width <= 0 || height <= 0 || outputBuffer == nullptr ||
        outputWidth != width || outputHeight != height || int64_t(width) * height >= (int64_t(1) << 31)) {
        return kCpuInvalidInput;
    }
    const size_t pixels = size_t(width) * size_t(height);

    // The caller's planes are read only here; everything after works on copies.
    const FreshArray<Float4> source(sourceCopy, sourceCopy + pixels);
    // One missing component leaves both at zero: half a vector is no vector.
    const bool moving = vectorX != nullptr && vectorY != nullptr;
    FreshArray<float> planeX = moving ? FreshArray<float>(vectorX, vectorX + pixels) : FreshArray<float>(pixels);
    FreshArray<float> planeY = moving ? FreshArray<float>(vectorY, vectorY + pixels) : FreshArray<float>(pixels);
    FreshArray<float> depth;
    if (adjustedDepth != nullptr) depth.assign(adjustedDepth, adjustedDepth + pixels);
    const bool depthEnabled = settings.depthConnected && adjustedDepth != nullptr;

    if (abortRequested(abortQuery)) return kCpuAborted;

    FreshArray<Float4> result; // the strips write every pixel
    try {
        const SmearPlan plan =
            buildSmearPlan(width, height, planeX.data(), planeY.data(), depthEnabled ? depth.data() : nullptr,
                           depthEnabled, settings.depthBuckets, settings.displacementScale());
        // The plan now holds all the motion and depth the rows need; the copies need not share
        // the peak with the result image.
        planeX = FreshArray<float>();
        planeY = FreshArray<float>();
        depth = FreshArray<float>();
        result.resize(pixels);

        CompositeSettings composite = settings.composite;
        composite.depthEnabled = depthEnabled;
        const Float4* colours = source.data();
        Float4* out = result.data();
        const TileWalk walk{width, height, colours, &plan, composite, out};
        const bool culled = tileWalkApplies(composite, width, height);
        const auto colourAt = [colours, width](int32_t sx, int32_t sy) {
            return colours[size_t(sy) * size_t(width) + size_t(sx)];
        };
        for (int32_t stripStart = 0; stripStart < height; stripStart += kStripRows) {
            if (abortRequested(abortQuery)) return kCpuAborted;
            const int32_t stripRows = std::min(kStripRows, height - stripStart);
            velmora::runRows(stripRows, [&, stripStart](int32_t first, int32_t end) {
                // The plan is read-only here and each band writes only its own rows of `out`.
                if (culled) {
                    walkTileRows(walk, stripStart + first, stripStart + end);
                    return;
                }
                // Settings the culled walk cannot reproduce (NaN strength or tolerance) take
                // every listed source, as the rule itself does.
                for (int32_t y = stripStart + first; y < stripStart + end; ++y) {
                    const size_t rowStart = size_t(y) * size_t(width);
                    const size_t tileRow = size_t(y / kTileSize) * size_t(plan.tilesX);
                    for (int32_t x = 0; x < width; ++x) {
                        const size_t tile = tileRow + size_t(x / kTileSize);
                        out[rowStart + size_t(x)] = compositeSmearPixel<HostArithmetic>(
                            x, y, plan.pixelDepth[rowStart + size_t(x)], colours[rowStart + size_t(x)], colourAt,
                            plan.sources.data(), plan.tileSources.data(), plan.tileOffsets[tile],
                            plan.tileOffsets[tile + 1], composite);
                    }
                }
            });
        }
    } catch (const std::bad_alloc&) {
        return kCpuOutOfMemory;
    }

    std::copy(result.begin(), result.end(), outputBuffer);
    return kCpuRendered;
}

} // namespace ovn_smear

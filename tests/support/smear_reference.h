// The per-pixel rule as the CPU engine is held to it: every source of each pixel's tile in the
// GPU plan, one pixel at a time, with no culling and no shortcuts. Shared by the engine's tests
// and its fuzzer, so both hold it to one reference.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/float4.h"
#include "core/thread_pool.h"
#include "smear/composite.h"
#include "smear/plan_rules.h"
#include "smear/smear_plan.h"

namespace ovn_smear::reference {

using velmora::Float4;

// Equal bits, or NaN on both sides (a NaN's payload is not part of the rule).
inline bool sameValue(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Empty when equal; otherwise the first differing pixel and the count.
inline std::string firstDifference(const Float4* got, const Float4* want, size_t pixels, int32_t width) {
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const Float4 g = got[i], w = want[i];
        if (sameValue(g.x, w.x) && sameValue(g.y, w.y) && sameValue(g.z, w.z) && sameValue(g.w, w.w)) continue;
        if (differing++ == 0) first = i;
    }
    if (differing == 0) return {};
    std::ostringstream s;
    s.precision(9);
    s << differing << " pixels differ; first at (" << first % size_t(width) << ", " << first / size_t(width)
      << "): got " << got[first].x << " " << got[first].y << " " << got[first].z << " " << got[first].w
      << ", want " << want[first].x << " " << want[first].y << " " << want[first].z << " " << want[first].w;
    return s.str();
}

inline std::string firstDifference(const std::vector<Float4>& got, const std::vector<Float4>& want, int32_t width) {
    if (got.size() != want.size()) return "sizes differ";
    return firstDifference(got.data(), want.data(), want.size(), width);
}

// The frame as the rule gives it for the planes of `in` over `colours`. settings.depthEnabled
// must say what the engine is told: whether the plan reads depth.
inline std::vector<Float4> referenceRender(const PlanInputs& in, const Float4* colours,
                                           const CompositeSettings& settings, velmora::ThreadPool& pool) {
    const int32_t width = in.width(), height = in.height();
    const SmearPlan plan = buildSmearPlan(width, height, in.vectorX, in.vectorY, in.depth, in.depthEnabled,
                                          in.bucketCount, in.displacementScale, pool);
    std::vector<Float4> out(size_t(width) * size_t(height));
    const auto colourAt = [&](int32_t sx, int32_t sy) { return colours[size_t(sy) * size_t(width) + size_t(sx)]; };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const size_t tile = size_t(y / kTileSize) * size_t(plan.tilesX) + size_t(x / kTileSize);
            out[i] = compositeSmearPixel<HostArithmetic>(x, y, plan.pixelDepth[i], colours[i], colourAt,
                                                         plan.sources.data(), plan.tileSources.data(),
                                                         plan.tileOffsets[tile], plan.tileOffsets[tile + 1], settings);
        }
    }
    return out;
}

} // namespace ovn_smear::reference

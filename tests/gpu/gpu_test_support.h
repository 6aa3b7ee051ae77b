#pragma once
// Frames, runs and checks shared by the tests of the emulated GPU engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "emulated_runtime.h"
#include "gpu/render_on_gpu.h"

namespace velmora::gpu_test {

using velmora::Float4;
using velmora::FreshArray;

// The planes a render action would hand to renderOnGpu, on a width x height grid.
struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    RenderSettings settings;
    FreshArray<Float4> source;
    FreshArray<Float4> vectors;
    FreshArray<Float4> depth;

    size_t at(int32_t x, int32_t y) const { return size_t(y) * size_t(width) + size_t(x); }
};

// A small frame with every plane in use: a colour ramp with varied alpha, a few moving pixels
// with trails that cross tiles, and a depth gradient.
inline Frame movingFrame(int32_t width = 37, int32_t height = 29) {
    Frame f;
    f.width = width;
    f.height = height;
    const size_t n = size_t(width) * size_t(height);
    f.source.resize(n);
    f.vectors.assign(n, Float4{0.5f, 0.5f, 0.0f, 1.0f});
    f.depth.resize(n);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const float u = float(x) / float(width);
            const float v = float(y) / float(height);
            f.source[f.at(x, y)] = Float4{u, v, 1.0f - u, 0.5f + 0.5f * v};
            f.depth[f.at(x, y)] = Float4{u * v, 0.25f, 0.75f, 1.0f};
        }
    }
    f.vectors[f.at(width / 2, height / 2)] = Float4{0.9f, 0.35f, 0.0f, 1.0f};
    f.vectors[f.at(width / 3, height / 4)] = Float4{0.2f, 0.8f, 0.0f, 1.0f};
    f.settings.vectors.maxDisplacement = 40.0f;
    f.settings.blurMultiplier = 1.0f;
    f.settings.composite.smearStrength = 0.8f;
    f.settings.composite.smearCurve = 4;
    f.settings.composite.depthTolerance = 0.1f;
    f.settings.depthBuckets = 1024;
    f.settings.vectorsConnected = true;
    f.settings.depthConnected = true;
    return f;
}

// Trails over several tile rows: under kWindowedBudget its tile index goes up in at least two windows.
inline Frame windowedFrame() {
    Frame f = movingFrame(45, 70);
    for (size_t i = 0; i < f.vectors.size(); i += 37) f.vectors[i] = Float4{0.8f, 0.1f, 0.0f, 1.0f};
    return f;
}
constexpr uint64_t kWindowedBudget = 300;

struct GpuRun {
    GpuRenderResult result = Failed;
    std::string message;
    FreshArray<Float4> output;
};

// The output starts with a marker pixel so that a run which must not touch it can be checked.
const Float4 kUntouched{-7.0f, -7.0f, -7.0f, -7.0f};
const char* const kMessageBefore = "previous status";

// tileEntryBudget: a small one sends small frames down the windowed path.
inline GpuRun runGpu(const Frame& f, const AbortQuery& abortQuery = {},
                     uint64_t tileEntryBudget = ovn_smear::kMaxTileEntries) {
    GpuRun run;
    run.message = kMessageBefore;
    run.output.assign(1, kUntouched);
    run.result = renderOnGpu(f.settings, f.width, f.height, f.source, f.vectors, f.depth, run.output, abortQuery,
                             run.message, tileEntryBudget);
    return run;
}

inline bool untouched(const GpuRun& run) {
    return run.output.size() == 1 && std::memcmp(&run.output[0], &kUntouched, sizeof(Float4)) == 0;
}

// What every call must leave behind, whatever its result.
inline void expectNothingLeftBehind(int expectedDevice) {
    EXPECT_EQ(velmora_emu::liveAllocations(), 0u) << "device memory leaked";
    EXPECT_EQ(velmora_emu::liveStreams(), 0u) << "stream leaked";
    EXPECT_EQ(velmora_emu::currentDevice(), expectedDevice) << "current device not restored";
    for (const std::string& m : velmora_emu::misuse()) {
        ADD_FAILURE() << "runtime misuse: " << m;
    }
}

// Distance in units in the last place; NaN matches only NaN.
inline int64_t ulpDistance(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) ? 0 : std::numeric_limits<int64_t>::max();
    }
    auto ordered = [](float v) {
        int32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits < 0 ? int64_t(INT32_MIN) - int64_t(bits) : int64_t(bits);
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

struct ImageDifference {
    int64_t worstUlp = 0;
    std::string worstPixel = "none";
};

// Per channel, within maxUlp units in the last place or an absolute floor for channels near zero,
// where a last-place unit means nothing. Reports the worst pixel either way.
inline ImageDifference compareImages(const FreshArray<Float4>& actual, const std::vector<Float4>& expected,
                                     int32_t width, float absoluteFloor) {
    ImageDifference diff;
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
        const float* a = &actual[i].x;
        const float* e = &expected[i].x;
        for (int c = 0; c < 4; ++c) {
            const bool withinFloor = std::fabs(a[c] - e[c]) <= absoluteFloor;
            const int64_t ulp = withinFloor ? 0 : ulpDistance(a[c], e[c]);
            if (ulp > diff.worstUlp) {
                std::ostringstream where;
                where << "(" << int64_t(i) % width << ", " << int64_t(i) / width << ") channel " << "RGBA"[c]
                      << ": " << a[c] << " vs " << e[c];
                diff.worstUlp = ulp;
                diff.worstPixel = where.str();
            }
        }
    }
    return diff;
}

} // namespace velmora::gpu_test

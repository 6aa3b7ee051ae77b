// Baseline figures for the planner and the CPU renderer on full-HD frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "smear/cpu_renderer.h"
#include "smear/smear_plan.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// Decoded planes as the render action hands them over, with the effect's default settings.
struct Scene {
    velmora::RenderSettings settings;
    std::vector<ovn_smear::Float4> source;
    std::vector<float> vx, vy, depth;
    bool hasDepth = false;

    Scene() : source(size_t(kWidth) * kHeight), vx(source.size()), vy(source.size()), depth(source.size()) {
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                // A textured, partly transparent image so that every trail does work.
                const float r = 0.5f + 0.5f * std::sin(float(x) * 0.05f);
                const float g = 0.5f + 0.5f * std::cos(float(y) * 0.07f);
                source[at(x, y)] = ovn_smear::Float4{r, g, 0.25f, 0.75f + 0.25f * r};
            }
        }
    }
    static size_t at(int32_t x, int32_t y) { return size_t(y) * kWidth + size_t(x); }
    float pixelsToVector(float pixels) const {
        return pixels / (settings.maxDisplacement * settings.blurMultiplier);
    }
    const float* depthPlane() const { return hasDepth ? depth.data() : nullptr; }
};

Scene uniformHorizontal() {
    Scene s;
    for (float& v : s.vx) v = s.pixelsToVector(32.0f);
    return s;
}

Scene radialZoom() {
    Scene s;
    const float cx = kWidth * 0.5f, cy = kHeight * 0.5f;
    const float reach = std::sqrt(cx * cx + cy * cy);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            s.vx[Scene::at(x, y)] = s.pixelsToVector(64.0f * (float(x) - cx) / reach);
            s.vy[Scene::at(x, y)] = s.pixelsToVector(64.0f * (float(y) - cy) / reach);
        }
    }
    return s;
}

// Background panning left, a mid-ground band moving right, a near disc moving diagonally.
Scene layeredDepth() {
    Scene s;
    s.hasDepth = true;
    s.settings.depthConnected = true;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const size_t i = Scene::at(x, y);
            const float ddx = float(x - 1300), ddy = float(y - 600);
            if (ddx * ddx + ddy * ddy < 250.0f * 250.0f) {
                s.depth[i] = 0.9f;
                s.vx[i] = s.pixelsToVector(28.0f);
                s.vy[i] = s.pixelsToVector(-28.0f);
            } else if (y > 300 && y < 700) {
                s.depth[i] = 0.5f + 0.001f * float(x % 100);
                s.vx[i] = s.pixelsToVector(24.0f);
            } else {
                s.depth[i] = 0.1f + 0.0001f * float(y);
                s.vx[i] = s.pixelsToVector(-16.0f);
            }
        }
    }
    return s;
}

const Scene& scene(int64_t which) {
    static const Scene scenes[] = {uniformHorizontal(), radialZoom(), layeredDepth()};
    return scenes[which];
}

const char* kSceneNames[] = {"uniform32px", "radialZoom64px", "layeredDepth"};

void BM_BuildSmearPlan(benchmark::State& state) {
    const Scene& s = scene(state.range(0));
    state.SetLabel(kSceneNames[state.range(0)]);
    for (auto _ : state) {
        ovn_smear::SmearPlan plan = ovn_smear::buildSmearPlan(
            kWidth, kHeight, s.vx.data(), s.vy.data(), s.depthPlane(), s.settings.depthConnected,
            s.settings.depthBuckets, s.settings.blurMultiplier * s.settings.maxDisplacement);
        benchmark::DoNotOptimize(plan.tileSources.data());
        state.counters["tileEntries"] = double(plan.tileSources.size());
    }
}
BENCHMARK(BM_BuildSmearPlan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_RenderSmearOnCpu(benchmark::State& state) {
    const Scene& s = scene(state.range(0));
    state.SetLabel(kSceneNames[state.range(0)]);
    std::vector<ovn_smear::Float4> output(s.source.size());
    for (auto _ : state) {
        const int32_t result = ovn_smear::renderSmearOnCpu(s.settings, s.source.data(), s.vx.data(), s.vy.data(),
                                                           s.depthPlane(), kWidth, kHeight, output.data(), kWidth,
                                                           kHeight, {});
        if (result != ovn_smear::kCpuRendered) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(output.data());
    }
}
// Seconds per frame: a few iterations are enough for a baseline.
BENCHMARK(BM_RenderSmearOnCpu)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();

// The planner and the CPU renderer against the straightforward renderer, on the same workloads
// and threads: uniform and radial motion at 1920 x 1080, a layered-depth pan at 3840 x 2160.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/baseline_cpu_renderer.h"
#include "smear/cpu_renderer.h"
#include "smear/smear_plan.h"
#include "smear/tile_walk.h"

namespace {

// Decoded planes as the render action hands them over, with the effect's default settings.
struct Scene {
    const char* name;
    int32_t width, height;
    velmora::RenderSettings settings;
    std::vector<ovn_smear::Float4> source;
    std::vector<float> vx, vy, depth;
    bool hasDepth = false;

    Scene(const char* n, int32_t w, int32_t h)
        : name(n), width(w), height(h), source(size_t(w) * size_t(h)), vx(source.size()), vy(source.size()),
          depth(source.size()) {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // A textured, partly transparent image so that every trail does work.
                const float r = 0.5f + 0.5f * std::sin(float(x) * 0.05f);
                const float g = 0.5f + 0.5f * std::cos(float(y) * 0.07f);
                source[at(x, y)] = ovn_smear::Float4{r, g, 0.25f, 0.75f + 0.25f * r};
            }
        }
    }
    size_t at(int32_t x, int32_t y) const { return size_t(y) * size_t(width) + size_t(x); }
    float pixelsToVector(float pixels) const {
        return pixels / (settings.vectors.maxDisplacement * settings.blurMultiplier);
    }
    const float* depthPlane() const { return hasDepth ? depth.data() : nullptr; }
};

Scene uniformHorizontal() {
    Scene s("uniform32px_1080p", 1920, 1080);
    for (float& v : s.vx) v = s.pixelsToVector(32.0f);
    return s;
}

Scene radialZoom() {
    Scene s("radialZoom64px_1080p", 1920, 1080);
    const float cx = float(s.width) * 0.5f, cy = float(s.height) * 0.5f;
    const float reach = std::sqrt(cx * cx + cy * cy);
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            s.vx[s.at(x, y)] = s.pixelsToVector(64.0f * (float(x) - cx) / reach);
            s.vy[s.at(x, y)] = s.pixelsToVector(64.0f * (float(y) - cy) / reach);
        }
    }
    return s;
}

// A camera pan of 16 px over three depth layers: a far background, a mid-ground band whose depth
// varies across it, and a near disc.
Scene layeredPan() {
    Scene s("layeredPan16px_2160p", 3840, 2160);
    s.hasDepth = true;
    s.settings.depthConnected = true;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const size_t i = s.at(x, y);
            const float ddx = float(x - 2600), ddy = float(y - 1200);
            if (ddx * ddx + ddy * ddy < 500.0f * 500.0f) {
                s.depth[i] = 0.9f;
            } else if (y > 600 && y < 1400) {
                s.depth[i] = 0.5f + 0.001f * float(x % 100);
            } else {
                s.depth[i] = 0.1f + 0.00005f * float(y);
            }
            s.vx[i] = s.pixelsToVector(16.0f);
        }
    }
    return s;
}

// Seconds of processor time used by every thread of the process so far: on a shared machine a
// steadier measure of work than the wall clock.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

const Scene& scene(int64_t which) {
    static const Scene scenes[] = {uniformHorizontal(), radialZoom(), layeredPan()};
    return scenes[which];
}

ovn_smear::SmearPlan planFor(const Scene& s) {
    return ovn_smear::buildSmearPlan(s.width, s.height, s.vx.data(), s.vy.data(), s.depthPlane(),
                                     s.settings.depthConnected, s.settings.depthBuckets,
                                     s.settings.blurMultiplier * s.settings.vectors.maxDisplacement);
}

// Steady frames, as a host rendering a sequence sees them: the first frame of this size in the
// process is not timed. On a virtual machine that frame also pays for the host backing memory
// the guest has not touched yet, up to several times the steady cost at 4K, and that would
// decide a run of one or two iterations.
void BM_BuildSmearPlan(benchmark::State& state) {
    const Scene& s = scene(state.range(0));
    state.SetLabel(s.name);
    state.counters["tileEntries"] = double(planFor(s).tileSources.size());
    const double cpuStart = processSeconds();
    for (auto _ : state) {
        ovn_smear::SmearPlan plan = planFor(s);
        benchmark::DoNotOptimize(plan.tileSources.data());
    }
    state.counters["allThreadsCpuMs"] = 1e3 * (processSeconds() - cpuStart) / double(state.iterations());
}
BENCHMARK(BM_BuildSmearPlan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_RenderSmearOnCpu(benchmark::State& state) {
    const Scene& s = scene(state.range(0));
    const char* isaNames[] = {"sse2", "avx2", "avx512"};
    state.SetLabel(std::string(s.name) + " " + isaNames[int32_t(ovn_smear::widestTileWalkIsa())]);
    std::vector<ovn_smear::Float4> output(s.source.size());
    const auto render = [&] {
        return ovn_smear::renderSmearOnCpu(s.settings, s.source.data(), s.vx.data(), s.vy.data(), s.depthPlane(),
                                           s.width, s.height, output.data(), s.width, s.height, {});
    };
    if (render() != ovn_smear::kCpuRendered) state.SkipWithError("render failed");
    const double cpuStart = processSeconds();
    for (auto _ : state) {
        if (render() != ovn_smear::kCpuRendered) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["allThreadsCpuMs"] = 1e3 * (processSeconds() - cpuStart) / double(state.iterations());
}
BENCHMARK(BM_RenderSmearOnCpu)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Seconds per frame: one iteration. Also checks that the two renderers agree bit for bit.
void BM_BaselineRender(benchmark::State& state) {
    const Scene& s = scene(state.range(0));
    state.SetLabel(s.name);
    std::vector<ovn_smear::Float4> output(s.source.size());
    const double cpuStart = processSeconds();
    for (auto _ : state) {
        velmora_bench::renderSmearBaseline(s.settings, s.source.data(), s.vx.data(), s.vy.data(), s.depthPlane(),
                                           s.width, s.height, output.data());
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["allThreadsCpuMs"] = 1e3 * (processSeconds() - cpuStart) / double(state.iterations());
    std::vector<ovn_smear::Float4> fast(s.source.size());
    ovn_smear::renderSmearOnCpu(s.settings, s.source.data(), s.vx.data(), s.vy.data(), s.depthPlane(), s.width,
                                s.height, fast.data(), s.width, s.height, {});
    if (std::memcmp(fast.data(), output.data(), output.size() * sizeof(ovn_smear::Float4)) != 0) {
        state.SkipWithError("renderers disagree");
    }
}
BENCHMARK(BM_BaselineRender)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();

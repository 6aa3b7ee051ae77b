// The CPU engine against the tile walk it replaced, on the same workloads and the same threads,
// and the part of a 4K render that never runs in parallel.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "bench/bench_scenes.h"
#include "bench/tile_walk.h"
#include "core/row_parallel_executor.h"
#include "smear/composite.h"
#include "smear/compositing_order.h"
#include "smear/cpu_plan.h"
#include "smear/cpu_renderer.h"
#include "smear/smear_band.h"
#include "smear/smear_plan.h"

namespace {

using velmora_bench::Scene;

// Seconds of processor time used by every thread of the process so far: on a shared machine a
// steadier measure of work than the wall clock.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

const Scene& scene(int64_t which) {
    static const Scene scenes[] = {velmora_bench::uniformHorizontal(), velmora_bench::radialZoom(),
                                   velmora_bench::layeredPan("layeredPan16px_2160p", 16.0f, 0.0f),
                                   velmora_bench::discOverBox()};
    return scenes[which];
}

// (pixel, source) pairs to which the rule gives a weight above 1e-7, by the plainest loop over
// every pixel's tile list, rows shared out over the process's pool.
double contributingPairs(const Scene& s, const velmora::RenderSettings& settings) {
    const ovn_smear::SmearPlan plan =
        ovn_smear::buildSmearPlan(s.width, s.height, s.vx.data(), s.vy.data(), s.depthPlane(), s.hasDepth,
                                  settings.depthBuckets, settings.displacementScale());
    ovn_smear::CompositeSettings composite = settings.composite;
    composite.depthEnabled = s.hasDepth;
    const ovn_smear::RuleSettings rule = ovn_smear::ruleSettingsOf(composite);
    const auto opaque = [](int32_t, int32_t) { return velmora::Float4{1, 1, 1, 1}; };
    std::vector<double> rowPairs(size_t(s.height), 0.0);
    velmora::runRows(s.height, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            double pairs = 0;
            for (int32_t x = 0; x < s.width; ++x) {
                const size_t t = size_t(y / ovn_smear::kTileSize) * size_t(plan.tilesX) + size_t(x / ovn_smear::kTileSize);
                for (uint64_t e = plan.tileOffsets[t]; e < plan.tileOffsets[t + 1]; ++e) {
                    const ovn_smear::TrailTerms terms = ovn_smear::trailTermsOf(plan.sources[size_t(plan.tileSources[e])]);
                    // Over clear black at full coverage, alpha becomes the weight where the rule applies it.
                    ovn_smear::Accumulator<float> acc{0, 0, 0, 0};
                    ovn_smear::laySource<velmora::HostArithmetic, false>(acc, float(x - terms.x), float(y - terms.y),
                                                                        plan.pixelDepth[s.at(x, y)], true, terms, opaque,
                                                                        rule);
                    pairs += acc.a != 0.0f ? 1 : 0;
                }
            }
            rowPairs[size_t(y)] = pairs;
        }
    });
    double pairs = 0;
    for (const double p : rowPairs) pairs += p;
    return pairs;
}

double contributingPairs(const Scene& s) { return contributingPairs(s, s.settings); }

std::vector<velmora::Float4> renderWithEngine(const Scene& s) {
    std::vector<velmora::Float4> out(s.source.size());
    ovn_smear::renderSmearOnCpu(s.settings, s.source.data(), s.vx.data(), s.vy.data(), s.depthPlane(), s.width,
                                s.height, out.data(), s.width, s.height, {}, velmora_bench::asTheRenderActionCalls());
    return out;
}

// Steady frames, as a host rendering a sequence sees them: the first frame of this size in the
// process is not timed, since on a virtual machine it also pays for the memory the guest has
// not touched yet.
template <class Render>
void measure(benchmark::State& state, const Scene& s, Render render) {
    std::vector<velmora::Float4> output(s.source.size());
    if (render(output.data()) != 0) state.SkipWithError("render failed");
    const double cpuStart = processSeconds();
    for (auto _ : state) {
        if (render(output.data()) != 0) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(output.data());
    }
    const double cpuSeconds = (processSeconds() - cpuStart) / double(state.iterations());
    state.counters["allThreadsCpuMs"] = 1e3 * cpuSeconds;
    if (state.range(0) == 3) {
        static const double pairs = contributingPairs(s);
        state.counters["pairs"] = pairs;
        state.counters["cpuNsPerPair"] = 1e9 * cpuSeconds / pairs;
    }
}

void BM_Engine(benchmark::State& state) {
    const Scene& s = scene(state.range(0));
    state.SetLabel(s.name);
    measure(state, s, [&](velmora::Float4* out) {
        return int32_t(ovn_smear::renderSmearOnCpu(s.settings, s.source.data(), s.vx.data(), s.vy.data(),
                                                   s.depthPlane(), s.width, s.height, out, s.width, s.height, {},
                                                   velmora_bench::asTheRenderActionCalls()));
    });
}
BENCHMARK(BM_Engine)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Motion that varies from pixel to pixel, where the engine's fast paths for shared displacements
// do not apply, at 1080p with depth and the effect's defaults: the radial zoom, a camera moving
// over the ground, a smooth turbulent field and a render-like frame.
const Scene& varyingScene(int64_t which) {
    static const Scene scenes[] = {velmora_bench::radialZoom(), velmora_bench::perspectiveGround(),
                                   velmora_bench::turbulentField(), velmora_bench::renderLike()};
    return scenes[which];
}

// Processor seconds per frame of the engine, over a few steady frames; with setUpOnly, of its
// setting sources and their rows up alone, laying nothing.
double engineCpuSeconds(const Scene& s, const velmora::RenderSettings& settings, bool setUpOnly = false) {
    std::vector<velmora::Float4> out(s.source.size());
    ovn_smear::BandProbe probe;
    probe.setUpOnly = setUpOnly;
    ovn_smear::CpuEngineLimits limits = velmora_bench::asTheRenderActionCalls();
    limits.bandProbe = &probe;
    const auto render = [&] {
        ovn_smear::renderSmearOnCpu(settings, s.source.data(), s.vx.data(), s.vy.data(), s.depthPlane(), s.width,
                                    s.height, out.data(), s.width, s.height, {}, limits);
    };
    render();
    constexpr int kFrames = 3;
    const double start = processSeconds();
    for (int i = 0; i < kFrames; ++i) render();
    return (processSeconds() - start) / kFrames;
}

// Arguments: the scene, and the curve (1 linear, 2 quadratic, 3 cubic, 4 exponential: the
// default). Counters: CPU ns per contributing pair and the share of the CPU spent setting sources
// and their rows up (the rest is weighing and laying pixels) for the default curve, and every
// curve's cost against the linear one's, measured in the same run.
void BM_VaryingMotion(benchmark::State& state) {
    const Scene& s = varyingScene(state.range(0));
    velmora::RenderSettings settings = s.settings;
    settings.composite.smearCurve = int32_t(state.range(1));
    state.SetLabel(std::string(s.name) + (settings.composite.smearCurve == ovn_smear::kCurveExponential ? "" : " curve " + std::to_string(settings.composite.smearCurve)));
    std::vector<velmora::Float4> output(s.source.size());
    const auto render = [&] {
        return int32_t(ovn_smear::renderSmearOnCpu(settings, s.source.data(), s.vx.data(), s.vy.data(), s.depthPlane(),
                                                   s.width, s.height, output.data(), s.width, s.height, {},
                                                   velmora_bench::asTheRenderActionCalls()));
    };
    if (render() != 0) state.SkipWithError("render failed");
    const double cpuStart = processSeconds();
    for (auto _ : state) {
        if (render() != 0) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(output.data());
    }
    const double cpuSeconds = (processSeconds() - cpuStart) / double(state.iterations());
    state.counters["allThreadsCpuMs"] = 1e3 * cpuSeconds;
    if (settings.composite.smearCurve == ovn_smear::kCurveExponential) {
        const double pairs = contributingPairs(s, settings);
        state.counters["pairs"] = pairs;
        state.counters["cpuNsPerPair"] = 1e9 * cpuSeconds / pairs;
        state.counters["setupShare"] = engineCpuSeconds(s, settings, true) / engineCpuSeconds(s, settings);
    }
    if (settings.composite.smearCurve != ovn_smear::kCurveLinear) {
        velmora::RenderSettings linear = settings;
        linear.composite.smearCurve = ovn_smear::kCurveLinear;
        state.counters["costVsLinear"] = cpuSeconds / engineCpuSeconds(s, linear);
    }
}
BENCHMARK(BM_VaryingMotion)
    ->ArgsProduct({{0, 1, 2, 3}, {4, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// The compositing order of a frame with depth at the finest buckets, on pools of 1 to 16 threads:
// each thread's piece of rows keeps a counter per bucket, and the passes over every piece's
// counters grow with the threads. Arguments: the frame (0 the disc over the box at 540p, 1 the
// render-like frame at 1080p) and the pool's threads.
void BM_CompositingOrder(benchmark::State& state) {
    static const Scene frames[] = {velmora_bench::discOverBox(), velmora_bench::renderLike()};
    const Scene& s = frames[state.range(0)];
    state.SetLabel(s.name);
    velmora::ThreadPool pool(unsigned(state.range(1)));
    const ovn_smear::PlanInputs in =
        ovn_smear::cpuPlanInputs(s.settings, s.vx.data(), s.vy.data(), s.depthPlane(), s.width, s.height);
    benchmark::DoNotOptimize(ovn_smear::compositingOrder(in, pool).data());
    const double cpuStart = processSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(ovn_smear::compositingOrder(in, pool).data());
    state.counters["allThreadsCpuMs"] = 1e3 * (processSeconds() - cpuStart) / double(state.iterations());
}
BENCHMARK(BM_CompositingOrder)
    ->ArgsProduct({{0, 1}, {1, 2, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// Also checks that the two agree bit for bit.
void BM_TileWalk(benchmark::State& state) {
    const Scene& s = scene(state.range(0));
    state.SetLabel(s.name);
    measure(state, s, [&](velmora::Float4* out) {
        return ovn_smear::renderSmearByTileWalk(s.settings, s.source.data(), s.vx.data(), s.vy.data(), s.depthPlane(),
                                                s.width, s.height, out);
    });
    std::vector<velmora::Float4> walked(s.source.size());
    ovn_smear::renderSmearByTileWalk(s.settings, s.source.data(), s.vx.data(), s.vy.data(), s.depthPlane(), s.width,
                                     s.height, walked.data());
    const std::vector<velmora::Float4> engine = renderWithEngine(s);
    if (std::memcmp(engine.data(), walked.data(), walked.size() * sizeof(velmora::Float4)) != 0) {
        state.SkipWithError("engines disagree");
    }
}
BENCHMARK(BM_TileWalk)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// On a one-thread pool, the wall time outside every batch of the pool is the code that does not
// run in parallel over the frame; Amdahl's law then bounds the speed-up at n threads.
void BM_SerialFraction(benchmark::State& state) {
    static const Scene s = velmora_bench::layeredPan("layeredPan16px_2160p", 16.0f, 0.0f);
    state.SetLabel(s.name);
    velmora::ThreadPool pool(1);
    std::vector<velmora::Float4> output(s.source.size());
    const auto render = [&] {
        return ovn_smear::renderSmearOnCpu(s.settings, s.source.data(), s.vx.data(), s.vy.data(), s.depthPlane(),
                                           s.width, s.height, output.data(), s.width, s.height, {},
                                           velmora_bench::asTheRenderActionCalls(&pool));
    };
    render();
    double total = 0, parallel = 0;
    for (auto _ : state) {
        const uint64_t batchesBefore = pool.batchNanoseconds();
        const auto start = std::chrono::steady_clock::now();
        render();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        parallel += 1e-9 * double(pool.batchNanoseconds() - batchesBefore);
    }
    const double serial = (total - parallel) / total;
    state.counters["serialFraction"] = serial;
    for (int n : {8, 16, 32, 64}) {
        state.counters["amdahlSpeedup" + std::to_string(n)] = 1.0 / (serial + (1.0 - serial) / double(n));
    }
}
BENCHMARK(BM_SerialFraction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Compositing on many threads, which this machine does not have: each cell (a band, or a piece
// of one) is timed on one thread, then handed out in the engine's order to whichever of n
// threads frees first, as the engine hands them out. The speed-up is one thread's time for the
// whole bands over the busiest thread's: whole bands against the pieces the engine cuts for n
// threads, which also pay for setting up again the sources that cross them.
void BM_ManyThreadCompositing(benchmark::State& state) {
    const Scene& s = scene(state.range(0));
    state.SetLabel(s.name);
    velmora::ThreadPool pool(1);
    const ovn_smear::PlanInputs in =
        ovn_smear::cpuPlanInputs(s.settings, s.vx.data(), s.vy.data(), s.depthPlane(), s.width, s.height);
    const ovn_smear::CpuSmearPlan plan = ovn_smear::buildCpuSmearPlan(in, pool);
    ovn_smear::BandLists lists;
    ovn_smear::fillBandLists(plan, 0, plan.bands, lists, pool);
    ovn_smear::BandFrame frame{in, s.source.data(), s.settings.composite};
    frame.settings.depthEnabled = in.depthEnabled;
    std::vector<float> scratch(ovn_smear::bandScratchFloats(s.width, plan.bandRows));
    std::vector<velmora::Float4> out(s.source.size());

    const auto cellSeconds = [&](int32_t pieces) {
        std::vector<double> seconds;
        for (int32_t band = 0; band < plan.bands; ++band) {
            for (int32_t piece = 0; piece < pieces; ++piece) {
                const uint64_t begin = lists.offsets[size_t(band)], end = lists.offsets[size_t(band) + 1];
                const double start = threadSeconds();
                ovn_smear::smearBand(frame, band, ovn_smear::sliceColumns(s.width, piece, pieces),
                                     lists.sources.data() + begin, size_t(end - begin), scratch.data(), out.data());
                seconds.push_back(threadSeconds() - start);
            }
        }
        return seconds;
    };
    const auto busiest = [](const std::vector<double>& cells, int threads) {
        std::priority_queue<double, std::vector<double>, std::greater<>> freeAt;
        for (int t = 0; t < threads; ++t) freeAt.push(0.0);
        double last = 0;
        for (const double c : cells) {
            const double done = freeAt.top() + c;
            freeAt.pop();
            freeAt.push(done);
            last = std::max(last, done);
        }
        return last;
    };
    for (auto _ : state) {
        const std::vector<double> bands = cellSeconds(1);
        double oneThread = 0;
        for (const double c : bands) oneThread += c;
        for (int n : {8, 16, 32, 64}) {
            const int32_t pieces = ovn_smear::bandSlicesFor(plan.bands, s.width, unsigned(n));
            const double wholeBands = busiest(bands, n);
            state.counters["bands" + std::to_string(n)] = oneThread / wholeBands;
            state.counters["pieces" + std::to_string(n)] =
                oneThread / (pieces == 1 ? wholeBands : busiest(cellSeconds(pieces), n));
        }
    }
}
BENCHMARK(BM_ManyThreadCompositing)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

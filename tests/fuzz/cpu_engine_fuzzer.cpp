// The CPU engine against the scalar per-pixel rule, bit for bit: smearBand on every instruction
// set this processor runs, over bands cut into column slices anywhere, and the whole render with
// its pools, budgets and slices, on small frames. The vectors come as a pan, as a few
// displacements shared by many pixels (so the cached shapes and row groups fire), or pixel by pixel,
// with the settings' corners: every curve, tolerances of zero and below, NaN strength and
// tolerance.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "smear/composite.h"
#include "smear/cpu_plan.h"
#include "smear/cpu_renderer.h"
#include "smear/plan_rules.h"
#include "smear/smear_band.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/smear_reference.h"

namespace velmora::fuzz {

constexpr const char* kFuzzerName = "cpu engine fuzzer";
namespace {


constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Small enough that the reference, which tries every source of a tile on every pixel of it,
// stays quick under the sanitizers; a strip of 128 rows still fits in a narrow frame.
constexpr int32_t kMostPixels = 1024;

// Pools made once: threads started per input would cost more than the input.
ThreadPool& onePool() {
    static ThreadPool pool(1);
    return pool;
}
ThreadPool& fourPool() {
    static ThreadPool pool(4);
    return pool;
}

void displacement(FuzzInput& in, float& x, float& y) {
    const float steps = float(in.byte());
    const float length = steps * (in.flag() ? 0.5f : 0.05f);
    const float sign = in.flag() ? -1.0f : 1.0f;
    switch (in.byte() % 11) {
    case 0: x = y = 0.0f; break;
    case 1: x = sign * length, y = 0.0f; break;                       // along a row
    case 2: x = 0.0f, y = sign * length; break;                       // down a column
    case 3: x = length, y = sign * 1e-3f; break;                      // nearly along a row
    case 4: x = y = sign * length * 0.70710678f; break;               // diagonal
    case 5: x = length * 0.70710678f, y = -x; break;                  // the other diagonal
    case 6: x = sign * float(in.byte() % 8), y = length * 2.0f; break; // steep
    case 7: x = float(int8_t(in.byte())) / 128.0f, y = float(int8_t(in.byte())) / 128.0f; break; // sub-pixel
    case 8: x = 3.0f, y = sign * 700.0f; break;                       // more rows than a held shape
    case 9: x = sign * 30000.0f, y = 0.5f; break;                     // wider than a held shape
    default: x = in.hostileFloat(), y = in.hostileFloat(); break;
    }
}

struct Frame {
    int32_t width = 0, height = 0;
    std::vector<Float4> colours;
    std::vector<float> vx, vy, depth;
};

Frame makeFrame(FuzzInput& in) {
    Frame f;
    f.width = in.oneTo(64);
    f.height = std::min(in.oneTo(160), std::max(1, kMostPixels / f.width));
    const size_t n = size_t(f.width) * size_t(f.height);
    f.colours.resize(n);
    f.vx.resize(n);
    f.vy.resize(n);
    f.depth.resize(n);

    Float4 palette[8];
    for (Float4& c : palette) {
        const uint8_t kind = in.byte();
        if (kind < 192) {
            c = Float4{float(in.byte()) / 255.0f * 2.0f - 0.5f, float(in.byte()) / 255.0f, float(in.byte()) / 255.0f,
                       kind < 24 ? 0.0f : float(in.byte()) / 255.0f * 1.6f - 0.2f};
        } else {
            c = Float4{in.hostileFloat(), in.hostileFloat(), in.hostileFloat(), in.hostileFloat()};
        }
    }
    // Few depth levels, so that equal depths are common, and the values the planner cleans up.
    const float depths[8] = {0.0f, 0.2f, 0.4f, 0.6f, 0.203f, 1.0f, in.hostileFloat(), in.hostileFloat()};

    float sharedX[8], sharedY[8];
    const int32_t shared = in.oneTo(8);
    for (int32_t k = 0; k < shared; ++k) displacement(in, sharedX[k], sharedY[k]);
    const uint8_t layout = in.byte() % 4;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in.byte();
        f.colours[i] = palette[b & 7];
        f.depth[i] = depths[(b >> 3) & 7];
        switch (layout) {
        case 0: f.vx[i] = sharedX[0], f.vy[i] = sharedY[0]; break; // a pan
        case 1: {                                                  // a few displacements, pixel by pixel
            const int32_t k = int32_t(b >> 5) % shared;
            f.vx[i] = sharedX[k], f.vy[i] = sharedY[k];
            break;
        }
        case 2: { // a few displacements, row by row
            const int32_t k = int32_t(i / size_t(f.width)) % shared;
            f.vx[i] = sharedX[k], f.vy[i] = sharedY[k];
            break;
        }
        default: displacement(in, f.vx[i], f.vy[i]); break;
        }
    }
    return f;
}

velmora::CompositeSettings makeComposite(FuzzInput& in) {
    const int32_t curves[] = {ovn_smear::kCurveLinear, ovn_smear::kCurveQuadratic, ovn_smear::kCurveCubic,
                              ovn_smear::kCurveExponential, 0, 9, -1};
    const float strengths[] = {0.35f, 1.0f, 0.0f, 1.7f, -0.5f, kNaN, 1e-8f, 0.5f};
    const float tolerances[] = {0.005f, 0.0f, -1.0f, 0.3f, kNaN, kInf, -0.0f, 1e-30f};
    velmora::CompositeSettings s;
    s.smearCurve = in.pick(curves);
    s.smearStrength = in.byte() < 240 ? in.pick(strengths) : in.hostileFloat();
    s.depthTolerance = in.byte() < 240 ? in.pick(tolerances) : in.hostileFloat();
    return s;
}

void checkSame(const std::vector<Float4>& got, const std::vector<Float4>& want, int32_t width, const char* what) {
    const std::string difference = ovn_smear::reference::firstDifference(got, want, width);
    if (!difference.empty()) std::fprintf(stderr, "%s: %s\n", what, difference.c_str());
    FUZZ_CHECK(difference.empty(), "the engine's frame differs from the rule's");
}

// Column slices of a band: even ones as the renderer cuts them, or cut anywhere.
std::vector<ovn_smear::ColumnSpan> columnSlices(FuzzInput& in, int32_t width) {
    std::vector<ovn_smear::ColumnSpan> slices;
    if (in.flag()) {
        const int32_t count = std::min(width, in.oneTo(8));
        for (int32_t i = 0; i < count; ++i) slices.push_back(ovn_smear::sliceColumns(width, i, count));
        return slices;
    }
    std::vector<int32_t> cuts{0, width};
    for (int32_t k = in.byte() % 4; k > 0; --k) cuts.push_back(int32_t(in.byte() % uint32_t(width + 1)));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) slices.push_back(ovn_smear::ColumnSpan{cuts[k], cuts[k + 1]});
    return slices;
}

void checkBands(FuzzInput& in, const Frame& f, const ovn_smear::PlanInputs& plane,
                const velmora::CompositeSettings& settings, const std::vector<Float4>& want) {
    ThreadPool& pool = in.flag() ? fourPool() : onePool();
    const int32_t bandRows[] = {ovn_smear::kTileSize, 2 * ovn_smear::kTileSize, ovn_smear::kTallestBand};
    const int32_t rows = in.pick(bandRows);
    const ovn_smear::CpuSmearPlan plan = ovn_smear::buildCpuSmearPlan(plane, pool, rows);
    const ovn_smear::BandFrame frame{plane, f.colours.data(), settings, nullptr, rows};
    const std::vector<ovn_smear::ColumnSpan> slices = columnSlices(in, f.width);
    const uint64_t budgets[] = {0, 1, 40, uint64_t(in.byte()) * 8};
    const uint64_t budget = in.pick(budgets);
    // Slice by slice across the bands, a thread's scratch comes to a band from another band's
    // slice, as in the renderer, where cells are taken band after band; and scratch may hold
    // anything at all.
    const uint8_t order = in.byte();
    const bool slicesOuter = (order & 1) != 0, poisoned = (order & 2) != 0;

    std::vector<ovn_smear::LaneIsa> isas;
    for (ovn_smear::LaneIsa isa : {ovn_smear::LaneIsa::kSse2, ovn_smear::LaneIsa::kAvx2, ovn_smear::LaneIsa::kAvx512})
        if (int32_t(isa) <= int32_t(ovn_smear::widestLaneIsa())) isas.push_back(isa);

    std::vector<float> scratch(ovn_smear::bandScratchFloats(f.width, rows));
    std::vector<std::vector<Float4>> got(isas.size() + 1, std::vector<Float4>(want.size(), Float4{kNaN, kNaN, kNaN, kNaN}));
    const auto composite = [&](const ovn_smear::BandLists& lists, int32_t band, const ovn_smear::ColumnSpan& columns) {
        const size_t b = size_t(band - lists.firstBand);
        const uint32_t* const sources = lists.sources.data() + lists.offsets[b];
        const size_t count = size_t(lists.offsets[b + 1] - lists.offsets[b]);
        for (size_t k = 0; k <= isas.size(); ++k) {
            if (poisoned) std::fill(scratch.begin(), scratch.end(), kNaN);
            if (k < isas.size()) {
                ovn_smear::smearBandWith(isas[k], frame, band, columns, sources, count, scratch.data(), got[k].data());
            } else {
                ovn_smear::smearBand(frame, band, columns, sources, count, scratch.data(), got[k].data());
            }
        }
    };
    // One set of lists per window of bands, rebuilt in place, as the renderer builds them.
    ovn_smear::BandLists lists;
    for (int32_t first = 0; first < plan.bands;) {
        const int32_t end = ovn_smear::bandWindowEnd(plan, first, budget == 0 ? ovn_smear::kBandEntryBudget : budget);
        FUZZ_CHECK(end > first && end <= plan.bands, "a window of no bands, or past the frame");
        ovn_smear::fillBandLists(plan, first, end, lists, pool);
        if (slicesOuter) {
            for (const ovn_smear::ColumnSpan& columns : slices)
                for (int32_t band = first; band < end; ++band) composite(lists, band, columns);
        } else {
            for (int32_t band = first; band < end; ++band)
                for (const ovn_smear::ColumnSpan& columns : slices) composite(lists, band, columns);
        }
        first = end;
    }
    for (const std::vector<Float4>& frameGot : got) checkSame(frameGot, want, f.width, "smearBand");
}

void checkRender(FuzzInput& in, const Frame& f) {
    velmora::RenderSettings settings;
    settings.composite = makeComposite(in);
    settings.composite.depthEnabled = in.flag(); // the engine follows depthConnected, whatever this says
    settings.depthConnected = in.flag();
    const float scales[] = {1.0f, 0.5f, 2.0f, 0.0f, kNaN, kInf, 1e30f, -1.0f};
    settings.vectors.maxDisplacement = in.pick(scales);
    settings.blurMultiplier = in.byte() < 224 ? 1.0f : in.hostileFloat();
    const int32_t buckets[] = {256, 131072, 0, -1, 262144, 1 << 30, 257, 1000};
    settings.depthBuckets = in.pick(buckets);
    const uint8_t planes = in.byte();
    const float* vx = (planes & 1) ? nullptr : f.vx.data();
    const float* vy = (planes & 2) ? nullptr : f.vy.data();
    const float* depth = (planes & 4) ? nullptr : f.depth.data();

    ovn_smear::CpuEngineLimits limits;
    limits.pool = in.flag() ? &fourPool() : &onePool();
    const uint64_t budgets[] = {0, 1, 40, uint64_t(in.byte()) * 8};
    limits.bandEntryBudget = in.pick(budgets);
    limits.bandSlices = int32_t(in.byte() % 12);
    const int32_t bandRows[] = {0, ovn_smear::kTileSize, 2 * ovn_smear::kTileSize, ovn_smear::kTallestBand};
    limits.bandRows = in.pick(bandRows);
    limits.outputKeptOnlyIfRendered = in.flag();

    const ovn_smear::PlanInputs plane = ovn_smear::cpuPlanInputs(settings, vx, vy, depth, f.width, f.height);
    velmora::CompositeSettings rule = settings.composite;
    rule.depthEnabled = plane.depthEnabled;
    const std::vector<Float4> want = ovn_smear::reference::referenceRender(plane, f.colours.data(), rule, onePool());

    std::vector<Float4> got(want.size(), Float4{kNaN, kNaN, kNaN, kNaN});
    const ovn_smear::CpuRenderResult result =
        ovn_smear::renderSmearOnCpu(settings, f.colours.data(), vx, vy, depth, f.width, f.height, got.data(),
                                    f.width, f.height, {}, limits);
    FUZZ_CHECK(result == ovn_smear::kCpuRendered, "a small frame did not render");
    checkSame(got, want, f.width, "renderSmearOnCpu");
}

void runOne(FuzzInput& in) {
    const Frame f = makeFrame(in);
    if (in.flag()) {
        checkRender(in, f);
        return;
    }
    velmora::CompositeSettings settings = makeComposite(in);
    ovn_smear::PlanInputs plane;
    plane.setSize(f.width, f.height);
    plane.vectorX = f.vx.data();
    plane.vectorY = f.vy.data();
    plane.depthEnabled = in.flag();
    plane.depth = plane.depthEnabled ? f.depth.data() : nullptr;
    const int32_t buckets[] = {256, 131072, 1000};
    plane.bucketCount = in.pick(buckets);
    const float scales[] = {1.0f, 0.5f, 3.0f};
    plane.displacementScale = in.pick(scales);
    settings.depthEnabled = plane.depthEnabled;
    checkBands(in, f, plane, settings,
               ovn_smear::reference::referenceRender(plane, f.colours.data(), settings, onePool()));
}

}  // namespace
}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::fuzz::FuzzInput in(data, size);
    velmora::fuzz::runOne(in);
    return 0;
}

// Peak memory of one 3840 x 2160 CPU render, against what its planes and plan need: the
// resident-set high-water mark above what the caller holds.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/process_memory.h"
#include "smear/cpu_renderer.h"
#include "smear/smear_plan.h"

namespace {

double mib(int64_t bytes) { return double(bytes) / double(1 << 20); }

} // namespace

int main() {
    constexpr int32_t kWidth = 3840, kHeight = 2160;
    const size_t pixels = size_t(kWidth) * kHeight;
    velmora::RenderSettings settings;
    settings.depthConnected = true;
    const float toVector = 1.0f / (settings.vectors.maxDisplacement * settings.blurMultiplier);
    // The caller's decoded planes: a 16 px pan over three depth layers.
    std::vector<ovn_smear::Float4> source(pixels), output(pixels);
    std::vector<float> vx(pixels, 16.0f * toVector), vy(pixels, 0.0f), depth(pixels);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kWidth + size_t(x);
            const float r = 0.5f + 0.5f * std::sin(float(x) * 0.05f);
            source[i] = ovn_smear::Float4{r, 0.5f, 0.25f, 0.75f + 0.25f * r};
            const float ddx = float(x - 2600), ddy = float(y - 1200);
            depth[i] = ddx * ddx + ddy * ddy < 500.0f * 500.0f ? 0.9f : (y > 600 && y < 1400 ? 0.5f : 0.1f);
        }
    }
    const long callerKiB = velmora_bench::statusKiB("VmRSS");
    const int32_t result = ovn_smear::renderSmearOnCpu(settings, source.data(), vx.data(), vy.data(), depth.data(),
                                                       kWidth, kHeight, output.data(), kWidth, kHeight, {});
    const int64_t renderPeak = int64_t(velmora_bench::statusKiB("VmHWM") - callerKiB) * 1024;

    // What the render must hold at once, for comparison: its plane copies while planning, then
    // the source copy, the plan and the result image while compositing.
    const ovn_smear::SmearPlan plan =
        ovn_smear::buildSmearPlan(kWidth, kHeight, vx.data(), vy.data(), depth.data(), true, settings.depthBuckets,
                                  settings.blurMultiplier * settings.vectors.maxDisplacement);
    const int64_t colourPlane = int64_t(pixels * sizeof(ovn_smear::Float4));
    const int64_t floatPlane = int64_t(pixels * sizeof(float));
    const int64_t sources = int64_t(plan.sources.size() * sizeof(ovn_smear::Source));
    const int64_t tileOffsets = int64_t(plan.tileOffsets.size() * sizeof(uint64_t));
    const int64_t tileSources = int64_t(plan.tileSources.size() * sizeof(int32_t));
    const int64_t planBytes = sources + floatPlane + tileOffsets + tileSources;
    const int64_t planning = colourPlane + 3 * floatPlane + planBytes;
    const int64_t compositing = colourPlane + planBytes + colourPlane;

    std::printf("render result %d\n", result);
    std::printf("peak during renderSmearOnCpu: %.1f MiB above the caller's %.1f MiB resident\n", mib(renderPeak),
                double(callerKiB) / 1024.0);
    std::printf("  source copy          %8.1f MiB\n", mib(colourPlane));
    std::printf("  vector x, y copies   %8.1f MiB (released after planning)\n", mib(2 * floatPlane));
    std::printf("  depth copy           %8.1f MiB (released after planning)\n", mib(floatPlane));
    std::printf("  plan sources         %8.1f MiB (%zu moving pixels)\n", mib(sources), plan.sources.size());
    std::printf("  plan pixel depth     %8.1f MiB\n", mib(floatPlane));
    std::printf("  plan tile offsets    %8.1f MiB\n", mib(tileOffsets));
    std::printf("  plan tile sources    %8.1f MiB (%zu entries)\n", mib(tileSources), plan.tileSources.size());
    std::printf("  result image         %8.1f MiB\n", mib(colourPlane));
    std::printf("needed at once: planning %.1f MiB, compositing %.1f MiB\n", mib(planning), mib(compositing));
    return result == ovn_smear::kCpuRendered ? 0 : 1;
}

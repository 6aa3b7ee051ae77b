// Peak memory of one 3840 x 2160 CPU render: the resident-set high-water mark above what the
// caller holds (its decoded planes and the output buffer).
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/process_memory.h"
#include "smear/cpu_renderer.h"

namespace {

double mib(int64_t bytes) { return double(bytes) / double(1 << 20); }

} // namespace

int main() {
    constexpr int32_t kWidth = 3840, kHeight = 2160;
    const size_t pixels = size_t(kWidth) * kHeight;
    velmora::RenderSettings settings;
    settings.depthConnected = true;
    // The engine scales a vector by maxDisplacement * blurMultiplier to get pixels, so a wanted
    // pixel length times this inverse gives the value to store.
    const float toVector = 1.0f / (settings.vectors.maxDisplacement * settings.blurMultiplier);
    // The caller's decoded planes: a 16 px pan over three depth layers.
    std::vector<velmora::Float4> source(pixels), output(pixels);
    std::vector<float> vx(pixels, 16.0f * toVector), vy(pixels, 0.0f), depth(pixels);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kWidth + size_t(x);
            const float r = 0.5f + 0.5f * std::sin(float(x) * 0.05f);
            source[i] = velmora::Float4{r, 0.5f, 0.25f, 0.75f + 0.25f * r};
            const float ddx = float(x - 2600), ddy = float(y - 1200);
            // The disc is tested first and wins where it overlaps the band: (2600, 1200) gets 0.9,
            // not 0.5. Rows 600 and 1400 themselves fall to the background.
            depth[i] = ddx * ddx + ddy * ddy < 500.0f * 500.0f ? 0.9f : (y > 600 && y < 1400 ? 0.5f : 0.1f);
        }
    }
    // Read only once the planes are filled, so that their touched pages count as the caller's and
    // not as the render's.
    const long callerKiB = velmora_bench::statusKiB("VmRSS");
    const int32_t result = ovn_smear::renderSmearOnCpu(settings, source.data(), vx.data(), vy.data(), depth.data(),
                                                       kWidth, kHeight, output.data(), kWidth, kHeight, {});
    // VmHWM covers the whole life of the process and does not fall when memory is freed, so a
    // larger temporary allocation before the render would be counted here as well.
    const int64_t renderPeak = int64_t(velmora_bench::statusKiB("VmHWM") - callerKiB) * 1024;

    std::printf("render result %d\n", result);
    std::printf("peak during renderSmearOnCpu: %.1f MiB above the caller's %.1f MiB resident (%.1f B per pixel)\n",
                mib(renderPeak), double(callerKiB) / 1024.0, double(renderPeak) / double(pixels));
    return result == ovn_smear::kCpuRendered ? 0 : 1;
}

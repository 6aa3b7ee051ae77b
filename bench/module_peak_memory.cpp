// Peak memory of one 3840 x 2160 final render through the real module, as a host drives it:
// the resident-set high-water mark above what the host itself holds (its four images).
#include <cstdio>
#include <memory>

#include "bench/process_memory.h"
#include "host/ofx_host.h"

namespace {

using velmora::host::HostImage;

double mib(double kib) { return kib / 1024.0; }

} // namespace

int main() {
    constexpr int W = 3840, H = 2160;
    const OfxRectI bounds{0, 0, W, H};
    velmora::host::Host host;
    std::string error;
    auto plugin = host.open(VELMORA_BUNDLE_DIR, &error);
    // The tests stop at the first failure, so a null plugin is never dereferenced and each step
    // runs only after the one before it succeeded.
    if (!plugin || plugin->load() != kOfxStatOK || plugin->describe() != kOfxStatOK ||
        plugin->describeInContext(kOfxImageEffectContextFilter) != kOfxStatOK) {
        std::fprintf(stderr, "cannot open the module: %s\n", error.c_str());
        return 1;
    }
    auto instance = plugin->newInstance(kOfxImageEffectContextFilter);
    instance->setClipConnected("MotionVectors", true);
    instance->setClipConnected("DepthMap", true);
    if (instance->create() != kOfxStatOK) return 1;

    // A pan of 16 pixels over three depth layers, every pixel moving.
    auto source = HostImage::make(bounds), vectors = HostImage::make(bounds), depth = HostImage::make(bounds),
         output = HostImage::make(bounds);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Blocks of 640 x 540 pixels cycle through depths 0, 0.5 and 1. At (1300, 600) the
            // block indices are 2 and 1, their sum 3 wraps to 0, and the depth is 0.
            const float layer = float((x / 640 + y / 540) % 3) / 2.0f;
            float* s = source->pixel(x, y);
            s[0] = float(x % 256) / 255.0f, s[1] = float(y % 256) / 255.0f, s[2] = layer, s[3] = 1.0f;
            float* v = vectors->pixel(x, y);
            v[0] = 16.0f, v[1] = 0.0f, v[2] = 0.0f, v[3] = 1.0f;
            float* d = depth->pixel(x, y);
            d[0] = d[1] = d[2] = layer, d[3] = 1.0f;
        }
    }
    // Filled before the first memory reading, so that the output's pages count as the host's and
    // not as the render's.
    output->fillNaN();
    instance->setImage("Source", source);
    instance->setImage("MotionVectors", vectors);
    instance->setImage("DepthMap", depth);
    instance->setImage("Output", output);
    instance->setChoice("channelMapping", "Raw Vectors (Float)");
    instance->setDouble("blurMultiplier", 1.0);
    instance->setChoice("gpuMode", "OFF (CPU)");

    // Must come after the images are filled and before the render. VmHWM covers the whole life of
    // the process, so a spike during setup that exceeded the render's own peak would show up in
    // the result too.
    const long before = velmora_bench::statusKiB("VmRSS");
    velmora::host::RenderArgs args;
    args.poisonOutput = false;
    const OfxStatus status = instance->render(args);
    const long peak = velmora_bench::statusKiB("VmHWM");
    // A failed render leaves before any figure is printed, so printed numbers belong to a render
    // that reported success.
    if (status != kOfxStatOK) {
        std::fprintf(stderr, "render failed with status %d\n", status);
        return 1;
    }
    // Widened to double before multiplying. The readings are in KiB, hence the factor 1024 for
    // bytes per pixel: a rise of 129600 KiB over these 8294400 pixels prints as 126.6 MiB and 16.0
    // B per pixel.
    const double pixels = double(W) * H;
    std::printf("3840 x 2160 final render through the module (CPU, every pixel moving 16 px, depth on)\n");
    std::printf("  host images (4 x 16 B/px):          %8.1f MiB resident before the render\n", mib(double(before)));
    std::printf("  peak during the render:              %8.1f MiB (%.1f B per pixel above the host's)\n",
                mib(double(peak - before)), double(peak - before) * 1024.0 / pixels);
    return 0;
}

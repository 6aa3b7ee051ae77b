// The render action through our test host with hostile image properties, parameter values and
// pixels. The host only ever reports a geometry that is true to the storage behind it (moved to
// other coordinates, or narrowed) or one the effect is bound to refuse, so any sanitizer report
// or failed check here is the effect's fault, never the host's.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/ofx_host.h"
#include "host/testing/fault_injector.h"
#include "tests/fuzz/fuzz_input.h"

namespace velmora::fuzz {

constexpr const char* kFuzzerName = "render action fuzzer";
namespace {

using host::HostImage;

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();


struct Module {
    host::Host host;
    std::unique_ptr<host::Plugin> plugin;
};

Module& module() {
    static Module* m = [] {
        auto* made = new Module;  // lives as long as the process: the effect may keep host pointers
        std::string error;
        made->plugin = made->host.open(VELMORA_BUNDLE_DIR, &error);
        if (!made->plugin || made->plugin->load() != kOfxStatOK || made->plugin->describe() != kOfxStatOK ||
            made->plugin->describeInContext(kOfxImageEffectContextFilter) != kOfxStatOK) {
            std::fprintf(stderr, "cannot open the module: %s\n", error.c_str());
            std::abort();
        }
        return made;
    }();
    return *m;
}

// One image: real storage of w x h at (0, 0), and what the host says about it.
struct FuzzImage {
    std::shared_ptr<HostImage> image;
    int32_t width = 0;
    int32_t height = 0;
    OfxRectI reported{0, 0, 0, 0};
    int reportedRowBytes = 0;
    bool nullData = false;
    std::string depth = kOfxBitDepthFloat;
    std::string components = kOfxImageComponentRGBA;

    int64_t reportedWidth() const { return int64_t(reported.x2) - reported.x1; }
    int64_t reportedHeight() const { return int64_t(reported.y2) - reported.y1; }

    // What any effect must refuse, whatever it would do with it.
    bool refusable() const {
        if (nullData || depth != kOfxBitDepthFloat || components != kOfxImageComponentRGBA) return true;
        const int64_t w = reportedWidth(), h = reportedHeight();
        if (w <= 0 || h <= 0 || w > kIntMax || h > kIntMax) return true;
        const int64_t stride = reportedRowBytes < 0 ? -int64_t(reportedRowBytes) : int64_t(reportedRowBytes);
        return stride < 16 * w;
    }
    // Within the storage: the true rows, perhaps fewer and narrower.
    bool withinStorage() const {
        return reportedRowBytes == image->rowBytes() && reportedWidth() > 0 && reportedWidth() <= width &&
               reportedHeight() > 0 && reportedHeight() <= height;
    }
};

int32_t placeAt(FuzzInput& in, int32_t size) {
    switch (in.byte() % 4) {
    case 0: return 0;
    case 1: return int32_t(std::min<int64_t>(in.i32(), int64_t(kIntMax) - size));
    case 2: return kIntMin;
    default: return kIntMax - size;
    }
}

FuzzImage makeImage(FuzzInput& in) {
    FuzzImage f;
    f.width = in.oneTo(64);
    f.height = in.oneTo(64);
    const long pad = long(in.byte() % 4) * 4;
    const long rowBytes = (long(f.width) * 16 + pad) * (in.flag() ? -1 : 1);
    f.image = HostImage::make({0, 0, f.width, f.height}, rowBytes);
    const int32_t x1 = placeAt(in, f.width), y1 = placeAt(in, f.height);
    f.reported = {x1, y1, x1 + f.width, y1 + f.height};
    f.reportedRowBytes = int(rowBytes);

    const FuzzImage truthful = f;
    switch (in.byte() % 8) {
    case 1: {  // bounds anywhere, kept only when refusable or inside the storage
        const int32_t pool[] = {kIntMin, kIntMin + 1, -1, 0, 1, 2, f.width - 1, f.width, f.width + 1,
                                f.height, kIntMax - 1, kIntMax, in.i32()};
        f.reported = {in.pick(pool), in.pick(pool), in.pick(pool), in.pick(pool)};
        if (!f.refusable() && !f.withinStorage()) f.reported = truthful.reported;
        break;
    }
    case 2: {  // row bytes too short for a row, of either sign
        const int32_t w16 = f.width * 16;
        const int32_t pool[] = {0, 4, -4, 1, -1, w16 - 4, -(w16 - 4), 16, -16};
        f.reportedRowBytes = in.pick(pool);
        if (!f.refusable()) f.reportedRowBytes = truthful.reportedRowBytes;
        break;
    }
    case 3: f.nullData = true; break;
    case 4: {
        const char* pool[] = {kOfxBitDepthByte, kOfxBitDepthShort, "OfxBitDepthHalf", kOfxBitDepthNone, "", "float"};
        f.depth = in.pick(pool);
        break;
    }
    case 5: {
        const char* pool[] = {"OfxImageComponentRGB", kOfxImageComponentAlpha, kOfxImageComponentNone, "",
                              "OfxImageComponentRGBA "};
        f.components = in.pick(pool);
        break;
    }
    default: break;
    }
    f.image->reportedBounds = f.reported;
    f.image->reportedRowBytes = f.reportedRowBytes;
    if (f.nullData) f.image->reportedData = nullptr;
    f.image->pixelDepth = f.depth;
    f.image->components = f.components;
    return f;
}

void fillPixels(FuzzInput& in, const float (&palette)[8], HostImage& image) {
    const OfxRectI b = image.bounds();
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x)
            for (int c = 0; c < 4; ++c) image.pixel(x, y)[c] = palette[in.byte() & 7];
}

// A count, then (parameter, value) pairs: the layout of the rest does not depend on how many
// parameters the effect declares.
void fuzzParameters(FuzzInput& in, host::Instance& instance) {
    const std::vector<host::Param*> params = instance.paramSet().params();
    const int changes = in.byte() % 16;
    for (int k = 0; k < changes && !params.empty(); ++k) {
        host::Param* param = params[in.byte() % params.size()];
        const size_t dimension = size_t(param->dimension());
        if (param->valueKind() == host::ValueKind::Double) {
            std::vector<double> values(dimension);
            for (double& v : values) v = in.hostileDouble();
            param->setDoubles(values);
        } else if (param->valueKind() == host::ValueKind::Int) {
            std::vector<int> values(dimension);
            for (int& v : values) v = in.hostileInt();
            param->setIntsUnchecked(values);
        }
    }
}

OfxRectI renderWindow(FuzzInput& in, const OfxRectI& outputBounds) {
    switch (in.byte() % 4) {
    case 1: {
        const int32_t pool[] = {kIntMin, -1, 0, 1, 8, 64, kIntMax, outputBounds.x1, outputBounds.y2};
        return {in.pick(pool), in.pick(pool), in.pick(pool), in.pick(pool)};
    }
    case 2: return {in.i32(), in.i32(), in.i32(), in.i32()};
    case 3: {  // the bounds nudged a little either way, saturating
        auto nudge = [&](int32_t v) {
            return int32_t(std::clamp<int64_t>(int64_t(v) + int8_t(in.byte()) % 9, kIntMin, kIntMax));
        };
        return {nudge(outputBounds.x1), nudge(outputBounds.y1), nudge(outputBounds.x2), nudge(outputBounds.y2)};
    }
    default: return outputBounds;
    }
}

// May this real pixel of the Output have been written? Only inside the reported rows and the window.
bool writable(const FuzzImage& out, const OfxRectI& window, int rx, int ry) {
    if (rx >= out.reportedWidth() || ry >= out.reportedHeight()) return false;
    const int64_t x = int64_t(out.reported.x1) + rx, y = int64_t(out.reported.y1) + ry;
    return x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
}

void runOne(FuzzInput& in) {
    Module& m = module();
    m.host.clearRecords();  // the renderer status is logged on every render
    std::unique_ptr<host::Instance> instance = m.plugin->newInstance(kOfxImageEffectContextFilter);
    FUZZ_CHECK(instance != nullptr, "no instance");
    FUZZ_CHECK(instance->create() == kOfxStatOK, "create-instance failed");

    FuzzImage source = makeImage(in), vectors = makeImage(in), depth = makeImage(in), output = makeImage(in);
    const uint8_t clips = in.byte();
    const bool vectorsConnected = (clips & 1) == 0, depthConnected = (clips & 2) == 0;
    instance->setImage("Source", source.image);
    instance->setImage("Output", output.image);
    instance->setClipConnected("MotionVectors", vectorsConnected);
    instance->setClipConnected("DepthMap", depthConnected);
    if ((clips & 4) == 0) instance->setImage("MotionVectors", vectors.image);
    if ((clips & 8) == 0) instance->setImage("DepthMap", depth.image);

    fuzzParameters(in, *instance);
    host::RenderArgs args;
    args.time = double(in.byte() % 3);
    args.renderWindow = renderWindow(in, output.reported);
    const uint8_t abortAt = in.byte();
    const bool aborts = abortAt >= 1 && abortAt <= 12;
    if (aborts) instance->abortAtPoll(abortAt - 1);

    float palette[8];
    for (float& v : palette) v = in.hostileFloat();
    fillPixels(in, palette, *source.image);
    fillPixels(in, palette, *vectors.image);
    fillPixels(in, palette, *depth.image);

    const OfxStatus status = instance->render(args);

    FUZZ_CHECK(instance->unreleasedImages() == 0, "an image was not released");
    FUZZ_CHECK(host::testing::badReleases(*instance) == 0, "an image was released twice or never fetched");
    if (!aborts && (source.refusable() || output.refusable())) {
        FUZZ_CHECK(status != kOfxStatOK, "an unusable Source or Output image was accepted");
    }
    const OfxRectI window = *args.renderWindow;
    for (int ry = 0; ry < output.height; ++ry) {
        for (int rx = 0; rx < output.width; ++rx) {
            const bool mayWrite = status == kOfxStatOK && writable(output, window, rx, ry);
            if (mayWrite) continue;
            const float* p = output.image->pixel(rx, ry);
            FUZZ_CHECK(std::isnan(p[0]) && std::isnan(p[1]) && std::isnan(p[2]) && std::isnan(p[3]),
                       status == kOfxStatOK ? "Output written outside the render window or its bounds"
                                            : "Output written by a render that failed");
        }
    }
}

}  // namespace
}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::fuzz::FuzzInput in(data, size);
    velmora::fuzz::runOne(in);
    return 0;
}

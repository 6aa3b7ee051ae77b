// The device kernels, run by the emulated runtime over their real launch geometry, against the
// CPU passes and the CPU renderer.
#include <random>

#include "gpu/cuda_owners.h"
#include "gpu/kernels/kernels.h"
#include "gpu/launch_kernel.h"
#include "gpu_test_support.h"
#include "render/decoding.h"
#include "smear/cpu_renderer.h"

namespace velmora::gpu_test {
namespace {

// Compares unequal to everything, itself included, so an output element prefilled with it and
// never written fails EXPECT_EQ.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Host RGBA pixels as the device holds them (B, G, R, A), uploaded to fresh device memory.
DeviceBuffer uploadDeviceImage(const std::vector<Float4>& pixels) {
    std::vector<float4> swizzled;
    // Red and blue trade places: the host pixel {0.75, 0.25, 9, 1} is stored as {9, 0.25, 0.75,
    // 1}. Kernels given an unswizzled image would read the wrong channels.
    for (const Float4& p : pixels) swizzled.push_back(float4{p.z, p.y, p.x, p.w});
    DeviceBuffer buffer;
    EXPECT_EQ(allocateDevice(buffer, swizzled.size() * sizeof(float4)), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(buffer.get(), swizzled.data(), swizzled.size() * sizeof(float4), cudaMemcpyHostToDevice),
              cudaSuccess);
    return buffer;
}

// Here n counts floats, not bytes. The check is an EXPECT because a fatal ASSERT cannot be used in
// a function that returns a value; after a failed copy the caller may still see the initial zeros.
std::vector<float> download(const DeviceBuffer& buffer, size_t n) {
    std::vector<float> values(n);
    EXPECT_EQ(cudaMemcpyAsync(values.data(), buffer.get(), n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    return values;
}

class DecodingKernels : public ::testing::Test {
protected:
    void SetUp() override { velmora_emu::reset(); }
    // Runs after the test body's local buffers are destroyed, so a live allocation here is a leak.
    // The expected device 0 is the one reset() selects by default.
    void TearDown() override { expectNothingLeftBehind(0); }
};

TEST_F(DecodingKernels, VectorsMatchTheCpuPassBitForBit) {
    const std::vector<Float4> pixels = {{0.75f, 0.25f, 9.0f, 1.0f}, {0.5f, 0.5f, 0.0f, 0.0f},
                                        {10.0f, -4.0f, 0.0f, 1.0f}, {0.1f, 0.3f, 0.0f, 1.0f},
                                        {1e-8f, 0.9999999f, 0.0f, 1.0f}, {-3.0f, 7.5f, 0.0f, 1.0f}};
    const int32_t w = int32_t(pixels.size());
    struct Case {
        int32_t channelMapping;
        float maxDisplacement;
        float renderScale = 1.0f;
    };
    // The list covers both mappings, a limit of 3 that some raw vectors exceed, a limit of zero,
    // and reduced render scales. Since NaN never equals NaN, the zero limit must also decode to
    // ordinary numbers in both passes.
    for (const Case c : {Case{1, 64.0f}, Case{2, 64.0f}, Case{2, 3.0f}, Case{2, 0.0f}, Case{1, 64.0f, 0.5f},
                         Case{2, 3.0f, 0.25f}}) {
        SCOPED_TRACE(testing::Message() << "mapping " << c.channelMapping << ", max " << c.maxDisplacement
                                        << ", render scale " << c.renderScale);
        std::vector<float> cpuX(size_t(w), kNaN);
        std::vector<float> cpuY(size_t(w), kNaN);
        const VectorDecoding decoding{c.channelMapping, c.maxDisplacement, c.renderScale, c.renderScale};
        decodeVectors(pixels.data(), w, 1, decoding, cpuX.data(), cpuY.data());

        const DeviceBuffer image = uploadDeviceImage(pixels);
        DeviceBuffer x;
        DeviceBuffer y;
        // One float per pixel: six pixels take 24 bytes in each plane.
        ASSERT_EQ(allocateDevice(x, size_t(w) * 4), cudaSuccess);
        ASSERT_EQ(allocateDevice(y, size_t(w) * 4), cudaSuccess);
        ASSERT_EQ(launchKernel(ExtractMVKernel, launchGrid(w, 1), launchBlock(), nullptr, deviceAs<const float4>(image),
                               deviceAs<float>(x), deviceAs<float>(y), w, w, 1, w, 1, 0, 0, decoding),
                  cudaSuccess);
        const std::vector<float> gpuX = download(x, size_t(w));
        const std::vector<float> gpuY = download(y, size_t(w));
        for (int32_t i = 0; i < w; ++i) {
            EXPECT_EQ(gpuX[size_t(i)], cpuX[size_t(i)]) << "pixel " << i;
            EXPECT_EQ(gpuY[size_t(i)], cpuY[size_t(i)]) << "pixel " << i;
        }
        // Literal expectations catch an error shared by both passes. Under mapping 1, red 0.75
        // gives (0.75 - 0.5) * 2 = 0.5, while green 0.25 gives +0.5 because the vertical direction
        // is flipped; both are then multiplied by the render scale.
        if (c.channelMapping == 1) {
            EXPECT_EQ(gpuX[0], 0.5f * c.renderScale);
            EXPECT_EQ(gpuY[0], 0.5f * c.renderScale);
        } else if (c.maxDisplacement == 64.0f) {
            // Mapping 2 divides raw values by the maximum: 10 / 64 = 0.15625, and -4 becomes 4 /
            // 64 = 0.0625 after the vertical flip. The mapping 2 case with this limit has render
            // scale 1, so no factor appears.
            EXPECT_EQ(gpuX[2], 0.15625f);
            EXPECT_EQ(gpuY[2], 0.0625f);
        }
    }
}

TEST_F(DecodingKernels, DepthReadsTheChosenChannelAndNormalises) {
    struct Case {
        const char* what;
        Float4 pixel;
        int32_t channel; // 1 R, 2 G, 3 B, 4 A, else luminance
        float black, white;
        int32_t invert;
        float expected;
    };
    // Expected values follow (value - black) / (white - black), clamped to 0..1 and then inverted
    // if asked. Above white, (0.875 - 0.25) / 0.5 = 1.25 clamps to 1, and inverting gives 0. A
    // reversed span still works: (0.25 - 1) / (0 - 1) = 0.75. Equal points use a span of 1, so
    // 0.75 - 0.25 = 0.5.
    const Case cases[] = {
        {"mid grey", {0.5f, 0, 0, 0}, 1, 0.25f, 0.75f, 0, 0.5f},
        {"mid grey inverted", {0.5f, 0, 0, 0}, 1, 0.25f, 0.75f, 1, 0.5f},
        {"above white", {0, 0.875f, 0, 0}, 2, 0.25f, 0.75f, 0, 1.0f},
        {"above white inverted", {0, 0.875f, 0, 0}, 2, 0.25f, 0.75f, 1, 0.0f},
        {"below black", {0, 0, 0.125f, 0}, 3, 0.25f, 0.75f, 0, 0.0f},
        {"alpha", {0, 0, 0, 0.625f}, 4, 0.5f, 0.75f, 0, 0.5f},
        {"reversed span", {0.25f, 0, 0, 0}, 1, 1.0f, 0.0f, 0, 0.75f},
        {"vanishing span is a unit span", {0.75f, 0, 0, 0}, 1, 0.25f, 0.25f, 0, 0.5f},
        {"vanishing span, below black", {0.2f, 0, 0, 0}, 1, 0.25f, 0.25f, 0, 0.0f},
        {"NaN reads as 0", {kNaN, 0, 0, 0}, 1, -1.0f, 1.0f, 0, 0.5f},
        {"NaN points leave the clamp as 1", {0.5f, 0, 0, 0}, 1, kNaN, 1.0f, 0, 1.0f},
        {"luminance of white", {1, 1, 1, 1}, 5, 0.0f, 1.0f, 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pixel is written in host order and swizzled on upload, so the channel numbers in the
        // table refer to the host's R, G, B and A.
        const DeviceBuffer image = uploadDeviceImage({c.pixel});
        DeviceBuffer depth;
        ASSERT_EQ(allocateDevice(depth, 4), cudaSuccess);
        ASSERT_EQ(launchKernel(ReadDepthKernel, launchGrid(1, 1), launchBlock(), nullptr, deviceAs<const float4>(image),
                               deviceAs<float>(depth), 1, 1, 1, 1, 1, 0, 0,
                               DepthDecoding{c.channel, c.black, c.white, c.invert != 0}),
                  cudaSuccess);
        // Exact comparison works because the unclamped results come from binary fractions such as
        // 0.25 and 0.75, which floats hold without rounding.
        EXPECT_EQ(download(depth, 1)[0], c.expected);
    }
    // Luminance is fused on the device; it may differ from the CPU pass only in the last place.
    const Float4 colour{0.3f, 0.6f, 0.9f, 1.0f};
    const DeviceBuffer image = uploadDeviceImage({colour});
    DeviceBuffer depth;
    ASSERT_EQ(allocateDevice(depth, 4), cudaSuccess);
    launchKernel(ReadDepthKernel, launchGrid(1, 1), launchBlock(), nullptr, deviceAs<const float4>(image),
                 deviceAs<float>(depth), 1, 1, 1, 1, 1, 0, 0, DepthDecoding{5, 0.0f, 1.0f, false});
    EXPECT_LE(ulpDistance(download(depth, 1)[0], adjustedDepthOf(colour, DepthDecoding{5, 0.0f, 1.0f, false})), 1);
}

TEST(KernelLaunches, EveryKernelRunsIn16By16BlocksCoveringTheGrid) {
    struct Case {
        int32_t width, height;
        unsigned gridX, gridY;
    };
    // Grid sizes round up: 17 pixels need 2 blocks, 33 need 3, and 37 x 29 needs 3 x 2. The 16 x
    // 16 case checks that an exact fit adds no extra block.
    for (const Case c : {Case{17, 1, 2, 1}, Case{16, 16, 1, 1}, Case{1, 33, 1, 3}, Case{37, 29, 3, 2}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // Launch records accumulate until a reset; without one per case, the second case would
        // count the first one's launches too.
        velmora_emu::reset();
        const GpuRun run = runGpu(movingFrame(c.width, c.height));
        ASSERT_EQ(run.result, Rendered) << run.message;
        // Three launches are expected because movingFrame connects both the vectors and the depth;
        // a frame with an input disconnected would not suit this count.
        ASSERT_EQ(velmora_emu::launches().size(), 3u);
        for (const velmora_emu::LaunchRecord& launch : velmora_emu::launches()) {
            EXPECT_EQ(launch.grid.x, c.gridX);
            EXPECT_EQ(launch.grid.y, c.gridY);
            EXPECT_EQ(launch.grid.z, 1u);
            EXPECT_EQ(launch.block.x, 16u);
            EXPECT_EQ(launch.block.y, 16u);
            EXPECT_EQ(launch.block.z, 1u);
            EXPECT_NE(launch.stream, nullptr) << "work belongs on the call's own stream";
        }
        // Every output pixel is written: fresh device memory reads as NaN and sources here hold none.
        for (const Float4& p : run.output) {
            ASSERT_FALSE(std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z) || std::isnan(p.w));
        }
        // This test has no fixture to check for leaks, and it must happen inside the loop because
        // the next reset forgets the state being examined.
        expectNothingLeftBehind(0);
    }
}

// The same frame through the CPU decoding passes and renderer: the independent reference.
std::vector<Float4> renderOnCpu(const Frame& f) {
    const size_t n = f.source.size();
    // Zeros mean no motion, so a frame without connected vectors can still be rendered from these
    // planes.
    std::vector<float> vx(n, 0.0f);
    std::vector<float> vy(n, 0.0f);
    std::vector<float> depth;
    if (f.settings.vectorsConnected) {
        decodeVectors(f.vectors.data(), f.width, f.height, f.settings.vectors, vx.data(), vy.data());
    }
    // Without a depth input the plane stays empty and the renderer receives a null pointer below,
    // which is different from passing a plane of zeros.
    if (f.settings.depthConnected) {
        depth.assign(n, 0.0f);
        decodeDepth(f.depth.data(), f.width, f.height, f.settings.depth, depth.data());
    }
    std::vector<Float4> out(n);
    EXPECT_EQ(ovn_smear::renderSmearOnCpu(f.settings, f.source.data(), vx.data(), vy.data(),
                                          depth.empty() ? nullptr : depth.data(), f.width, f.height, out.data(),
                                          f.width, f.height, {}),
              ovn_smear::kCpuRendered);
    return out;
}

Frame singleTrail() {
    Frame f = movingFrame(40, 24);
    // Overwrites the two movers that movingFrame places at (20, 12) and (13, 6) in a 40 x 24
    // frame, leaving the pixel set next as the single source of a trail.
    f.vectors.assign(f.source.size(), Float4{0.5f, 0.5f, 0.0f, 1.0f});
    f.vectors[f.at(12, 10)] = Float4{0.8f, 0.4f, 0.0f, 1.0f};
    f.settings.composite.smearCurve = 1;
    f.settings.depthConnected = false;
    return f;
}

// A near trail running right and a far one running down, crossing; the depth test holds the
// far one back where it passes over nearer pixels.
Frame crossingTrails() {
    Frame f = movingFrame(37, 29);
    f.vectors.assign(f.source.size(), Float4{0.5f, 0.5f, 0.0f, 1.0f});
    for (Float4& d : f.depth) d = Float4{0.5f, 0.5f, 0.5f, 1.0f};
    // This trail starts at x = 8 in row 14 and the other at y = 4 in column 20, so their paths
    // meet at (20, 14). The depths 0.9, 0.5 and 0.1 lie 0.4 apart, far beyond the tolerance of
    // 0.05, so the order is never a borderline decision.
    f.vectors[f.at(8, 14)] = Float4{0.85f, 0.5f, 0.0f, 1.0f};
    f.depth[f.at(8, 14)] = Float4{0.9f, 0.9f, 0.9f, 1.0f};
    f.vectors[f.at(20, 4)] = Float4{0.5f, 0.1f, 0.0f, 1.0f};
    f.depth[f.at(20, 4)] = Float4{0.1f, 0.1f, 0.1f, 1.0f};
    f.settings.composite.depthTolerance = 0.05f;
    return f;
}

// Every pixel moves, by raw vectors in pixels, with a depth read from one channel and inverted.
Frame everythingMoves(int32_t width, int32_t height, int32_t curve) {
    Frame f = movingFrame(width, height);
    // The fixed seed makes repeated runs build the same frame, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> pixels(-6.0f, 6.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = 0; i < f.source.size(); ++i) {
        // Braced initialisers are evaluated left to right, which keeps the order of random draws
        // defined; a function call's arguments would not guarantee that.
        f.vectors[i] = Float4{pixels(random), pixels(random), 0.0f, 1.0f};
        f.depth[i] = Float4{unit(random), unit(random), unit(random), 1.0f};
        // Alpha ranges up to 1.5, so the comparison also covers sources whose alpha lies above 1.
        f.source[i].w = unit(random) * 1.5f;
    }
    f.settings.vectors.channelMapping = 2;
    // Raw components stay within 6 pixels, so each decodes to at most 6 / 8 = 0.75 of the maximum
    // in size.
    f.settings.vectors.maxDisplacement = 8.0f;
    f.settings.blurMultiplier = 1.0f;
    f.settings.composite.smearCurve = curve;
    f.settings.depth.invertDepth = true;
    f.settings.depth.depthChannel = 2;
    return f;
}

TEST(OrderedSmearKernel, MatchesTheCpuRendererWithinAFewUlp) {
    // Fused multiply-adds and the fast exponential move a channel by a few units in the last
    // place; a channel near zero is judged by an absolute floor instead.
    constexpr int64_t kMaxUlp = 8;
    // About 1.5e-8. For channels of 1/64 and above this allows no more than kMaxUlp already does;
    // it loosens the check for smaller values, where eight units in the last place are narrower
    // still.
    constexpr float kFloor = 1.0f / float(1 << 26); // a quarter unit in the last place of 1
    struct Case {
        const char* what;
        Frame frame;
        bool exact; // no trail reaches any pixel
    };
    Frame noMotion = movingFrame(40, 24);
    noMotion.vectors.assign(noMotion.source.size(), Float4{0.5f, 0.5f, 0.0f, 1.0f});
    Frame equalDepthPoints = everythingMoves(45, 20, 3);
    // Equal points give a unit span, so red 0.8 becomes 0.5, while every red at or below 0.3
    // clamps to 0 and inverts to 1. That produces many exact depth ties, which the zero tolerance
    // set next leaves to the comparison itself.
    equalDepthPoints.settings.depth.depthBlack = equalDepthPoints.settings.depth.depthWhite = 0.3f;
    equalDepthPoints.settings.composite.depthTolerance = 0.0f;
    equalDepthPoints.settings.depth.depthChannel = 1;
    // The sizes of the moving frames are not multiples of 16 in both directions, so blocks at the
    // edges are partly outside the image; 17 x 1 and 1 x 17 put a single pixel in their second
    // block.
    const Case cases[] = {
        {"no motion", noMotion, true},
        {"single trail", singleTrail(), false},
        {"crossing trails at different depths", crossingTrails(), false},
        {"everything moves, quadratic", everythingMoves(50, 33, 2), false},
        {"everything moves, exponential", everythingMoves(33, 50, 4), false},
        {"equal black and white points", equalDepthPoints, false},
        {"one row", everythingMoves(17, 1, 4), false},
        {"one column", everythingMoves(1, 17, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        velmora_emu::reset();
        const GpuRun run = runGpu(c.frame);
        ASSERT_EQ(run.result, Rendered) << run.message;
        const std::vector<Float4> cpu = renderOnCpu(c.frame);
        // compareImages stops at the shorter image, so without this check missing pixels would go
        // unnoticed.
        ASSERT_EQ(run.output.size(), cpu.size());
        // With a floor of 0 and a limit of 0 units, the exact case accepts no numeric difference
        // in any channel.
        const ImageDifference diff = compareImages(run.output, cpu, c.frame.width, c.exact ? 0.0f : kFloor);
        EXPECT_LE(diff.worstUlp, c.exact ? 0 : kMaxUlp) << "worst pixel " << diff.worstPixel;
        expectNothingLeftBehind(0);
    }
}

} // namespace
} // namespace velmora::gpu_test

// The Windows build renders every frame with the same bits as this one: a few fixed frames, each
// through both builds' velmora-render and bundle (the Windows one under Wine), compared bit for
// bit with the worst pixel named.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_scene.h"
#include "image_io.h"

namespace velmora::cli {
namespace {
namespace fs = std::filesystem;

// Single quotes keep the shell from splitting or interpreting values such as "Raw Vectors
// (Float)", with its spaces and parentheses. The string must hold no single quote of its own,
// which would end the quoting early.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Copies the representation instead of converting the value, so 1.0f gives 0x3F800000. Compared
// this way, 0.0f and -0.0f differ, while two NaNs with the same pattern are equal.
uint32_t bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Must equal the number of rows in `sizes` below. It also sets the range handed to the tool and
// the number of frames compared.
constexpr int kFrames = 4;

class CrossBuild : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp overwrites the X's in place, so the name has to be a writable array and not a
        // string literal.
        char name[] = "/tmp/velmora-cross-build-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        // Frames of different sizes, odd ones among them, with depth and moving objects.
        const int sizes[][2] = {{160, 90}, {97, 61}, {256, 144}, {640, 360}};
        // Files are numbered from 1 while the array counts from 0: sizes[0] becomes source.1.exr,
        // the first frame of the range "1-4" that render() asks for.
        for (int f = 0; f < kFrames; ++f) {
            const DemoScene scene = buildDemoScene(sizes[f][0], sizes[f][1]);
            const std::string n = std::to_string(f + 1);
            writeImage(file("source." + n + ".exr"), scene.source, SampleType::Float);
            writeImage(file("vectors." + n + ".exr"), scene.vectors, SampleType::Float);
            writeImage(file("depth." + n + ".exr"), scene.depth, SampleType::Float);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    static std::string file(const std::string& name) { return (root_ / name).string(); }

    // Renders every frame with `settings` through one build; false when the tool failed.
    static bool render(bool windows, const std::string& output, const std::vector<std::string>& settings) {
        // Both branches end with the --plugin argument, so everything appended below is the same
        // for the two builds.
        std::string command = windows ? quoted(VELMORA_WINE_RUN) + " " + quoted(std::string(VELMORA_WINDOWS_BUILD_DIR) + "/wine") +
                                            " " + quoted(std::string(VELMORA_WINDOWS_BUILD_DIR) + "/bin/velmora-render.exe") +
                                            " --plugin " + quoted(std::string(VELMORA_WINDOWS_BUILD_DIR) + "/Velmora.ofx.bundle")
                                      : quoted(VELMORA_RENDER_EXE) + " --plugin " + quoted(VELMORA_BUNDLE_DIR);
        // The %d stays literal here and the tool fills it in for each frame, reading source.1.exr
        // to source.4.exr in one run.
        command += " --source " + quoted(file("source.%d.exr")) + " --vectors " + quoted(file("vectors.%d.exr")) +
                   " --depth " + quoted(file("depth.%d.exr")) + " --frames 1-" + std::to_string(kFrames) + " --output " + quoted(file(output));
        for (const std::string& s : settings) command += " --set " + quoted(s);
        // The log name keeps its literal %d, one log for the whole run, and the failure messages
        // in the test spell it the same way. 2>&1 has to follow the file redirection so that
        // errors land in the log too.
        command += " > " + quoted(file(output + ".log")) + " 2>&1";
        return std::system(command.c_str()) == 0;
    }

    static fs::path root_;
};
fs::path CrossBuild::root_;

TEST_F(CrossBuild, EveryFrameHasTheSameBitsOnLinuxAndWindows) {
    // Shared by every case and both builds. Turning the GPU off keeps the comparison to the CPU
    // code of the two builds.
    const std::vector<std::string> raw = {"channelMapping=Raw Vectors (Float)", "gpuMode=OFF (CPU)"};
    struct Case {
        const char* name;
        std::vector<std::string> settings;
    };
    const Case cases[] = {
        {"defaults: exponential falloff", {}},
        {"linear, strong, longer", {"smearCurve=Linear", "smearStrength=90", "blurMultiplier=1.5"}},
        {"quadratic, inverted depth, tight tolerance", {"smearCurve=Quadratic", "invertDepth=1", "depthTolerance=0.1"}},
        {"cubic, fine depth order, wide tolerance", {"smearCurve=Cubic", "depthBuckets=65,536", "depthTolerance=8"}},
        {"adjusted depth view", {"smearOutputMode=Adjusted Depth", "depthBlack=0.2", "depthWhite=0.9"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> settings = raw;
        settings.insert(settings.end(), c.settings.begin(), c.settings.end());
        const std::string stem = "case" + std::to_string(++n);
        // Stops the test on failure, because the frames read below would not all exist.
        ASSERT_TRUE(render(false, stem + "-linux.%d.exr", settings)) << "see " << file(stem + "-linux.%d.exr.log");
        ASSERT_TRUE(render(true, stem + "-windows.%d.exr", settings)) << "see " << file(stem + "-windows.%d.exr.log");
        for (int f = 1; f <= kFrames; ++f) {
            const std::string frame = "." + std::to_string(f) + ".exr";
            const RgbaImage linux = readImage(file(stem + "-linux" + frame), {}, PixelRole::Data);
            const RgbaImage windows = readImage(file(stem + "-windows" + frame), {}, PixelRole::Data);
            // Has to hold before the loop, which indexes the Windows pixels with the size of the
            // Linux image.
            ASSERT_EQ(windows.bounds, linux.bounds) << "frame " << f;
            size_t differing = 0, worst = 0;
            double worstUlps = 0;
            for (size_t i = 0; i < linux.pixels.size(); ++i) {
                if (bitsOf(linux.pixels[i]) == bitsOf(windows.pixels[i])) continue;
                ++differing;
                // Widening to 64 bits keeps the subtraction from wrapping. For floats of one sign
                // the result counts representable steps: 0x3F800000 against 0x3F800001 gives 1.
                // Across signs it is only a large number, 2147483648 for 0.0f against -0.0f.
                const double ulps = std::fabs(double(int64_t(bitsOf(linux.pixels[i])) - int64_t(bitsOf(windows.pixels[i]))));
                if (ulps > worstUlps) worstUlps = ulps, worst = i;
            }
            // Pixels hold four floats each, so index 10 is pixel 2, channel 2. Being an EXPECT, it
            // lets the remaining frames and cases still report their own differences.
            EXPECT_EQ(differing, 0u) << "frame " << f << ": worst at pixel " << worst / 4 << " channel " << worst % 4
                                     << ", " << worstUlps << " ulps apart";
        }
    }
}

} // namespace
} // namespace velmora::cli

// Runs the built velmora-render on small files written here and checks what it leaves behind.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image_io.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the tool runs
// with the test's own environment.
extern char** environ;

namespace velmora::cli {
namespace {
namespace fs = std::filesystem;

// What one run of the tool left behind. An exit code of -1 with empty texts means that the process
// could not be started at all.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Gives an empty string for a file that cannot be opened, so a missing file shows up as a failed
// text comparison and not as an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a fresh directory, removed again afterwards. The captured output goes to "logs",
// apart from "work", so tests that list "work" see only their inputs and what the tool wrote.
class VelmoraRender : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in this buffer, which therefore has to be writable.
        char name[] = "/tmp/velmora-render-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        fs::create_directory(root_ / "logs");
        fs::create_directory(root_ / "work");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string path(const std::string& name) const { return (root_ / "work" / name).string(); }

    // Spawns the tool directly, no shell, with the built bundle named explicitly.
    Outcome run(std::vector<std::string> args, bool withPlugin = true) const {
        // "demo" has to stay the first argument, so the plug-in option goes right behind it:
        // {"demo", folder} becomes demo --plugin BUNDLE folder. Other argument lists get the
        // option at the front.
        if (withPlugin) {
            const auto at = !args.empty() && args[0] == "demo" ? args.begin() + 1 : args.begin();
            args.insert(at, {"--plugin", VELMORA_BUNDLE_DIR});
        }
        // Added after the check for "demo", which expects the caller's first argument at index 0.
        // This becomes argv[0], the program path.
        args.insert(args.begin(), VELMORA_RENDER_EXE);
        // These pointers reach into the strings of `args`, so `args` must not change from here
        // until the process has been spawned. posix_spawn needs the null pointer at the end to
        // find where the list stops.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path out = root_ / "logs" / "stdout", err = root_ / "logs" / "stderr";
        // The child opens the two log files as its descriptors 1 and 2. O_TRUNC matters for tests
        // that run the tool several times: each Outcome then holds the text of its own run alone.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        Outcome result;
        // posix_spawn takes argv[0] as a path and does not search PATH. It returns an error number
        // instead of setting errno, hence the comparison with 0.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return result;
        int status = 0;
        // The logs may be read only after the child has ended, or its last lines could be missing.
        waitpid(pid, &status, 0);
        // A death by signal is reported as shells do it: signal 11 gives 139. A crash therefore
        // never looks like one of the exit codes 0, 1 or 2 that the tests expect.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }

    fs::path root_;
};

// Fills an image by asking `fn` for each channel of each pixel, with x2 and y2 exclusive.
// Coordinates are the image's own, y upwards, so a pattern does not depend on where the bounds
// begin.
RgbaImage image(const Rect& bounds, const Rect& display, float (*fn)(int x, int y, int c)) {
    RgbaImage img(bounds, display);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x)
            for (int c = 0; c < 4; ++c) img.at(x, y)[c] = fn(x, y, c);
    return img;
}

// A pattern in which neighbours differ, so shifted or swapped pixels show. Colours lie between
// 0.05 and 0.85 with alpha 1: pixel (0, 0) is 0.05, 0.55, 0.15. Coordinates should not be
// negative, since % would then give negative remainders.
float colourful(int x, int y, int c) {
    return c == 3 ? 1.0f : 0.05f + 0.1f * ((x * 7 + y * 3 + c * 5) % 9);
}
// A vector pass without motion: zero in every component and alpha 1.
float still(int, int, int c) {
    return c == 3 ? 1.0f : 0.0f;
}
float halfDepth(int, int, int) {
    return 0.5f;
}

// Worst channel difference of `b` from `a` over a's bounds, with where it is.
struct Worst {
    float difference = 0.0f;
    int x = 0, y = 0, c = 0;
};
// Reads `b` at every coordinate of `a`, so the bounds of `a` must lie within those of `b`. When
// the two differ in size, the smaller image goes first.
Worst compare(const RgbaImage& a, const RgbaImage& b) {
    Worst w;
    for (int y = a.bounds.y1; y < a.bounds.y2; ++y)
        for (int x = a.bounds.x1; x < a.bounds.x2; ++x)
            for (int c = 0; c < 4; ++c) {
                const float d = std::fabs(a.at(x, y)[c] - b.at(x, y)[c]);
                // Written as a negation because every comparison with NaN is false: d >
                // w.difference would skip a NaN silently. Storing it as infinity keeps a later
                // finite difference from replacing it.
                if (!(d <= w.difference)) w = {std::isnan(d) ? INFINITY : d, x, y, c};
            }
    return w;
}
std::ostream& operator<<(std::ostream& o, const Worst& w) {
    return o << "worst " << w.difference << " at " << w.x << "," << w.y << " channel " << w.c;
}

RgbaImage read(const std::string& p) {
    return readImage(p, {}, PixelRole::Data);
}

// Settings for tests that need predictable pixels: vectors taken as raw pixel motion, a multiplier
// of 1, and no GPU, so the result does not hang on the machine's graphics hardware. No quoting is
// needed around the spaces, since run() passes arguments without a shell.
const std::vector<std::string> kRaw = {"--set", "channelMapping=Raw Vectors (Float)",
                                       "--set", "blurMultiplier=1",
                                       "--set", "gpuMode=OFF (CPU)"};

// Takes the first list by value, so the caller's list stays as it was and shared ones such as kRaw
// can be reused.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(VelmoraRender, StillVectorsGiveTheSourceBackExactly) {
    const Rect frame{0, 0, 16, 9};
    const RgbaImage source = image(frame, frame, colourful);
    // Written as 32-bit float so that storing the source rounds nothing; the comparison at the end
    // allows no difference at all.
    writeImage(path("src.exr"), source, SampleType::Float);
    writeImage(path("vec.exr"), image(frame, frame, still), SampleType::Float);
    writeImage(path("depth.exr"), image(frame, frame, halfDepth), SampleType::Float);

    const Outcome r = run(concat({"--source", path("src.exr"), "--vectors", path("vec.exr"),
                                  "--depth", path("depth.exr"), "--output", path("out.exr")},
                                 kRaw));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + path("out.exr")), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Velmora.Renderer"), std::string::npos)
        << "the renderer log line is shown: " << r.err;
    const RgbaImage out = read(path("out.exr"));
    // An ASSERT, because compare() goes on to read the output at every coordinate of the source.
    ASSERT_EQ(out.bounds, frame);
    const Worst w = compare(source, out);
    EXPECT_EQ(w.difference, 0.0f) << w;
}

TEST_F(VelmoraRender, TrailsFollowTheVectorsAxis) {
    // One white pixel on black moves 8 pixels; nothing else moves.
    struct Case {
        const char* name;
        float dx, dy;       // raw pixel vector, y up
        int alongX, alongY; // a point on the trail, relative to the pixel
    };
    // The second pair of numbers is the offset that gets probed, 3 pixels along the motion and so
    // well within its 8.
    const Case cases[] = {{"horizontal", 8.0f, 0.0f, 3, 0}, {"vertical", 0.0f, 8.0f, 0, 3}};
    const Rect frame{0, 0, 33, 17};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage source(frame, frame), vectors(frame, frame);
        // Alpha is 1 everywhere in both images; colours and vectors start at zero.
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 33; ++x) source.at(x, y)[3] = vectors.at(x, y)[3] = 1.0f;
        // (16, 8) is the centre of the 33 by 17 frame, which leaves equal room for the trail on
        // both sides.
        std::fill_n(source.at(16, 8), 4, 1.0f);
        vectors.at(16, 8)[0] = c.dx;
        vectors.at(16, 8)[1] = c.dy;
        writeImage(path("src.exr"), source, SampleType::Float);
        writeImage(path("vec.exr"), vectors, SampleType::Float);
        const Outcome r = run(concat({"--source", path("src.exr"), "--vectors", path("vec.exr"),
                                      "--output", path("out.exr"), "--set", "smearStrength=100"},
                                     kRaw));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const RgbaImage out = read(path("out.exr"));
        // The trail must reach both ways from the pixel. For the horizontal case (13, 8) and (19,
        // 8) have to be lit.
        for (int side : {-1, 1}) {
            EXPECT_GT(out.at(16 + side * c.alongX, 8 + side * c.alongY)[0], 0.01f)
                << "on the trail";
            // Swapping the two offsets turns the probe by a right angle: the horizontal case looks
            // at (16, 5) and (16, 11), which must stay exactly black.
            EXPECT_EQ(out.at(16 + side * c.alongY, 8 + side * c.alongX)[0], 0.0f)
                << "across the trail";
        }
    }
}

TEST_F(VelmoraRender, VectorLayerWithItsOwnDataWindowLandsWhereTheFileSays) {
    // Source: display and data window 6 x 5. Vectors: the "vector" part of a two-part file, data
    // window columns 2..4 and file rows 1..2 of the same display window. The raw vector view shows
    // the pass as the plug-in receives it: edge pixels repeat outside its data window.
    const Rect frame{0, 0, 6, 5};
    writeImage(path("src.exr"), image(frame, frame, colourful), SampleType::Float);
    // The value spells out its file position: column 3 of row 2 gives 23 for X and 23.5 for Y. A
    // shift, a vertical flip or swapped channels would each change the numbers.
    auto vectorAt = [](int fileX, int fileY, int c) {
        return 10.0f * fileY + fileX + (c == 1 ? 0.5f : 0.0f);
    };
    {
        OIIO::ImageSpec beauty(6, 5, 4, OIIO::TypeDesc::FLOAT);
        beauty.attribute("name", "rgba");
        OIIO::ImageSpec vector(3, 2, 2, OIIO::TypeDesc::FLOAT);
        // x and y place the 3 by 2 data window within the display window, whose size is set
        // separately by full_width and full_height. Without these the part would count as a small
        // image at the origin.
        vector.x = 2;
        vector.y = 1;
        vector.full_width = 6;
        vector.full_height = 5;
        vector.channelnames = {"vector.X", "vector.Y"};
        vector.attribute("name", "vector");
        const OIIO::ImageSpec specs[] = {beauty, vector};
        auto out = OIIO::ImageOutput::create(path("multi.exr"));
        // A multi-part EXR needs the specs of all its parts at the first open. The later open with
        // AppendSubimage then moves on to the next part, so the writes must follow the order of
        // `specs`.
        ASSERT_TRUE(out && out->open(path("multi.exr"), 2, specs));
        std::vector<float> zeros(6 * 5 * 4, 0.0f), pixels;
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, zeros.data()));
        ASSERT_TRUE(out->open(path("multi.exr"), vector, OIIO::ImageOutput::AppendSubimage));
        // Rows go from the top of the file downwards with X and Y interleaved, the layout
        // write_image expects.
        for (int fy = 1; fy < 3; ++fy)
            for (int fx = 2; fx < 5; ++fx)
                for (int c = 0; c < 2; ++c) pixels.push_back(vectorAt(fx, fy, c));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        ASSERT_TRUE(out->close());
    }
    const Outcome r =
        run({"--source", path("src.exr"), "--vectors", path("multi.exr") + ":layer=vector",
             "--output", path("view.exr"), "--set", "smearOutputMode=Raw Vectors"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // Read with OpenImageIO directly, so rows stay in file order and can be compared with
    // vectorAt() without turning y around.
    auto in = OIIO::ImageInput::open(path("view.exr"));
    ASSERT_TRUE(in);
    ASSERT_EQ(in->spec().width, 6);
    ASSERT_EQ(in->spec().height, 5);
    std::vector<float> view(6 * 5 * 4);
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, view.data()));
    for (int fy = 0; fy < 5; ++fy)
        for (int fx = 0; fx < 6; ++fx) {
            // The nearest pixel inside the data window supplies the value: file pixel (0, 0) takes
            // (2, 1) and shows 12 and 12.5, while (5, 4) takes (4, 2) and shows 24 and 24.5.
            const int cx = std::clamp(fx, 2, 4), cy = std::clamp(fy, 1, 2);
            const float* px = &view[(fy * 6 + fx) * 4];
            EXPECT_EQ(px[0], vectorAt(cx, cy, 0)) << "file pixel " << fx << "," << fy;
            EXPECT_EQ(px[1], vectorAt(cx, cy, 1)) << "file pixel " << fx << "," << fy;
            EXPECT_EQ(px[3], 1.0f);
        }
}

TEST_F(VelmoraRender, WindowLimitsTheRenderAndTheFile) {
    const Rect frame{0, 0, 8, 5};
    const RgbaImage source = image(frame, frame, colourful);
    writeImage(path("src.exr"), source, SampleType::Float);
    writeImage(path("vec.exr"), image(frame, frame, still), SampleType::Float);
    // The window is x1,y1,x2,y2 with the ends exclusive, so "2,1,5,3" covers 3 by 2 pixels.
    const Outcome r = run(concat({"--source", path("src.exr"), "--vectors", path("vec.exr"),
                                  "--output", path("out.exr"), "--window", "2,1,5,3"},
                                 kRaw));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const RgbaImage out = read(path("out.exr"));
    EXPECT_EQ(out.bounds, (Rect{2, 1, 5, 3}));
    // Only the data window shrinks. The display window stays that of the source, which keeps the
    // piece in its place within the full frame.
    EXPECT_EQ(out.displayWindow, frame);
    // The output goes first because it holds the window's pixels only; the other way round
    // compare() would read outside it. Still vectors make the source the expected result.
    const Worst w = compare(out, source);
    EXPECT_EQ(w.difference, 0.0f) << w;
}

TEST_F(VelmoraRender, SequenceGivesEachFrameItsOwnInputs) {
    const Rect frame{0, 0, 4, 3};
    // Each source frame is one flat grey that identifies it, 0.1 times its number, so an output
    // made from the wrong frame is recognised by its value.
    for (int f = 1; f <= 5; ++f) {
        RgbaImage source(frame, frame);
        for (std::size_t i = 0; i < source.pixels.size(); ++i)
            source.pixels[i] = i % 4 == 3 ? 1.0f : 0.1f * f;
        writeImage(path("src.000" + std::to_string(f) + ".exr"), source, SampleType::Float);
    }
    writeImage(path("vec.exr"), image(frame, frame, still), SampleType::Float);
    // "1-5x2" steps by two and renders frames 1, 3 and 5. #### and %04d both stand for the
    // four-digit number, and vec.exr, which has no pattern, serves every frame.
    const Outcome r = run(concat({"--source", path("src.####.exr"), "--vectors", path("vec.exr"),
                                  "--output", path("out.%04d.exr"), "--frames", "1-5x2"},
                                 kRaw));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int f : {1, 3, 5}) {
        SCOPED_TRACE(f);
        EXPECT_NE(r.err.find("frame " + std::to_string(f) + " ("), std::string::npos) << r.err;
        const RgbaImage out = read(path("out.000" + std::to_string(f) + ".exr"));
        EXPECT_NEAR(out.at(1, 1)[0], 0.1f * f, 1e-6f);
    }
    // Frame 2 has a source file, so only the step of the range explains why it has no output.
    EXPECT_FALSE(fs::exists(path("out.0002.exr")));
    // The plug-in logs its renderer when an instance's status changes: once for one instance.
    const auto first = r.err.find("Velmora.Renderer");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Velmora.Renderer", first + 1), std::string::npos)
        << "one instance for the range: " << r.err;
}

TEST_F(VelmoraRender, FailureOnAFrameKeepsEarlierFramesAndLeavesNoPartialFile) {
    const Rect frame{0, 0, 4, 3};
    // Frame 3 has no source, which is the failure under test. Frame 4 has one, so its missing
    // output later shows that the sequence stopped there.
    for (int f : {1, 2, 4})
        writeImage(path("src.000" + std::to_string(f) + ".exr"), image(frame, frame, colourful),
                   SampleType::Float);
    // Stands where frame 3 would be written. The failed frame must leave this text untouched,
    // neither emptied nor removed.
    std::ofstream(path("out.0003.exr")) << "an earlier render";
    const Outcome r = run(
        {"--source", path("src.%04d.exr"), "--output", path("out.%04d.exr"), "--frames", "1-4"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("frame 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no such file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(path("out.0001.exr")));
    EXPECT_TRUE(fs::exists(path("out.0002.exr")));
    EXPECT_EQ(slurp(path("out.0003.exr")), "an earlier render");
    EXPECT_FALSE(fs::exists(path("out.0004.exr")));
    // Catches temporary files under a dotted name that a stopped run did not clear away. The
    // captured logs are in another folder and cannot disturb the listing.
    for (const auto& entry : fs::directory_iterator(root_ / "work"))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

TEST_F(VelmoraRender, AFrameThatCannotBeWrittenStopsTheSequenceWithEarlierFramesKept) {
    // Frame 3 has rendered, and frame 4 is being read, by the time frame 2's write fails.
    const Rect frame{0, 0, 4, 3};
    for (int f = 1; f <= 4; ++f)
        writeImage(path("src.000" + std::to_string(f) + ".exr"), image(frame, frame, colourful),
                   SampleType::Float);
    // A directory with a file inside cannot be replaced by a file, so the write of frame 2 fails
    // whatever rights the user running the tests has.
    fs::create_directory(path("out.0002.exr"));
    std::ofstream(path("out.0002.exr/keep")) << "x";
    const Outcome r = run(
        {"--source", path("src.%04d.exr"), "--output", path("out.%04d.exr"), "--frames", "1-4"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("frame 1 (1/4)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("frame 2: " + path("out.0002.exr") + ": cannot replace"),
              std::string::npos)
        << r.err;
    // The failure is reported for frame 2 alone. Work already done on later frames must show
    // neither in the messages nor as files.
    EXPECT_EQ(r.err.find("frame 3"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(path("out.0001.exr")));
    // The obstacle has to survive as well: failing to replace it must not empty the directory.
    EXPECT_TRUE(fs::exists(path("out.0002.exr/keep")));
    EXPECT_FALSE(fs::exists(path("out.0003.exr")));
    EXPECT_FALSE(fs::exists(path("out.0004.exr")));
    for (const auto& entry : fs::directory_iterator(root_ / "work"))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// Depth as renderers write it: distance in scene units, the sky far beyond the objects.
float sceneZ(int x, int y, int) {
    if (y == 0 && x % 3 == 0) return 1e10f; // sky
    if (y == 8 && x % 5 == 0) return x % 2 ? INFINITY : 0.0f; // no surface
    // The nearest surface is 10, found at x = 0 in the rows between the two special ones, so a
    // NEAR of 10 maps it to exactly 1. The farthest is 45 + 21 + 10 = 76, at x = 15 in row 1,
    // still tiny beside the sky.
    return 10.0f + 3.0f * x + 7.0f * ((x * y) % 4);
}

// Writes Z as a one-channel file, and as part 1 (channel depth.Z) of a two-part render.
void writeScenePass(const std::string& single, const std::string& multi, const Rect& frame,
                    float (*z)(int x, int y, int c)) {
    const int w = frame.width(), h = frame.height();
    std::vector<float> values;
    // File rows run down from the top; OpenFX rows up from the bottom.
    for (int fy = 0; fy < h; ++fy)
        for (int x = 0; x < w; ++x) values.push_back(z(x, h - 1 - fy, 0));
    OIIO::ImageSpec one(w, h, 1, OIIO::TypeDesc::FLOAT);
    one.channelnames = {"Z"};
    auto out = OIIO::ImageOutput::create(single);
    // ASSERT macros leave only the function they stand in, so after a failure here the calling
    // test carries on, already marked as failed.
    ASSERT_TRUE(out && out->open(single, one));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
    ASSERT_TRUE(out->close());

    OIIO::ImageSpec beauty(w, h, 4, OIIO::TypeDesc::FLOAT);
    beauty.attribute("name", "rgba");
    OIIO::ImageSpec depth(w, h, 1, OIIO::TypeDesc::FLOAT);
    depth.channelnames = {"depth.Z"};
    depth.attribute("name", "depth");
    const OIIO::ImageSpec specs[] = {beauty, depth};
    out = OIIO::ImageOutput::create(multi);
    ASSERT_TRUE(out && out->open(multi, 2, specs));
    // The first part is a flat grey, which has none of the scene's depth order. Reading it in
    // place of the depth part would therefore not pass for the real pass.
    std::vector<float> grey(std::size_t(w) * h * 4, 0.5f);
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, grey.data()));
    // Moves from the first part to the second. Both files receive the same depth values, so
    // differences between them can come only from how the pass is addressed.
    ASSERT_TRUE(out->open(multi, depth, OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
    ASSERT_TRUE(out->close());
}

// Every third pixel of a row moves by (5, -3) and the rest stand still: (0, 0) and (1, 1) move,
// (1, 0) does not. Moving and still pixels lie side by side, so trails keep meeting pixels at
// other depths.
float movingDiagonals(int x, int y, int c) {
    const bool moves = (x + 2 * y) % 3 == 0;
    return c == 0 ? (moves ? 5.0f : 0.0f) : c == 1 ? (moves ? -3.0f : 0.0f) : c == 3 ? 1.0f : 0.0f;
}

TEST_F(VelmoraRender, SceneDepthRendersAsThePassConvertedToNearOverZHoweverItIsNamed) {
    const Rect frame{0, 0, 16, 9};
    writeImage(path("src.exr"), image(frame, frame, colourful), SampleType::Float);
    writeImage(path("vec.exr"), image(frame, frame, movingDiagonals), SampleType::Float);
    writeScenePass(path("z.exr"), path("render.exr"), frame, sceneZ);
    // The same pass converted by hand to 10 / Z, 0 where there is no distance.
    writeScenePass(path("converted.exr"), path("converted-render.exr"), frame,
                   [](int x, int y, int c) {
                       // The sky at 1e10 becomes 1e-9, and the 0 and infinity in row 8 become 0.
                       // The lambda captures nothing, which lets it convert to the plain function
                       // pointer that writeScenePass takes.
                       const float z = sceneZ(x, y, c);
                       return std::isfinite(z) && z > 0.0f ? 10.0f / z : 0.0f;
                   });
    // Only the depth arguments and the output name vary between the renders of this test, so a
    // difference in the picture has to come from the depth.
    const auto render = [&](std::vector<std::string> depth, const std::string& output) {
        std::vector<std::string> args = {"--source", path("src.exr"), "--vectors", path("vec.exr"),
                                         "--output", path(output), "--set", "smearStrength=100"};
        args.insert(args.end(), depth.begin(), depth.end());
        return run(concat(args, kRaw));
    };

    Outcome r = render({"--depth", path("converted.exr")}, "converted-out.exr");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The hand-converted pass lies between 0 and 1, so no depth warning may appear. This render is
    // the reference for all those below.
    EXPECT_EQ(r.err.find("Velmora.Depth"), std::string::npos) << r.err;
    const RgbaImage expected = read(path("converted-out.exr"));

    // As it comes, the pass is one depth almost everywhere, and the plug-in says so.
    r = render({"--depth", path("z.exr")}, "raw-out.exr");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning Velmora.Depth: DepthMap values run from 10 to 1e+10, outside"),
              std::string::npos)
        << r.err;
    // Shows that the scene is sensitive to depth. If the unconverted pass gave the same picture,
    // the equalities below would prove nothing.
    EXPECT_GT(compare(expected, read(path("raw-out.exr"))).difference, 0.0f)
        << "depth decides what covers what in this scene";

    // Four ways to name the same values: the one-channel file, then the layer, the part number and
    // the channel name in the two-part file.
    for (const std::string& depth :
         {path("z.exr"), path("render.exr") + ":layer=depth", path("render.exr") + ":part=1",
          path("render.exr") + ":channels=depth.Z"}) {
        SCOPED_TRACE(depth);
        r = render({"--depth", depth, "--scene-depth", "10"}, "out.exr");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("Velmora.Depth"), std::string::npos) << r.err;
        const Worst w = compare(expected, read(path("out.exr")));
        // No tolerance, because the tool's own mapping has to give the same result as the pass
        // divided by hand.
        EXPECT_EQ(w.difference, 0.0f) << w;
    }
}

TEST_F(VelmoraRender, SceneDepthAutoTakesNearFromTheFirstFrameForTheWholeSequence) {
    // Frame 2 comes nearer (10) than anything in frame 1 (20); both hold 40 at pixel (1, 0).
    const Rect frame{0, 0, 4, 2};
    const auto frameZ = [&](float nearest) {
        RgbaImage z(frame, frame);
        // Stored row by row from y = 0, so the first four values belong to row 0 and the infinity
        // sits at (3, 0). The 0 at index 5 is pixel (1, 1). Neither of these may be taken as the
        // nearest distance.
        const float values[] = {nearest, 40.0f, 80.0f, INFINITY, 60.0f, 0.0f, 50.0f, 30.0f};
        for (int i = 0; i < 8; ++i)
            for (int c = 0; c < 4; ++c) z.pixels[std::size_t(i) * 4 + c] = c == 3 ? 1.0f : values[i];
        return z;
    };
    writeImage(path("depth.0001.exr"), frameZ(20.0f), SampleType::Float);
    writeImage(path("depth.0002.exr"), frameZ(10.0f), SampleType::Float);
    writeImage(path("src.exr"), image(frame, frame, colourful), SampleType::Float);
    const Outcome r = run({"--source", path("src.exr"), "--depth", path("depth.%04d.exr"),
                           "--output", path("out.%04d.exr"), "--frames", "1-2", "--scene-depth",
                           "auto", "--set", "smearOutputMode=Adjusted Depth"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The chosen value is printed in a form that can be given back as a fixed distance, so a later
    // run on other frames can use the same scale.
    EXPECT_NE(r.err.find("--scene-depth auto took NEAR 20 from the nearest depth of frame 1; give "
                         "--scene-depth 20"),
              std::string::npos)
        << r.err;
    // The adjusted depth view shows what the effect read: NEAR / Z, clamped to 1.
    const RgbaImage first = read(path("out.0001.exr")), second = read(path("out.0002.exr"));
    struct Pixel {
        int x, y;
        float first, second;
    };
    // With NEAR fixed at 20, the distance 40 gives 0.5 in both frames. Had frame 2 used its own
    // nearest 10, pixel (1, 0) would read 0.25 there. Pixel (0, 0) of frame 2 is 20 / 10 = 2,
    // clamped to 1.
    for (const Pixel& p : {Pixel{0, 0, 1.0f, 1.0f}, Pixel{1, 0, 0.5f, 0.5f},
                           Pixel{2, 0, 0.25f, 0.25f}, Pixel{3, 0, 0.0f, 0.0f},
                           Pixel{1, 1, 0.0f, 0.0f}}) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_NEAR(first.at(p.x, p.y)[0], p.first, 1e-6f);
        EXPECT_NEAR(second.at(p.x, p.y)[0], p.second, 1e-6f);
    }
}

TEST_F(VelmoraRender, VersionNamesThePluginAndTheModuleItLoaded) {
    const Outcome r = run({"--version"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // "Velmora MAJOR.MINOR (identifier)" on the first line.
    const std::string firstLine = r.out.substr(0, r.out.find('\n'));
    const std::string prefix = "Velmora ", suffix = " (org.velmora.Velmora)";
    // Guards the size arithmetic below, which is unsigned and would wrap on a shorter line.
    // Strictly greater also means that at least one character is left for the version.
    ASSERT_GT(firstLine.size(), prefix.size() + suffix.size()) << r.out;
    EXPECT_EQ(firstLine.compare(0, prefix.size(), prefix), 0) << r.out;
    EXPECT_EQ(firstLine.compare(firstLine.size() - suffix.size(), suffix.size(), suffix), 0) << r.out;
    const std::string version = firstLine.substr(prefix.size(), firstLine.size() - prefix.size() - suffix.size());
    const auto dot = version.find('.');
    // Accepts digits around exactly one dot: "1.2" passes, while "12", ".2", "1." and "1.2.3" do
    // not.
    EXPECT_TRUE(dot != std::string::npos && dot > 0 && dot + 1 < version.size() &&
                version.find_first_not_of("0123456789.") == std::string::npos && version.find('.', dot + 1) == std::string::npos)
        << version;
    const auto module = r.out.find("module: ");
    ASSERT_NE(module, std::string::npos) << r.out;
    // The 8 is the length of "module: ", so the text runs from behind the label to the end of that
    // line.
    const std::string file = r.out.substr(module + 8, r.out.find('\n', module) - module - 8);
    const fs::path built = fs::path(VELMORA_BUNDLE_DIR) / "Contents/Linux-x86-64/Velmora.ofx";
    // Asks whether both paths lead to the same file, so a symbolic link or another spelling of the
    // path still passes.
    EXPECT_TRUE(fs::equivalent(file, built)) << file;
}

TEST_F(VelmoraRender, PluginFailureExitsWithStatusNameAndItsMessage) {
    const Rect frame{0, 0, 4, 3};
    writeImage(path("src.exr"), image(frame, frame, colourful), SampleType::Float);
    writeImage(path("vec.exr"), image(frame, frame, still), SampleType::Float);
    // kRaw is left out because it turns the GPU off, while this test needs a GPU render to be
    // demanded.
    const Outcome r = run({"--source", path("src.exr"), "--vectors", path("vec.exr"), "--output",
                           path("out.exr"), "--set", "gpuMode=ON"});
    // The outcome depends on the machine: with a usable GPU the render succeeds and the failure
    // path cannot be observed.
    if (r.exitCode == 0) GTEST_SKIP() << "a GPU rendered the frame, so there is no failure to see";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("failed: kOfxStatFailed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GPU ON could not render: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.exr")));
}

TEST_F(VelmoraRender, BadArgumentsAndInputsAreRefusedBeforeAnythingIsWritten) {
    const Rect frame{0, 0, 4, 3};
    writeImage(path("src.exr"), image(frame, frame, colourful), SampleType::Float);
    std::ofstream(path("garbage.exr")) << "not an image";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* mentions;
    };
    // In this table 2 goes with options that are wrong in themselves or in combination, and 1 with
    // those that clash with an image file or its format. The misspelt blurMultipler has to stay
    // misspelt: an unknown name must be answered with the list of real ones. "1-3" fails because
    // out.exr has no place for a frame number.
    const Case cases[] = {
        {{"--set", "smearStrength=150"}, 2, "from 0 to 100"},
        {{"--set", "blurMultipler=1"}, 2, "parameters: maxDisplacement, blurMultiplier"},
        {{"--set", "gpuMode=fast"}, 2, "2 \"OFF (CPU)\""},
        {{"--frames", "3-1"}, 2, "before the first"},
        {{"--frames", "1-3"}, 2, "out.%04d.exr"},
        {{"--bogus"}, 2, "unknown argument --bogus"},
        {{"--window", "0,0,100,100"}, 1, "outside the source"},
        {{"--source", "missing.exr"}, 1, "missing.exr: no such file"},
        {{"--source", "garbage.exr"}, 1, "garbage.exr: cannot read"},
        {{"--vectors", "src.exr:layer=vector"}, 1, "no layer vector"},
        {{"--output", "out.xyz"}, 1, "no image format"},
        {{"--output", "out.png", "--bits", "half"}, 1, "png cannot hold half float"},
        {{"--compression", "lzw"}, 2, "compression lzw not known; EXR takes none, rle"},
        {{"--scene-depth", "0"}, 2, "--scene-depth 0: give the distance that maps to 1"},
        {{"--scene-depth", "auto"}, 2, "--scene-depth maps the pass of --depth, which is missing"},
        {{"--output", "out.png", "--compression", "piz"}, 1, "--compression is for EXR files"},
    };
    for (const Case& c : cases) {
        // A valid command comes first and the case's arguments are appended. Cases that repeat
        // --source or --output therefore rely on the later one taking effect.
        std::vector<std::string> args = {"--source", path("src.exr"), "--output", path("out.exr")};
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            std::string a = c.args[i];
            // Only values that follow a path option are moved into the work folder. A suffix such
            // as :layer=vector simply stays at the end of the path.
            if (i > 0 && (c.args[i - 1] == "--source" || c.args[i - 1] == "--vectors" ||
                          c.args[i - 1] == "--output"))
                a = path(a);
            args.push_back(a);
        }
        SCOPED_TRACE(args.back());
        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        // Checks every output name used in the table, so a file created before the refusal is
        // caught whichever case made it.
        for (const char* out : {"out.exr", "out.png", "out.xyz"})
            EXPECT_FALSE(fs::exists(path(out))) << out;
    }
}

TEST_F(VelmoraRender, ListParamsShowsTheModulesPageOrder) {
    const Outcome r = run({"--list-params"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Gives the position of a text in the listing, so order can be tested by comparing positions.
    // The names below are searched with spaces around them, which keeps a longer name from
    // matching.
    const auto at = [&](const char* s) { return r.out.find(s); };
    ASSERT_NE(at("Page \"Velmora\""), std::string::npos) << r.out;
    // The page puts gpuMode fourth although it is declared after the depth controls.
    EXPECT_LT(at("  channelMapping "), at("  gpuMode "));
    EXPECT_LT(at("  gpuMode "), at("  depthChannel "));
    EXPECT_LT(at("  depthChannel "), at("  depthBlack "));
    // What stands before "Hidden:" is on the visible page, what stands after it is not:
    // smearOutputMode must be shown and dilationQuality hidden.
    EXPECT_LT(at("  smearOutputMode "), at("Hidden:"));
    EXPECT_LT(at("Hidden:"), at("  dilationQuality "));
    EXPECT_NE(at("\"Smear Strength (%)\""), std::string::npos);
    EXPECT_NE(at("default 3 \"Exponential\""), std::string::npos);
}

TEST_F(VelmoraRender, DemoSmearsMovingObjectsAndNeverCoversTheNearestStillOne) {
    const std::string folder = path("demo");
    const Outcome r = run({"demo", folder});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + folder), std::string::npos) << r.out;
    for (const char* f :
         {"contact_sheet.png", "smear.exr", "smear.png", "source.exr", "vectors.exr", "depth.exr"})
        EXPECT_TRUE(fs::exists(fs::path(folder) / f)) << f;

    const RgbaImage source = read(folder + "/source.exr");
    const RgbaImage vectors = read(folder + "/vectors.exr");
    const RgbaImage depth = read(folder + "/depth.exr");
    const RgbaImage smear = read(folder + "/smear.exr");
    // The loop below reads all four images at the source's coordinates, so the smear must cover
    // the same pixels.
    ASSERT_EQ(smear.bounds, source.bounds);
    // In this depth pass larger means nearer, so the nearest surface has the greatest value. The
    // step of 4 reads the red channel of each pixel.
    float nearest = 0.0f;
    for (std::size_t i = 0; i < depth.pixels.size(); i += 4)
        nearest = std::max(nearest, depth.pixels[i]);
    int changed = 0, nearestStill = 0;
    for (int y = source.bounds.y1; y < source.bounds.y2; ++y)
        for (int x = source.bounds.x1; x < source.bounds.x2; ++x) {
            const float* s = source.at(x, y);
            const float* m = smear.at(x, y);
            float d = 0.0f;
            // The largest change among the four channels, alpha included, stands for the whole
            // pixel.
            for (int c = 0; c < 4; ++c) d = std::max(d, std::fabs(s[c] - m[c]));
            if (d > 0.05f) ++changed;
            // Exact equality works because `nearest` was copied from these same values. A pixel
            // counts as still only when both vector components are zero; nothing lies in front of
            // it, so no trail may cover it.
            if (depth.at(x, y)[0] == nearest && vectors.at(x, y)[0] == 0.0f &&
                vectors.at(x, y)[1] == 0.0f) {
                ++nearestStill;
                EXPECT_LE(d, 1e-6f) << "nearest still pixel " << x << "," << y << " was covered";
            }
        }
    // Without a minimum count, the check inside the loop would also pass if no pixel had met its
    // condition.
    EXPECT_GT(nearestStill, 1000);
    EXPECT_GT(changed, 5000) << "trails should be plain to see";
}

} // namespace
} // namespace velmora::cli

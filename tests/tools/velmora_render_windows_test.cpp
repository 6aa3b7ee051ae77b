// velmora-render.exe as Windows users meet it: EXR files through tinyexr (scanline and tiled,
// multi-part and layered, every lossless compression giving each bit back), Windows paths, and
// the bundle found where hosts install it.
#include <windows.h>

#include <gtest/gtest.h>
#include <tinyexr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "plugin_search.h"

namespace velmora::cli {
namespace {
namespace fs = std::filesystem;

// Calls MultiByteToWideChar twice: with no buffer it returns the length needed, then it fills a
// string of that size. The byte count is passed explicitly, so no terminator is counted or stored.
// For an empty string the count is 0, the call returns 0 and the result is empty.
std::wstring wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// Copies the bits out so that comparisons are exact: 0.0f and -0.0f differ here, while a NaN
// equals itself, the opposite of what == on floats says.
uint32_t bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Gives each test an empty folder of its own and a way to run the tool as a child process. Tests
// in one process share the folder name, so SetUp clears whatever an earlier one left.
class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The blanks in the name put a space into every path built by path(), so the quoting of
        // arguments is exercised in each run. The process ID keeps test processes running at the
        // same time apart.
        root_ = fs::temp_directory_path() / ("velmora windows test " + std::to_string(GetCurrentProcessId()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        // The error_code overload does not throw, so a file that is still held open cannot turn a
        // finished test into a failure. SetUp uses the throwing form, because stale files there
        // would falsify a result.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A Windows path: drive letter, backslashes, a space.
    std::string path(const std::string& name) const { return (root_ / name).make_preferred().string(); }

    struct Outcome {
        // Stays at this value if the process cannot be started, so a check for exit code 0 fails
        // instead of passing by accident.
        DWORD exitCode = DWORD(-1);
        std::string err;
    };
    // Runs the tool with `env` added to this process's environment, standard error to a file.
    Outcome run(const std::vector<std::string>& args, const std::vector<std::pair<std::wstring, std::wstring>>& env = {}) const {
        // CreateProcessW gets no separate application name below and takes the program from the
        // start of this line, so the path needs quotes in case it holds spaces.
        std::wstring line = L"\"" + wide(fs::path(VELMORA_RENDER_EXE).make_preferred().string()) + L"\"";
        // Arguments are wrapped in quotes but not escaped. They must hold no double quote and not
        // end in a backslash, or the child would split the line elsewhere.
        for (const std::string& a : args) line += L" \"" + wide(a) + L"\"";
        // The child gets a copy of this process's environment, as CreateProcessW is given none of
        // its own, so the variables must be set before it starts.
        for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), value.c_str());
        // The TRUE marks the file handle as inheritable; together with the TRUE passed to
        // CreateProcessW it lets the child write to the file.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const std::wstring errPath = wide(path("stderr.txt"));
        // CREATE_ALWAYS empties the file, so a second run in the same test sees only its own
        // output.
        HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        // Standard output goes into the same file as standard error, so Outcome::err also holds
        // what the tool prints normally, such as the answer to --version.
        start.hStdOutput = err;
        start.hStdError = err;
        PROCESS_INFORMATION process{};
        Outcome outcome;
        // The line is passed as a writable buffer because CreateProcessW may modify it; a pointer
        // to constant text would not do.
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) {
            // The wait has to come first: asked about a running process, GetExitCodeProcess
            // reports STILL_ACTIVE instead of a result.
            WaitForSingleObject(process.hProcess, INFINITE);
            GetExitCodeProcess(process.hProcess, &outcome.exitCode);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        // The child had its own inherited copy of this handle. If ours stayed open, the next run
        // could not open the file for writing, since the handle shares reading only.
        CloseHandle(err);
        // A null value deletes the variable, so it does not leak into a later run.
        for (const auto& env_ : env) SetEnvironmentVariableW(env_.first.c_str(), nullptr);
        std::ifstream in(fs::path(path("stderr.txt")));
        std::stringstream text;
        text << in.rdbuf();
        outcome.err = text.str();
        return outcome;
    }

    fs::path root_;
};

// Fills colour with whole numbers from -40 to 56 scaled by 2^-20 to 2^-12, which float holds
// exactly, and alpha with 1. At x 1, y 2, channel 0: 273 % 97 = 79, minus 40 is 39, times 2^-19.
// Bounds must not start below 0, as % would then give negative remainders.
RgbaImage pattern(const Rect& bounds) {
    RgbaImage image(bounds, bounds);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x)
            for (int c = 0; c < 4; ++c)
                image.at(x, y)[c] = c == 3 ? 1.0f : std::ldexp(float((x * 131 + y * 71 + c * 29) % 97) - 40.0f, (x + c) % 9 - 20);
    return image;
}

TEST_F(WindowsFiles, LosslessCompressionsGiveEveryBitBack) {
    const RgbaImage written = pattern({0, 0, 37, 21});
    for (const char* compression : {"none", "rle", "zips", "zip", "piz"}) {
        SCOPED_TRACE(compression);
        const std::string file = path(std::string("round trip ") + compression + ".exr");
        writeImage(file, written, SampleType::Float, ExrCompression{compression});
        const RgbaImage read = readImage(file, {}, PixelRole::Data);
        ASSERT_EQ(read.bounds, written.bounds);
        // Mismatches are counted rather than asserted one by one, so a broken compression gives
        // one message and not up to 37 * 21 * 4 = 3108.
        size_t differing = 0;
        for (size_t i = 0; i < written.pixels.size(); ++i) differing += bitsOf(read.pixels[i]) != bitsOf(written.pixels[i]);
        EXPECT_EQ(differing, 0u);
    }
    // Rewriting a file replaces it.
    writeImage(path("round trip zip.exr"), pattern({0, 0, 5, 3}), SampleType::Half);
    // The new image is smaller than the old one, so bounds left over from the first write would
    // show.
    EXPECT_EQ(readImage(path("round trip zip.exr"), {}, PixelRole::Data).bounds, (Rect{0, 0, 5, 3}));
}

TEST_F(WindowsFiles, WhatTinyexrCannotWriteIsRefusedBeforeAnyFrame) {
    const std::string file = path("out.exr");
    for (const char* compression : {"pxr24", "b44", "b44a", "dwaa", "dwab"}) {
        try {
            checkWritable(file, SampleType::Float, ExrCompression{compression});
            // Reached only when checkWritable did not throw. ADD_FAILURE does not stop the test,
            // so the remaining compressions are still tried.
            ADD_FAILURE() << compression << " was accepted";
        } catch (const ImageIoError& e) {
            // The message must list the accepted names in exactly this wording and order.
            EXPECT_NE(std::string(e.what()).find("none, rle, zips, zip or piz"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(checkWritable(path("out.png"), SampleType::Automatic), ImageIoError);
    EXPECT_THROW(readImage(path("missing.exr"), {}, PixelRole::Data), ImageIoError);
}

// A two-part file as renderers write them: colour in one part, scanlines; passes in the other,
// tiled in 3 x 2 tiles with a partial column and row, as layers depth.Z and vector.X/Y.
void writeRenderLikeFile(const std::string& file, int width, int height) {
    // Makes each sample name its own origin in decimal digits: part 1, channel 2, x 6, y 4 gives
    // 1246. Width and height must not exceed 10, or the x and y digits run into each other. Values
    // stay below 2048, up to which half floats hold whole numbers exactly.
    auto value = [](int part, int channel, int x, int y) { return float(part * 1000 + channel * 100 + y * 10 + x); };
    // In alphabetical order, as EXR sorts its channel lists. The positions here and in passNames
    // are the channel numbers used by value() and by the test's slots.
    const char* beautyNames[] = {"A", "B", "G", "R"};
    const char* passNames[] = {"depth.Z", "vector.X", "vector.Y"};
    std::vector<std::vector<float>> beauty(4, std::vector<float>(size_t(width * height)));
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) beauty[size_t(c)][size_t(y * width + x)] = value(0, c, x, y);

    EXRHeader headers[2];
    EXRImage images[2];
    EXRChannelInfo channels[2][4];
    int pixelTypes[4] = {TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT};
    // The type in the file, whereas pixelTypes describes the buffers in memory. Only vector.X
    // differs, so tinyexr converts it to half while saving and the reader meets mixed types in one
    // part.
    int stored[4] = {TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_HALF, TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT};
    unsigned char* beautyPlanes[4];
    for (int p = 0; p < 2; ++p) {
        // Must precede the assignments below, since it resets the whole header.
        InitEXRHeader(&headers[p]);
        InitEXRImage(&images[p]);
        std::memset(channels[p], 0, sizeof channels[p]);
        // The headers borrow arrays on the stack, so they must not be handed to FreeEXRHeader,
        // which would free them.
        headers[p].channels = channels[p];
        headers[p].pixel_types = pixelTypes;
        headers[p].requested_pixel_types = p == 0 ? pixelTypes : stored;
        headers[p].compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
        // EXR windows include their last pixel: a width of 7 ends at x 6.
        headers[p].data_window = headers[p].display_window = EXRBox2i{0, 0, width - 1, height - 1};
        images[p].width = width;
        images[p].height = height;
    }
    // Parts of a multi-part file need distinct names; :part=beauty selects by this one.
    std::strcpy(headers[0].name, "beauty");
    std::strcpy(headers[1].name, "passes");
    headers[0].num_channels = images[0].num_channels = 4;
    for (int c = 0; c < 4; ++c) {
        std::strcpy(channels[0][c].name, beautyNames[c]);
        beautyPlanes[c] = reinterpret_cast<unsigned char*>(beauty[size_t(c)].data());
    }
    images[0].images = beautyPlanes;

    // Rounds up so that partial tiles count: 7 x 5 pixels give (7 + 2) / 3 = 3 columns and (5 + 1)
    // / 2 = 3 rows, 9 tiles in all.
    const int tw = 3, th = 2, tilesX = (width + tw - 1) / tw, tilesY = (height + th - 1) / th;
    headers[1].num_channels = images[1].num_channels = 3;
    headers[1].tiled = 1;
    headers[1].tile_size_x = tw;
    headers[1].tile_size_y = th;
    headers[1].tile_level_mode = TINYEXR_TILE_ONE_LEVEL;
    for (int c = 0; c < 3; ++c) std::strcpy(channels[1][c].name, passNames[c]);
    std::vector<EXRTile> tiles(size_t(tilesX * tilesY));
    // One buffer per tile and channel, found at t * 3 + c; channel 2 of tile 4 is entry 14. Each
    // has the size of a full tile, even at the edges.
    std::vector<std::vector<float>> tilePixels(tiles.size() * 3, std::vector<float>(size_t(tw * th)));
    std::vector<std::vector<unsigned char*>> tilePlanes(tiles.size());
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) {
            const size_t t = size_t(ty * tilesX + tx);
            EXRTile& tile = tiles[t];
            tile.offset_x = tx;
            tile.offset_y = ty;
            tile.level_x = tile.level_y = 0;
            // For a width of 7 the third column starts at x 6 and is min(3, 7 - 6) = 1 pixel wide.
            tile.width = std::min(tw, width - tx * tw);
            tile.height = std::min(th, height - ty * th);
            for (int c = 0; c < 3; ++c) {
                std::vector<float>& plane = tilePixels[t * 3 + size_t(c)];
                // Rows lie tw samples apart even in a narrower edge tile.
                for (int j = 0; j < tile.height; ++j)
                    for (int i = 0; i < tile.width; ++i) plane[size_t(j * tw + i)] = value(1, c, tx * tw + i, ty * th + j);
                tilePlanes[t].push_back(reinterpret_cast<unsigned char*>(plane.data()));
            }
            // Taken after the loop has added all three planes, as push_back may move the array.
            tile.images = tilePlanes[t].data();
        }
    images[1].tiles = tiles.data();
    images[1].num_tiles = int(tiles.size());

    const EXRHeader* headerList[2] = {&headers[0], &headers[1]};
    unsigned char* memory = nullptr;
    const char* err = nullptr;
    // Returns 0 on failure. On success tinyexr allocates the buffer with malloc and leaves it to
    // the caller, hence std::free below.
    const size_t size = SaveEXRMultipartImageToMemory(images, headerList, 2, &memory, &err);
    ASSERT_GT(size, 0u) << (err != nullptr ? err : "");
    std::ofstream(fs::path(file), std::ios::binary).write(reinterpret_cast<const char*>(memory), std::streamsize(size));
    std::free(memory);
}

TEST_F(WindowsFiles, PartsLayersAndTilesReadAsOnLinux) {
    const int width = 7, height = 5;
    const std::string file = path("render.exr");
    writeRenderLikeFile(file, width, height);
    // A failed ASSERT in the helper only returns from the helper, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    // File row y is OpenFX row height - 1 - y. Expected: {part, channel per slot (-1: none)}.
    struct Case {
        const char* suffix;
        int part;
        // Indexes into the part's channel list for red, green, blue and alpha. For
        // :channels=vector.Y,depth.Z the first slot is channel 2, so file pixel x 6, y 4 must read
        // 1246.
        int slots[4];
    };
    const Case cases[] = {
        {"", 0, {3, 2, 1, 0}},                   // colour by name from A, B, G, R
        {":part=beauty", 0, {3, 2, 1, 0}},
        {":layer=vector", 1, {1, 2, -1, -1}},    // X, Y into red and green
        {":part=1:layer=depth", 1, {0, 0, 0, -1}},  // one channel reads as grey
        {":channels=vector.Y,depth.Z", 1, {2, 0, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        const InputSource source = parseInputSource(file + c.suffix);
        const RgbaImage image = readImage(source.path, source.selection, PixelRole::Data);
        ASSERT_EQ(image.bounds, (Rect{0, 0, width, height}));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int s = 0; s < 4; ++s) {
                    const int ch = c.slots[s];
                    // A slot without a channel reads as 0 in colour and 1 in alpha.
                    const float expected = ch < 0 ? (s == 3 ? 1.0f : 0.0f) : float(c.part * 1000 + ch * 100 + y * 10 + x);
                    ASSERT_EQ(image.at(x, height - 1 - y)[s], expected) << "x " << x << " y " << y << " slot " << s;
                }
    }
    try {
        readImage(file, parseInputSource(file + ":layer=normal").selection, PixelRole::Data);
        ADD_FAILURE() << "an unknown layer was read";
    } catch (const ImageIoError& e) {
        // The error names what can be chosen, with the unprefixed channels of the first part
        // listed under its part name.
        EXPECT_NE(std::string(e.what()).find("layers: beauty, depth, vector"), std::string::npos) << e.what();
    }
}

TEST_F(WindowsFiles, PluginFoldersAreSeparatedBySemicolonsAndCommonFilesIsStandard) {
    const fs::path bundle = root_ / "C drive folder" / "Velmora.ofx.bundle" / "Contents" / "Win64";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Velmora.ofx") << "";
    PluginSearch search;
    // Both entries contain a drive colon, so a search splitting at colons would cut them apart.
    // The first does not exist and has to be passed over.
    search.searchPath = "Q:\\no such drive;" + path("C drive folder");
    EXPECT_EQ(fs::path(findPlugin(search)), root_ / "C drive folder" / "Velmora.ofx.bundle");

    SetEnvironmentVariableW(L"CommonProgramFiles", L"D:\\Common Files");
    EXPECT_EQ(standardPluginFolders(), std::vector<std::string>{"D:\\Common Files\\OFX\\Plugins"});
    SetEnvironmentVariableW(L"CommonProgramFiles", nullptr);
    EXPECT_EQ(architectureFolder(), "Win64");
}

// The bundle installed where hosts find it, no --plugin, every path the Windows way. It goes
// into the system's own Common Files for the test (a Wine prefix's, under Wine, which gives its
// programs that folder whatever the parent says) and is removed after.
TEST_F(WindowsFiles, RendersThroughTheBundleInCommonFiles) {
    const fs::path plugins = fs::path(standardPluginFolders().front());
    const fs::path installed = plugins / "Velmora.ofx.bundle";
    std::error_code ec;
    // An existing installation is left alone: copying over it would mix two bundles, and the
    // cleanup below would delete it.
    if (fs::exists(installed, ec)) GTEST_SKIP() << "a Velmora bundle is installed in " << plugins.string();
    fs::create_directories(plugins, ec);
    fs::copy(fs::path(VELMORA_BUNDLE_DIR), installed, fs::copy_options::recursive, ec);
    // One check covers both calls, because the copy fails too when the parent folder could not be
    // made.
    if (ec) GTEST_SKIP() << "cannot install into " << plugins.string() << ": " << ec.message();
    // A destructor does the cleanup so that it also runs when a failed ASSERT returns early or
    // something throws.
    struct Uninstall {
        fs::path bundle;
        ~Uninstall() {
            std::error_code ignored;
            fs::remove_all(bundle, ignored);
        }
    } uninstall{installed};

    const RgbaImage source = pattern({0, 0, 24, 16});
    RgbaImage still({0, 0, 24, 16}, {0, 0, 24, 16});
    // Zero in every channel but alpha: vectors that move nothing.
    for (size_t i = 0; i < still.pixels.size(); ++i) still.pixels[i] = i % 4 == 3 ? 1.0f : 0.0f;
    writeImage(path("source.exr"), source, SampleType::Float);
    writeImage(path("vectors.exr"), still, SampleType::Float);
    fs::create_directories(root_ / "out folder");
    // Replaces whatever the tester's environment holds with a folder that does not exist, so that
    // the search has to go on to Common Files.
    const std::vector<std::pair<std::wstring, std::wstring>> env = {{L"OFX_PLUGIN_PATH", L"Q:\\nowhere"}};
    const std::vector<std::string> inputs = {"--source", path("source.exr"), "--vectors", path("vectors.exr"),
                                             "--set", "channelMapping=Raw Vectors (Float)"};

    const Outcome version = run({"--version"}, env);
    EXPECT_EQ(version.exitCode, 0u) << version.err;
    // Tells the installed copy apart from another bundle the tool might have fallen back on.
    EXPECT_NE(version.err.find(installed.string()), std::string::npos) << version.err;

    std::vector<std::string> args = inputs;
    args.insert(args.end(), {"--output", path("out folder\\frame.exr"), "--set", "gpuMode=ON if supported"});
    const Outcome done = run(args, env);
    // ASSERT rather than EXPECT, since reading the output makes no sense if the run failed.
    ASSERT_EQ(done.exitCode, 0u) << done.err;
    const RgbaImage out = readImage(path("out folder\\frame.exr"), {}, PixelRole::Data);
    size_t differing = 0;
    for (size_t i = 0; i < source.pixels.size(); ++i) differing += bitsOf(out.pixels[i]) != bitsOf(source.pixels[i]);
    EXPECT_EQ(differing, 0u) << "still vectors give the source back";

    args = inputs;
    // Unlike "ON if supported" above, which has to succeed without CUDA, plain ON must fail, say
    // why and leave no output file.
    args.insert(args.end(), {"--output", path("on.exr"), "--set", "gpuMode=ON"});
    const Outcome on = run(args, env);
    EXPECT_NE(on.exitCode, 0u);
    EXPECT_NE(on.err.find("CUDA support is not included in this build."), std::string::npos) << on.err;
    EXPECT_FALSE(fs::exists(fs::path(path("on.exr"))));
}

} // namespace
} // namespace velmora::cli

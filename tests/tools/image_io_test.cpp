/*
 * Checks how image files are selected, read and written, using real files in a temporary folder.
 * Source text such as "r.exr:layer=vector" is parsed into a path and a selection, which readImage
 * then applies. Several tests put OpenImageIO itself on one side, so that a mistake made alike by
 * readImage and writeImage would still show. Files store their top row first while the images here
 * count rows upward, so expected rows are mirrored.
 */
#include "image_io.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace velmora::cli {
namespace {
namespace fs = std::filesystem;

class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the name has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/velmora-image-io-XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test writes to paths
        // built from an empty dir_.
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// One subimage of a test file; an empty name leaves the name attribute unset. In value(), channel
// 1 at x 2, y 1 gives 200 + 10 + 2 = 212, so a wrong channel, row or column shows up in the number
// itself.
struct Part {
    std::string name;
    std::vector<std::string> channels;
    // Value of channel c at file pixel (x, y): distinct per channel and pixel.
    static float value(int c, int x, int y) { return 100.0f * (c + 1) + 10.0f * y + x; }
};

// Writes 3 x 2 pixels per part, data window = display window.
void writeParts(const std::string& file, const std::vector<Part>& parts) {
    std::vector<OIIO::ImageSpec> specs;
    for (const Part& p : parts) {
        OIIO::ImageSpec spec(3, 2, static_cast<int>(p.channels.size()), OIIO::TypeDesc::FLOAT);
        spec.channelnames = p.channels;
        // The ImageSpec constructor may mark a channel as alpha by its position. The channel names
        // are replaced here, so that mark is cleared too.
        spec.alpha_channel = -1;
        if (!p.name.empty()) spec.attribute("name", p.name);
        specs.push_back(spec);
    }
    auto out = OIIO::ImageOutput::create(file);
    // ASSERT_ macros return only from this helper, which must therefore be void. The calling test
    // carries on and meets the incomplete file when it reads.
    ASSERT_TRUE(out);
    // A multi-part EXR holds all its headers ahead of the pixels, so every spec is handed over at
    // the first open. That call also starts part 0, which is why only later parts use
    // AppendSubimage.
    ASSERT_TRUE(out->open(file, static_cast<int>(specs.size()), specs.data())) << out->geterror();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) {
            ASSERT_TRUE(out->open(file, specs[i], OIIO::ImageOutput::AppendSubimage))
                << out->geterror();
        }
        const int n = specs[i].nchannels;
        std::vector<float> data(3 * 2 * n);
        // Samples are interleaved with the file's top row first. With four channels, channel 1 of
        // pixel (2, 1) lands at (1 * 3 + 2) * 4 + 1 = 21.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < n; ++c) data[(y * 3 + x) * n + c] = Part::value(c, x, y);
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, data.data())) << out->geterror();
    }
    ASSERT_TRUE(out->close());
}

TEST(InputSource, SplitsKnownOptionsOffTheEnd) {
    struct Case {
        const char* text;
        const char* path;
        const char* part;
        const char* layer;
        std::vector<std::string> channels;
    };
    // The frame pattern in r.%04d.exr comes back unexpanded, since parsing only separates the
    // options from the path.
    const Case cases[] = {
        {"beauty.exr", "beauty.exr", "", "", {}},
        {"r.exr:layer=vector", "r.exr", "", "vector", {}},
        {"r.%04d.exr:part=2:layer=ViewLayer.Depth", "r.%04d.exr", "2", "ViewLayer.Depth", {}},
        {"r.exr:channels=depth.Z", "r.exr", "", "", {"depth.Z"}},
        {"r.exr:channels=vec.u,vec.v", "r.exr", "", "", {"vec.u", "vec.v"}},
        {"take:2/r.exr", "take:2/r.exr", "", "", {}},       // a colon in the path stays
        {"r.exr:color=red", "r.exr:color=red", "", "", {}}, // an unknown key is part of the name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const InputSource s = parseInputSource(c.text);
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.selection.part, c.part);
        EXPECT_EQ(s.selection.layer, c.layer);
        EXPECT_EQ(s.selection.channels, c.channels);
    }
    EXPECT_EQ(parseInputSource("a.png:transfer=linear").selection.transfer, Transfer::Linear);
    // Refused in turn: an unknown transfer, a layer combined with channels, more than four
    // channels, an empty name within the list, an empty value, and options without a path.
    for (const char* bad :
         {"a.exr:transfer=log", "a.exr:layer=v:channels=R", "a.exr:channels=a,b,c,d,e",
          "a.exr:channels=R,,G", "a.exr:layer=", ":layer=v"})
        EXPECT_THROW(parseInputSource(bad), std::invalid_argument) << bad;
}

TEST_F(ImageFiles, PicksLayersAndChannelsOfMultiPartAndMultilayerFiles) {
    // A multi-part file and a single-part multilayer file, as renderers write them.
    writeParts(
        path("parts.exr"),
        {{"rgba", {"R", "G", "B", "A"}}, {"vector", {"vector.X", "vector.Y"}}, {"depth", {"Z"}}});
    // With a single unnamed part, the layers can be told apart only by the prefixes of the channel
    // names.
    writeParts(path("layers.exr"),
               {{"",
                 {"R", "G", "B", "ViewLayer.Vector.X", "ViewLayer.Vector.Y", "ViewLayer.Vector.Z",
                  "ViewLayer.Vector.W", "ViewLayer.Depth.Z"}}});
    struct Case {
        const char* file;
        // File channel index (or -1 for 0, -2 for 1) feeding R, G, B, A.
        int slots[4];
    };
    // Slot numbers count within the selected part, so layer=vector in parts.exr uses channels 0
    // and 1 of the second part. Missing colour slots become 0 after two channels, and a missing
    // alpha becomes 1. A layer matches by its last name component without regard to case, or by
    // its full prefix: layer=vector finds ViewLayer.Vector, file channels 3 to 6.
    const Case cases[] = {
        {"parts.exr", {0, 1, 2, 3}},
        {"parts.exr:layer=vector", {0, 1, -1, -2}},
        {"parts.exr:layer=VECTOR", {0, 1, -1, -2}},
        {"parts.exr:layer=depth", {0, 0, 0, -2}}, // one channel reads as grey
        {"parts.exr:part=2", {0, 0, 0, -2}},
        {"parts.exr:part=vector:channels=vector.Y", {1, 1, 1, -2}},
        {"parts.exr:channels=vector.Y,vector.X", {1, 0, -1, -2}},
        {"layers.exr", {0, 1, 2, -2}}, // prefixed layers do not leak into the default
        {"layers.exr:layer=vector", {3, 4, 5, 6}},
        {"layers.exr:layer=ViewLayer.Depth", {7, 7, 7, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const InputSource input = parseInputSource(path(c.file));
        const RgbaImage image = readImage(input.path, input.selection, PixelRole::Data);
        // This must be fatal, because the loops below index a 3 x 2 image and would run outside a
        // smaller one.
        ASSERT_EQ(image.bounds, (Rect{0, 0, 3, 2}));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int s = 0; s < 4; ++s) {
                    const int ch = c.slots[s];
                    // The file row is 1 - y because the height is 2 and the image counts rows from
                    // the bottom. Image pixel (2, 0) of channel 0 therefore expects value(0, 2, 1)
                    // = 112.
                    const float expected =
                        ch >= 0 ? Part::value(ch, x, 1 - y) : (ch == -2 ? 1.0f : 0.0f);
                    EXPECT_EQ(image.at(x, y)[s], expected)
                        << "pixel " << x << "," << y << " slot " << s;
                }
    }
}

TEST_F(ImageFiles, UnknownLayersAndChannelsNameWhatTheFileHolds) {
    writeParts(path("parts.exr"),
               {{"rgba", {"R", "G", "B", "A"}}, {"vector", {"vector.X", "vector.Y"}}});
    // Three prefixed layers and no plain R, G or B leave no default to read, so the error has to
    // list the layers to choose from.
    writeParts(path("nocolour.exr"), {{"", {"a.X", "a.Y", "b.X", "b.Y", "c.X"}}});
    struct Case {
        const char* file;
        const char* mentions;
    };
    const Case cases[] = {
        {"parts.exr:layer=motion", "layers: rgba, vector"},
        {"parts.exr:channels=vector.Z", "channels: R, G, B, A, vector.X, vector.Y"},
        {"parts.exr:part=5", "parts: 0 (rgba), 1 (vector)"},
        {"nocolour.exr", "layers: a, b, c"},
        {"missing.exr", "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const InputSource input = parseInputSource(path(c.file));
        try {
            readImage(input.path, input.selection, PixelRole::Colour);
            // Reached only if readImage returns. The failure is not fatal, so the remaining cases
            // still run; an exception of another type is not caught here and fails the test.
            ADD_FAILURE() << "read";
        } catch (const ImageIoError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

TEST_F(ImageFiles, DataWindowKeepsItsPlaceAgainstTheDisplayWindowBothWays) {
    // Display window 8 x 6; data window columns 2..4, file rows 3..4 (y down). Mirrored about
    // the display window, file row 3 is OpenFX row 2 and file row 4 is OpenFX row 1.
    RgbaImage image(Rect{2, 1, 5, 3}, Rect{0, 0, 8, 6});
    // Red stores the column and green the upward row, so a shifted or flipped picture changes the
    // values and not just the window.
    for (int y = 1; y < 3; ++y)
        for (int x = 2; x < 5; ++x) {
            float* p = image.at(x, y);
            p[0] = static_cast<float>(x);
            p[1] = static_cast<float>(y);
            p[2] = 0.25f;
            p[3] = 0.5f;
        }
    writeImage(path("window.exr"), image, SampleType::Float);

    auto in = OIIO::ImageInput::open(path("window.exr"));
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& spec = in->spec();
    EXPECT_EQ(spec.x, 2);
    // The first file row is the display height minus the exclusive top edge of the data window: 6
    // - 3 = 3.
    EXPECT_EQ(spec.y, 3);
    EXPECT_EQ(spec.width, 3);
    EXPECT_EQ(spec.height, 2);
    EXPECT_EQ(spec.full_width, 8);
    EXPECT_EQ(spec.full_height, 6);
    std::vector<float> rows(3 * 2 * 4);
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, rows.data()));
    EXPECT_EQ(rows[1], 2.0f) << "the file's top data row is the picture's upper row";
    // Index 3 * 4 + 1 skips one row of three RGBA pixels and picks green, the row number, of the
    // first pixel in the lower row.
    EXPECT_EQ(rows[3 * 4 + 1], 1.0f);

    // The round trip must be exact: no colour curve on float samples, and no padding of the data
    // window to the display window.
    const RgbaImage back = readImage(path("window.exr"), {}, PixelRole::Colour);
    EXPECT_EQ(back.bounds, image.bounds);
    EXPECT_EQ(back.displayWindow, image.displayWindow);
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST_F(ImageFiles, IntegerFilesCarryTheSrgbCurveAndDataPassesDoNot) {
    RgbaImage image(Rect{0, 0, 2, 1}, Rect{0, 0, 2, 1});
    const float linear[2][4] = {{0.5f, 0.0f, 1.0f, 1.0f}, {0.18f, 0.18f, 0.18f, 1.0f}};
    for (int x = 0; x < 2; ++x) std::copy_n(linear[x], 4, image.at(x, 0));
    writeImage(path("preview.png"), image, SampleType::Automatic);

    auto in = OIIO::ImageInput::open(path("preview.png"));
    ASSERT_TRUE(in);
    ASSERT_EQ(in->spec().format, OIIO::TypeDesc::UINT8);
    // The channel count comes from the file, so the test does not depend on whether the writer
    // stored alpha.
    std::vector<unsigned char> bytes(2 * in->spec().nchannels);
    ASSERT_TRUE(in->read_image(0, 0, 0, in->spec().nchannels, OIIO::TypeDesc::UINT8, bytes.data()));
    EXPECT_EQ(bytes[0], 188);                    // sRGB of linear 0.5
    EXPECT_EQ(bytes[in->spec().nchannels], 118); // linear 0.18 grey

    const RgbaImage colour = readImage(path("preview.png"), {}, PixelRole::Colour);
    const RgbaImage data = readImage(path("preview.png"), {}, PixelRole::Data);
    // Byte 188 decodes to about 0.5029, so the tolerance of 0.003 only just covers the rounding to
    // 8 bits.
    EXPECT_NEAR(colour.at(0, 0)[0], 0.5f, 0.003f);
    EXPECT_NEAR(data.at(0, 0)[0], 188.0f / 255.0f, 1e-6f);
    EXPECT_EQ(data.at(0, 0)[2], 1.0f);
    // A transfer named in the selection outranks the role. Under Data alone this pixel would read
    // as 118 / 255, about 0.46, instead of 0.18.
    EXPECT_NEAR(
        readImage(path("preview.png"), {"", "", {}, Transfer::Srgb}, PixelRole::Data).at(1, 0)[1],
        0.18f, 0.003f);
}

TEST_F(ImageFiles, FailedWriteLeavesNeitherTemporaryFileNorDamage) {
    RgbaImage image(Rect{0, 0, 2, 2}, Rect{0, 0, 2, 2});
    // A file cannot replace a directory of the same name, which forces the write to fail. The
    // entry inside shows whether the failed write harmed what was already there.
    fs::create_directory(path("taken.exr"));
    std::ofstream(path("taken.exr/keep")) << "x";
    EXPECT_THROW(writeImage(path("taken.exr"), image, SampleType::Float), ImageIoError);
    EXPECT_TRUE(fs::exists(path("taken.exr/keep")));
    // The iterator does not descend into taken.exr, so any other entry it meets is a leftover of
    // the failed write.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename(), "taken.exr") << "left behind: " << entry.path();

    // An unknown extension, float samples in a PNG and a folder that does not exist must all be
    // refused by the check alone, before any image is written.
    EXPECT_THROW(checkWritable(path("out.xyz"), SampleType::Automatic), ImageIoError);
    EXPECT_THROW(checkWritable(path("out.png"), SampleType::Float), ImageIoError);
    EXPECT_THROW(checkWritable(path("no/such/folder/out.exr"), SampleType::Automatic),
                 ImageIoError);
    EXPECT_NO_THROW(checkWritable(path("out.dpx"), SampleType::UInt10));
}

TEST_F(ImageFiles, ExrCompressionIsTheOneAskedForAndLosslessOnesKeepEveryBit) {
    // The odd size leaves incomplete blocks at the edges: zip packs 16 rows at a time, so 19 rows
    // make one full block and one of 3 rows.
    RgbaImage image(Rect{0, 0, 37, 19}, Rect{0, 0, 37, 19});
    // These values need more digits than a half float holds, so bit equality also proves that full
    // 32-bit samples were stored.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = std::sin(0.37f * static_cast<float>(i)) * 1000.0f + 1e-3f * i;
    struct Case {
        const char* name;
        bool lossless;
    };
    const Case cases[] = {{"none", true}, {"rle", true},    {"zips", true}, {"zip", true},
                          {"piz", true},  {"pxr24", false}, {"b44", false}, {"dwaa", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".exr");
        writeImage(file, image, SampleType::Float, parseExrCompression(c.name));
        auto in = OIIO::ImageInput::open(file);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->spec().get_string_attribute("compression"), c.name);
        // For the lossy methods only the recorded compression name is checked, since their pixels
        // may legitimately differ.
        if (c.lossless) {
            EXPECT_EQ(readImage(file, {}, PixelRole::Data).pixels, image.pixels);
        }
    }
    writeImage(path("default.exr"), image, SampleType::Float);
    auto written = OIIO::ImageInput::open(path("default.exr"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->spec().get_string_attribute("compression"), "zip");

    EXPECT_THROW(parseExrCompression("lzw"), std::invalid_argument);
    // Compression names are case-sensitive, unlike the layer names in a source.
    EXPECT_THROW(parseExrCompression("ZIP"), std::invalid_argument);
    // An explicit compression is refused for formats other than EXR and not silently ignored.
    EXPECT_THROW(checkWritable(path("out.png"), SampleType::Automatic, ExrCompression{"piz"}),
                 ImageIoError);
    EXPECT_NO_THROW(checkWritable(path("out.exr"), SampleType::Half, ExrCompression{"piz"}));
}

} // namespace
} // namespace velmora::cli

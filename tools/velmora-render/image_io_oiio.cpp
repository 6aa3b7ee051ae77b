// velmora-render's image files through OpenImageIO: EXR, PNG, TIFF, DPX and the rest it knows.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "image_files.h"
#include "image_io.h"

namespace velmora::cli {
namespace fs = std::filesystem;

namespace {

// Rects are half-open: x2 and y2 lie one past the last pixel, so a 1920 wide image at x 0 spans 0
// to 1920. Rows still count downward here.
Rect dataWindowOf(const OIIO::ImageSpec& spec) {
    return Rect{spec.x, spec.y, spec.x + spec.width, spec.y + spec.height};
}

// The full_ fields are OpenImageIO's display window, which may be larger or smaller than the
// stored pixels.
Rect displayWindowOf(const OIIO::ImageSpec& spec) {
    return Rect{spec.full_x, spec.full_y, spec.full_x + spec.full_width,
                spec.full_y + spec.full_height};
}

// Everything that is not half, float or double counts as integer, and so as sRGB-encoded when it
// is read as colour.
bool isIntegerFormat(const OIIO::TypeDesc& format) {
    return format.basetype != OIIO::TypeDesc::FLOAT && format.basetype != OIIO::TypeDesc::HALF &&
           format.basetype != OIIO::TypeDesc::DOUBLE;
}

// The transfer curve applies to colour, not coverage: premultiplied pixels are divided by alpha

std::string formatNameFor(const std::string& path) {
    // The format is picked from the name's extension; no file is opened or created by this.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        // Fetching the pending error clears it, so it cannot surface in a later, unrelated
        // message.
        OIIO::geterror();
        throw ImageIoError(path + ": no image format for this file name extension");
    }
    return out->format_name();
}

} // namespace

void setFileThreads(int threads) {
    const int n = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when the count is unknown, so at least one thread is
    // requested.
    OIIO::attribute("threads", std::max(n, 1));
    OIIO::attribute("exr_threads", std::max(n, 1));
}

// Reads one part as float RGBA with the bottom row first. All parts are described before any pixel
// is read, because the channel choice needs to see every layer; then only the chosen part's
// channels are fetched.
RgbaImage readImageOrThrow(const std::string& path, const ChannelSelection& selection, PixelRole role) {
    std::error_code ec;
    // Tested up front for a plain reason in the message, before the library tries to open the
    // path.
    if (!fs::exists(path, ec)) throw ImageIoError(path + ": no such file");
    if (fs::is_directory(path, ec)) throw ImageIoError(path + ": is a folder, not an image");
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        const std::string why = OIIO::geterror();
        failedIo(path, false, "read", why.empty() ? "unknown format" : why);
    }
    std::vector<OIIO::ImageSpec> specs;
    std::vector<PartLayout> parts;
    // Seeking past the last part returns false and ends the loop. The specs are copied because
    // in->spec() describes only the part currently sought.
    for (int i = 0; in->seek_subimage(i, 0); ++i) {
        const OIIO::ImageSpec& spec = in->spec();
        specs.push_back(spec);
        parts.push_back(PartLayout{spec.get_string_attribute("oiio:subimagename"), spec.channelnames,
                                   spec.alpha_channel});
    }
    // The failed seek that ended the loop may have left an error; fetching it keeps it out of
    // later messages.
    in->geterror();
    if (parts.empty()) throw ImageIoError(path + ": holds no image");

    Choice choice = chooseChannels(path, parts, selection);
    const OIIO::ImageSpec& spec = specs[choice.part];
    if (spec.deep) throw ImageIoError(path + ": deep images are not supported");
    if (spec.depth > 1) throw ImageIoError(path + ": volume images are not supported");
    if (spec.width <= 0 || spec.height <= 0) throw ImageIoError(path + ": empty image");

    // Only the span of channels in use: a renderer's multilayer file may hold dozens.
    int first = spec.nchannels, last = 0;
    // Finds the smallest range of neighbouring channels that covers the slots. Slots {5, 6, 7, -1}
    // give first 5 and last 8, so three channels are read.
    for (int ch : choice.slots)
        if (ch >= 0) {
            first = std::min(first, ch);
            last = std::max(last, ch + 1);
        }
    // With no slot in use, first stays at the channel count and last at 0.
    if (first >= last) throw ImageIoError(path + ": no channels to read");
    // Slots now count from the start of the range read: {5, 6, 7, -1} becomes {0, 1, 2, -1}.
    for (int& ch : choice.slots)
        if (ch >= 0) ch -= first;
    const int nch = last - first;
    const Rect display = displayWindowOf(spec);
    // With a display window ending at row 100, file rows 10 to 30 become image rows 70 to 90. The
    // display window is passed on in file coordinates, as writing needs its bottom edge to mirror
    // back.
    RgbaImage image(mirrorRows(dataWindowOf(spec), display.y2), display);
    bool decode = role == PixelRole::Colour && isIntegerFormat(spec.format);
    // An explicit transfer= overrides both role and format, so srgb also decodes float files and
    // data passes.
    if (selection.transfer != Transfer::Automatic) decode = selection.transfer == Transfer::Srgb;

    // File row `row` of the data window is the image's row height-1-row counted from the bottom,
    // so four channels in R, G, B, A order read straight into place, last row first.
    const std::size_t rowFloats = static_cast<std::size_t>(spec.width) * 4;
    // The slots are relative to the range by now, so any four neighbouring channels in order
    // qualify, not just the file's first four.
    if (nch == 4 && choice.slots == SlotMap{0, 1, 2, 3} && !decode) {
        const auto rowBytes = static_cast<OIIO::stride_t>(rowFloats * sizeof(float));
        // Points at the start of the image's last row, where file row 0 belongs; the negative row
        // stride then walks down to the start of the buffer.
        float* top = image.pixels.data() + (spec.height - 1) * rowFloats;
        if (!in->read_image(choice.part, 0, first, last, OIIO::TypeDesc::FLOAT, top,
                            OIIO::AutoStride, -rowBytes))
            failedIo(path, false, "read pixels", in->geterror());
        return image;
    }

    // Widening the width first makes the whole product size_t, so a large image does not overflow
    // int.
    std::vector<float> file(static_cast<std::size_t>(spec.width) * spec.height * nch);
    if (!in->read_image(choice.part, 0, first, last, OIIO::TypeDesc::FLOAT, file.data()))
        failedIo(path, false, "read pixels", in->geterror());
    for (int row = 0; row < spec.height; ++row) {
        float* dst = image.pixels.data() + (spec.height - 1 - row) * rowFloats;
        const float* src = file.data() + static_cast<std::size_t>(row) * spec.width * nch;
        for (int x = 0; x < spec.width; ++x, dst += 4, src += nch) {
            for (int s = 0; s < 4; ++s)
                dst[s] = choice.slots[s] >= 0 ? src[choice.slots[s]] : (s == 3 ? 1.0f : 0.0f);
            // Runs after all four slots are filled, since applyToColour divides by the alpha in
            // the fourth.
            if (decode) applyToColour(dst, srgbToLinear);
        }
    }
    return image;
}


void checkWritable(const std::string& path, SampleType type,
                   const std::optional<ExrCompression>& compression) {
    const std::string format = formatNameFor(path);
    // Resolves the type as writeImageOrThrow does, so a job accepted here does not fail later over
    // its sample type.
    checkType(path, format, resolveType(format, type));
    if (compression && format != "openexr")
        throw ImageIoError(path + ": --compression is for EXR files, this is " + format);
    checkFolderOf(path);
}

void writeImageOrThrow(const std::string& path, const RgbaImage& image, SampleType type,
                       const ExrCompression& compression) {
    if (image.bounds.empty()) throw ImageIoError(path + ": nothing to write");
    // Declared before the output so that it is destroyed after it: on an error the file is closed
    // first and then removed.
    TemporaryFile temporary{temporaryPathFor(path)};

    // Uses the target path, because the temporary name ends in .tmp and would not reveal the
    // format.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        OIIO::geterror();
        throw ImageIoError(path + ": no image format for this file name extension");
    }
    const std::string format = out->format_name();
    type = resolveType(format, type);
    checkType(path, format, type);

    OIIO::TypeDesc sampleType = OIIO::TypeDesc::FLOAT;
    switch (type) {
        case SampleType::UInt8: sampleType = OIIO::TypeDesc::UINT8; break;
        // Ten-bit samples travel as 16-bit ones; the BitsPerSample attribute set further down asks
        // for ten bits in the file.
        case SampleType::UInt10:
        case SampleType::UInt16: sampleType = OIIO::TypeDesc::UINT16; break;
        case SampleType::Half: sampleType = OIIO::TypeDesc::HALF; break;
        default: break;
    }
    // Integer files hold sRGB values and float files linear ones, matching what readImageOrThrow
    // assumes for colour.
    const bool encode = sampleType == OIIO::TypeDesc::UINT8 || sampleType == OIIO::TypeDesc::UINT16;

    // Formats without a display window get the display window itself, with the picture in place.
    const Rect display = image.displayWindow;
    const Rect data = mirrorRows(image.bounds, display.y2);
    const bool framed = out->supports("displaywindow");
    // Without display window support, picture parts outside the display window are cut off and
    // uncovered parts become transparent black.
    const Rect written = framed ? data : display;
    OIIO::ImageSpec spec(written.width(), written.height(), 4, sampleType);
    if (framed) {
        spec.x = written.x1;
        spec.y = written.y1;
        spec.full_x = display.x1;
        spec.full_y = display.y1;
        spec.full_width = display.width();
        spec.full_height = display.height();
    }
    spec.alpha_channel = 3;
    if (type == SampleType::UInt10) spec.attribute("oiio:BitsPerSample", 10);
    if (format == "openexr") spec.attribute("compression", compression.name);

    if (!out->open(temporary.path.string(), spec))
        failedIo(path, true, "write", out->geterror());
    bool wrote = false;
    // Also true for a format without display windows when the picture fills its display window
    // exactly, provided no curve is needed.
    if (written == data && !encode) {
        // The image holds every row of the file as it is, bottom row first: hand it over last
        // row first instead of copying it.
        const auto rowBytes = static_cast<OIIO::stride_t>(sizeof(float) * 4 * image.bounds.width());
        wrote = out->write_image(OIIO::TypeDesc::FLOAT,
                                 image.at(image.bounds.x1, image.bounds.y2 - 1), OIIO::AutoStride,
                                 -rowBytes);
    } else {
        std::vector<float> pixels(
            static_cast<std::size_t>(written.width()) * written.height() * 4, 0.0f);
        for (int fy = written.y1; fy < written.y2; ++fy) {
            // Inverse of the mirror used for reading: with a display bottom of 100, file row 10
            // comes from image row 89. Rows the picture does not cover keep their zeros.
            const int y = display.y2 - 1 - fy;
            if (y < image.bounds.y1 || y >= image.bounds.y2) continue;
            float* row =
                pixels.data() + static_cast<std::size_t>(fy - written.y1) * written.width() * 4;
            // Clips to the columns that the file and the picture share, so neither buffer is
            // accessed outside its range.
            for (int x = std::max(written.x1, image.bounds.x1);
                 x < std::min(written.x2, image.bounds.x2); ++x) {
                float* px = row + static_cast<std::size_t>(x - written.x1) * 4;
                std::copy_n(image.at(x, y), 4, px);
                // Encodes the copy, leaving the caller's image linear.
                if (encode) applyToColour(px, linearToSrgb);
            }
        }
        wrote = out->write_image(OIIO::TypeDesc::FLOAT, pixels.data());
    }
    // Closes even after a failed write, and checks the result because buffered data may only reach
    // the disk now.
    const bool closed = out->close();
    if (!wrote || !closed) failedIo(path, true, "write", out->geterror());
    // The writer is released before the file is moved.
    out.reset();
    std::error_code ec;
    // Replaces an existing target in one step, so readers see either the old file or the complete
    // new one.
    fs::rename(temporary.path, path, ec);
    if (ec) throw ImageIoError(path + ": cannot replace: " + ec.message());
    // Set only once the rename has succeeded; a throw before this point leaves the destructor to
    // delete the temporary file.
    temporary.kept = true;
}

} // namespace velmora::cli

#pragma once
// What velmora-render's image files share whichever library reads and writes them: the choice of
// channels, the row mirror, the sample types each format takes and the temporary file. Each
// library's own file (image_io_oiio.cpp, image_io_tinyexr.cpp) implements the last declarations.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "image_io.h"

namespace velmora::cli {

std::string lower(std::string s);
std::string join(const std::vector<std::string>& items, const char* separator = ", ");

// Files count rows downward from the top, OpenFX counts them upward. File row y becomes OpenFX
// row D - 1 - y, where D is the bottom edge of the file's display window: a mirror about that
// window, so the display window lands on rows [0, height) and a data window that differs from it
// (overscan, a crop) keeps its place beside it. Applying the mirror twice gives the file back.
inline Rect mirrorRows(const Rect& r, int displayBottom) {
    return Rect{r.x1, displayBottom - r.y2, r.x2, displayBottom - r.y1};
}

// A part (sub-image) of a file as the channel choice sees it.
struct PartLayout {
    std::string name;
    std::vector<std::string> channels;
    int alphaChannel = -1;
};

// Source channel per R, G, B, A slot; -1 leaves the slot at 0 (colour) or 1 (alpha).
using SlotMap = std::array<int, 4>;

struct Choice {
    int part = 0;
    SlotMap slots{-1, -1, -1, -1};
};

// The part and channels that `selection` names, or the file's colour; throws ImageIoError
// naming what the file holds instead.
Choice chooseChannels(const std::string& path, const std::vector<PartLayout>& parts,
                      const ChannelSelection& selection);

template <typename Curve>
void applyToColour(float* px, Curve curve) {
    const float a = px[3];
    const bool divide = a > 0.0f && a < 1.0f;
    for (int c = 0; c < 3; ++c) {
        const float v = divide ? px[c] / a : px[c];
        px[c] = divide ? curve(v) * a : curve(v);
    }
}

bool saysOutOfMemory(const std::string& why);

// A failed read or write for lack of memory says so, with the file; other reasons pass through.
[[noreturn]] void failedIo(const std::string& path, bool writing, const char* step, const std::string& why);

// The type a format gets when none is asked for; "openexr", "png", "tiff", "dpx", ...
SampleType resolveType(const std::string& format, SampleType type);
const char* typeName(SampleType type);
// Throws ImageIoError when `format` cannot hold `type`.
void checkType(const std::string& path, const std::string& format, SampleType type);

// Removes the temporary file on every way out unless the rename has made it the target.
struct TemporaryFile {
    std::filesystem::path path;
    bool kept = false;
    ~TemporaryFile() {
        if (!kept) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
};

// Throws ImageIoError when the folder `path` would be written into does not exist.
void checkFolderOf(const std::string& path);

// A name beside `path` for the file being written, unique to this process.
std::filesystem::path temporaryPathFor(const std::string& path);

// The library's own halves of readImage and writeImage.
RgbaImage readImageOrThrow(const std::string& path, const ChannelSelection& selection, PixelRole role);
void writeImageOrThrow(const std::string& path, const RgbaImage& image, SampleType type,
                       const ExrCompression& compression);

} // namespace velmora::cli

// velmora-render's image files through tinyexr, where OpenImageIO is not to be had (the Windows
// build): OpenEXR only, scanline and tiled, single- and multi-part, NONE, RLE, ZIPS, ZIP and PIZ.
// Files are read and written whole in memory, so paths go through std::filesystem and never
// through the C runtime's narrow file names.
#include <tinyexr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "image_files.h"
#include "image_io.h"

namespace velmora::cli {
namespace fs = std::filesystem;

namespace {

// compressionCode quotes this list in its error, so a compression added to or dropped from that
// function has to change here too.
const char* const kWrittenCompressions = "none, rle, zips, zip or piz";

// Takes over tinyexr's message: the text is copied before FreeEXRErrorMessage releases it, so err
// must not be used afterwards. When the call failed without setting a message, otherwise stands in
// for it.
std::string takeError(const char* err, const char* otherwise) {
    std::string why = err != nullptr ? err : otherwise;
    if (err != nullptr) FreeEXRErrorMessage(err);
    return why;
}

// The extension is lowered first, so shot.EXR counts as OpenEXR too.
bool isExrName(const std::string& path) { return lower(fs::path(path).extension().string()) == ".exr"; }

std::string formatNameFor(const std::string& path) {
    if (!isExrName(path)) throw ImageIoError(path + ": this build of velmora-render writes OpenEXR (.exr) files only");
    return "openexr";
}

// Names are matched exactly, in lower case, and anything else throws. checkWritable calls this
// just for that throw, while writeImageOrThrow uses the code.
int compressionCode(const std::string& path, const std::string& name) {
    if (name == "none") return TINYEXR_COMPRESSIONTYPE_NONE;
    if (name == "rle") return TINYEXR_COMPRESSIONTYPE_RLE;
    if (name == "zips") return TINYEXR_COMPRESSIONTYPE_ZIPS;
    if (name == "zip") return TINYEXR_COMPRESSIONTYPE_ZIP;
    if (name == "piz") return TINYEXR_COMPRESSIONTYPE_PIZ;
    throw ImageIoError(path + ": compression " + name + " is not available in this build; it writes " +
                       kWrittenCompressions);
}

std::vector<unsigned char> fileBytes(const std::string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in) failedIo(path, false, "read", "cannot open it");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. An empty file yields an empty vector, which then fails the version check in
    // readImageOrThrow.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) failedIo(path, false, "read", "read error");
    return bytes;
}

// The parts' headers, freed on every way out.
struct Headers {
    std::vector<EXRHeader*> parts;
    bool owned = false;  // by tinyexr's multi-part parser, which allocates the array as well
    ~Headers() {
        for (EXRHeader* h : parts) {
            // FreeEXRHeader releases what the header points to but not the EXRHeader itself, so an
            // owned one needs std::free as well, in this order.
            FreeEXRHeader(h);
            if (owned) std::free(h);
        }
    }
};

struct Images {
    std::vector<EXRImage> parts;
    ~Images() {
        for (EXRImage& image : parts) FreeEXRImage(&image);
    }
};

// Cuts at the last dot, so nested layers stay whole: "diffuse.left.R" gives "diffuse.left", and a
// plain "R" gives the empty name of the unnamed layer.
std::string prefixOfChannel(const std::string& channel) {
    const auto dot = channel.rfind('.');
    return dot == std::string::npos ? std::string() : channel.substr(0, dot);
}

// Ranks by what follows the last dot, ignoring case: "diffuse.Red" gives 0 and "A" gives 3. Names
// such as "Z" get 4, which puts them behind their layer's colour and alpha.
int rgbaRank(const std::string& channel) {
    const auto dot = channel.rfind('.');
    const std::string s = lower(dot == std::string::npos ? channel : channel.substr(dot + 1));
    if (s == "r" || s == "red") return 0;
    if (s == "g" || s == "green") return 1;
    if (s == "b" || s == "blue") return 2;
    if (s == "a" || s == "alpha") return 3;
    return 4;
}

// Files list channels in name order (A, B, G, R); the channel choice, as with OpenImageIO, sees
// each layer's R, G, B, A first and in that order, layers in the order the file first names them.
std::vector<int> channelOrder(const EXRHeader& header) {
    // Layers in order of first appearance; a layer's position here is the first half of the sort
    // key below.
    std::vector<std::string> layers;
    for (int c = 0; c < header.num_channels; ++c) {
        const std::string layer = prefixOfChannel(header.channels[c].name);
        if (std::find(layers.begin(), layers.end(), layer) == layers.end()) layers.push_back(layer);
    }
    std::vector<int> order(size_t(header.num_channels));
    for (int c = 0; c < header.num_channels; ++c) order[size_t(c)] = c;
    auto key = [&](int c) {
        const std::string name = header.channels[c].name;
        const auto layer = std::find(layers.begin(), layers.end(), prefixOfChannel(name)) - layers.begin();
        return std::make_pair(int(layer), rgbaRank(name));
    };
    // The sort must be stable so that channels of equal rank, such as several unknown names in one
    // layer, keep the file's order. For a file listing A, B, G, R, Z the ranks are 3, 2, 1, 0, 4
    // and the result is 3, 2, 1, 0, 4: the entry at each sorted position is the file's channel
    // index.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    return order;
}

// Lists the channels in sorted order, so indices into this layout, alphaChannel included, are
// positions in order and not file channel indices. The first channel named exactly "A", or "alpha"
// in any case, becomes the alpha; a layer's "diffuse.A" does not.
PartLayout layoutOf(const EXRHeader& header, const std::vector<int>& order) {
    PartLayout part;
    part.name = header.name;
    for (size_t i = 0; i < order.size(); ++i) {
        const std::string name = header.channels[order[i]].name;
        part.channels.push_back(name);
        if (part.alphaChannel < 0 && (name == "A" || lower(name) == "alpha")) part.alphaChannel = int(i);
    }
    return part;
}

// Sample (x, y) of the data window, counted from its top left, of file channel c as a float.
struct PlaneReader {
    const EXRHeader& header;
    const EXRImage& image;

    float sample(const unsigned char* plane, int c, size_t index) const {
        // Reading the rest as float relies on readImageOrThrow having asked for half channels as
        // float before loading; without that request the planes would hold 16-bit samples.
        // Unsigned integers are converted by value, not scaled to 0..1.
        if (header.pixel_types[c] == TINYEXR_PIXELTYPE_UINT)
            return float(reinterpret_cast<const unsigned int*>(plane)[index]);
        return reinterpret_cast<const float*>(plane)[index];
    }

    // Every channel's samples, file row y of the data window in rows[y], c-th slot of each pixel.
    void unpack(const std::vector<int>& channels, std::vector<float>& out) const {
        // The output is interleaved: slot k of pixel i lands at i * n + k. With two channels on a
        // 4-pixel-wide image, slot 1 of pixel (2, 1) is pixel 6 and so float 13. The entries of
        // channels are file channel indices, not sorted positions.
        const size_t n = channels.size();
        const size_t width = size_t(image.width);
        out.assign(width * size_t(image.height) * n, 0.0f);
        if (!header.tiled) {
            for (size_t k = 0; k < n; ++k) {
                const unsigned char* plane = image.images[channels[k]];
                for (size_t i = 0; i < width * size_t(image.height); ++i) out[i * n + k] = sample(plane, channels[k], i);
            }
            return;
        }
        for (int t = 0; t < image.num_tiles; ++t) {
            const EXRTile& tile = image.tiles[t];
            // Tile offsets count tiles, not pixels: offset_x 2 with 64-pixel tiles starts at
            // column 128.
            const int x0 = tile.offset_x * header.tile_size_x, y0 = tile.offset_y * header.tile_size_y;
            for (int j = 0; j < tile.height; ++j) {
                for (int i = 0; i < tile.width; ++i) {
                    const int x = x0 + i, y = y0 + j;
                    // Keeps a tile that reaches past the right or bottom edge from writing outside
                    // out.
                    if (x >= image.width || y >= image.height) continue;
                    // Rows inside a tile's buffer are a full tile_size_x apart even when an edge
                    // tile is narrower, so tile.width must not serve as the stride.
                    const size_t from = size_t(j) * size_t(header.tile_size_x) + size_t(i);
                    float* px = out.data() + (size_t(y) * width + size_t(x)) * n;
                    for (size_t k = 0; k < n; ++k) px[k] = sample(tile.images[channels[k]], channels[k], from);
                }
            }
        }
    }
};

} // namespace

void setFileThreads(int) {}  // tinyexr decodes on as many threads as the machine has

RgbaImage readImageOrThrow(const std::string& path, const ChannelSelection& selection, PixelRole role) {
    // With an error_code these queries report trouble through their result instead of throwing, so
    // a path that cannot be examined ends up as "no such file".
    std::error_code ec;
    if (!fs::exists(fs::path(path), ec)) throw ImageIoError(path + ": no such file");
    if (fs::is_directory(fs::path(path), ec)) throw ImageIoError(path + ": is a folder, not an image");
    const std::vector<unsigned char> bytes = fileBytes(path);

    EXRVersion version{};
    if (ParseEXRVersionFromMemory(&version, bytes.data(), bytes.size()) != TINYEXR_SUCCESS)
        failedIo(path, false, "read", "not an OpenEXR file; this build of velmora-render reads OpenEXR only");
    if (version.non_image) throw ImageIoError(path + ": deep images are not supported");

    Headers headers;
    const char* err = nullptr;
    if (version.multipart) {
        EXRHeader** parts = nullptr;
        int count = 0;
        if (ParseEXRMultipartHeaderFromMemory(&parts, &count, &version, bytes.data(), bytes.size(), &err) !=
            TINYEXR_SUCCESS)
            failedIo(path, false, "read", takeError(err, "unreadable header"));
        headers.owned = true;
        // From here ~Headers frees each header, which leaves just the pointer array itself to
        // release.
        headers.parts.assign(parts, parts + count);
        std::free(parts);
    } else {
        // Allocated with calloc because ~Headers releases it with std::free. It joins headers
        // before parsing, so a header that fails to parse is released as well.
        auto* header = static_cast<EXRHeader*>(std::calloc(1, sizeof(EXRHeader)));
        if (header == nullptr) throw std::bad_alloc();
        InitEXRHeader(header);
        headers.owned = true;
        headers.parts.push_back(header);
        if (ParseEXRHeaderFromMemory(header, &version, bytes.data(), bytes.size(), &err) != TINYEXR_SUCCESS)
            failedIo(path, false, "read", takeError(err, "unreadable header"));
    }
    if (headers.parts.empty()) throw ImageIoError(path + ": holds no image");

    // orders and parts run parallel to headers.parts, so choice.part indexes all three.
    std::vector<std::vector<int>> orders;
    std::vector<PartLayout> parts;
    for (const EXRHeader* h : headers.parts) {
        orders.push_back(channelOrder(*h));
        parts.push_back(layoutOf(*h, orders.back()));
    }
    Choice choice = chooseChannels(path, parts, selection);
    EXRHeader& header = *headers.parts[size_t(choice.part)];
    // OpenEXR windows include their last pixel, while Rect ends one past it: max_x 1919 becomes x2
    // 1920.
    const Rect data{header.data_window.min_x, header.data_window.min_y, header.data_window.max_x + 1,
                    header.data_window.max_y + 1};
    const Rect display{header.display_window.min_x, header.display_window.min_y,
                       header.display_window.max_x + 1, header.display_window.max_y + 1};
    if (data.empty()) throw ImageIoError(path + ": empty image");

    // Stays true when every channel of the chosen part is an unsigned integer; the transfer
    // decision further down depends on it.
    bool integer = true;
    for (int c = 0; c < header.num_channels; ++c) {
        // The request has to be made before loading, since it decides the sample type the planes
        // are decoded to.
        if (header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF) header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
        integer = integer && header.pixel_types[c] == TINYEXR_PIXELTYPE_UINT;
    }
    Images images;
    images.parts.resize(headers.parts.size());
    // Initialised before loading so that ~Images has valid empty images to free if the load fails
    // partway.
    for (EXRImage& image : images.parts) InitEXRImage(&image);
    int loaded;
    if (version.multipart) {
        // The multi-part loader decodes every part, so it needs all headers in file order, and the
        // half-to-float request goes to each part rather than the chosen one alone.
        std::vector<const EXRHeader*> all(headers.parts.begin(), headers.parts.end());
        for (size_t p = 0; p < all.size(); ++p)
            for (int c = 0; c < all[p]->num_channels; ++c)
                if (all[p]->pixel_types[c] == TINYEXR_PIXELTYPE_HALF)
                    all[p]->requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
        loaded = LoadEXRMultipartImageFromMemory(images.parts.data(), all.data(), unsigned(all.size()), bytes.data(),
                                                 bytes.size(), &err);
    } else {
        loaded = LoadEXRImageFromMemory(&images.parts[0], &header, bytes.data(), bytes.size(), &err);
    }
    if (loaded != TINYEXR_SUCCESS) failedIo(path, false, "read pixels", takeError(err, "unreadable pixels"));
    const EXRImage& image = images.parts[size_t(choice.part)];
    // The copy loop below steps by the data window's size through a buffer sized from the image,
    // so the two must agree.
    if (image.width != data.width() || image.height != data.height())
        throw ImageIoError(path + ": pixels do not fill the data window");

    // Only the channels in use, in slot order.
    std::vector<int> channels;
    // Slots arrive as positions in the sorted channel order and leave as positions in channels. A
    // channel used by several slots is unpacked once: slots 0, 0, 0, -1 on a one-channel part give
    // channels {0} and keep their values. Negative slots stay negative and get a default later.
    SlotMap slots = choice.slots;
    for (int& s : slots) {
        if (s < 0) continue;
        const int fileChannel = orders[size_t(choice.part)][size_t(s)];
        auto it = std::find(channels.begin(), channels.end(), fileChannel);
        if (it == channels.end()) it = channels.insert(channels.end(), fileChannel);
        s = int(it - channels.begin());
    }
    if (channels.empty()) throw ImageIoError(path + ": no channels to read");
    std::vector<float> file;
    PlaneReader{header, image}.unpack(channels, file);

    // Colour from an all-integer part is taken as sRGB-encoded and turned linear; float and half
    // colour is left as it is. An explicit transfer overrides this for either role.
    bool decode = role == PixelRole::Colour && integer;
    if (selection.transfer != Transfer::Automatic) decode = selection.transfer == Transfer::Srgb;
    RgbaImage out(mirrorRows(data, display.y2), display);
    const size_t nch = channels.size();
    const size_t rowFloats = size_t(data.width()) * 4;
    for (int row = 0; row < data.height(); ++row) {
        // File rows run from the top down and out's rows from the bottom up, so of 1080 rows file
        // row 0 goes to row 1079.
        float* dst = out.pixels.data() + size_t(data.height() - 1 - row) * rowFloats;
        const float* src = file.data() + size_t(row) * size_t(data.width()) * nch;
        for (int x = 0; x < data.width(); ++x, dst += 4, src += nch) {
            // A slot without a channel becomes 0 for colour and 1, opaque, for alpha.
            for (int s = 0; s < 4; ++s) dst[s] = slots[s] >= 0 ? src[slots[s]] : (s == 3 ? 1.0f : 0.0f);
            if (decode) applyToColour(dst, srgbToLinear);
        }
    }
    return out;
}

// runRender calls this before it reads any frame, so a bad extension, sample type or compression
// ends the run before time goes into rendering.
void checkWritable(const std::string& path, SampleType type, const std::optional<ExrCompression>& compression) {
    const std::string format = formatNameFor(path);
    checkType(path, format, resolveType(format, type));
    if (compression) compressionCode(path, compression->name);
    checkFolderOf(path);
}

// tinyexr writes the data window as the display window, so the file holds the display window
// with the picture in place, as formats without a data window of their own do.
void writeImageOrThrow(const std::string& path, const RgbaImage& image, SampleType type,
                       const ExrCompression& compression) {
    if (image.bounds.empty()) throw ImageIoError(path + ": nothing to write");
    // The file is written under a temporary name and renamed at the end, so a failed encode or
    // write leaves an existing file at path as it was.
    TemporaryFile temporary{temporaryPathFor(path)};
    const std::string format = formatNameFor(path);
    type = resolveType(format, type);
    checkType(path, format, type);
    const int code = compressionCode(path, compression.name);

    const Rect display = image.displayWindow;
    const int width = display.width(), height = display.height();
    // Planes in the file's channel order, A, B, G, R; rows from the top of the display window.
    static const char* const kNames[4] = {"A", "B", "G", "R"};
    // The float within an RGBA pixel that feeds each plane: plane 0, "A", takes float 3, and plane
    // 3, "R", takes float 0. Must stay in step with kNames.
    static const int kSlots[4] = {3, 2, 1, 0};
    // Zero-filled, so display pixels outside image.bounds are written as transparent black.
    std::vector<std::vector<float>> planes(4, std::vector<float>(size_t(width) * size_t(height), 0.0f));
    for (int fy = 0; fy < height; ++fy) {
        // Turns a file row into the image's bottom-up row: with a display window from 0 to 1080,
        // fy 0 reads y 1079 and fy 1079 reads y 0.
        const int y = display.y2 - 1 - (display.y1 + fy);
        if (y < image.bounds.y1 || y >= image.bounds.y2) continue;
        // Columns are limited to the overlap of both windows; pixels outside the display window
        // are not written.
        for (int x = std::max(display.x1, image.bounds.x1); x < std::min(display.x2, image.bounds.x2); ++x) {
            const float* px = const_cast<RgbaImage&>(image).at(x, y);
            for (int c = 0; c < 4; ++c) planes[size_t(c)][size_t(fy) * size_t(width) + size_t(x - display.x1)] = px[kSlots[c]];
        }
    }

    // The header and image below point at this function's own arrays and planes, so FreeEXRHeader
    // and FreeEXRImage must not be called on them.
    EXRHeader header;
    InitEXRHeader(&header);
    EXRChannelInfo channels[4];
    int pixelTypes[4], storedTypes[4];
    unsigned char* pointers[4];
    for (int c = 0; c < 4; ++c) {
        std::memset(&channels[c], 0, sizeof channels[c]);
        std::strcpy(channels[c].name, kNames[c]);
        pixelTypes[c] = TINYEXR_PIXELTYPE_FLOAT;
        // pixel_types describes the planes in memory, requested_pixel_types what goes into the
        // file; when they differ tinyexr converts float to half while encoding.
        storedTypes[c] = type == SampleType::Half ? TINYEXR_PIXELTYPE_HALF : TINYEXR_PIXELTYPE_FLOAT;
        pointers[c] = reinterpret_cast<unsigned char*>(planes[size_t(c)].data());
    }
    header.num_channels = 4;
    header.channels = channels;
    header.pixel_types = pixelTypes;
    header.requested_pixel_types = storedTypes;
    header.compression_type = code;
    EXRImage exr;
    InitEXRImage(&exr);
    exr.images = pointers;
    exr.num_channels = 4;
    exr.width = width;
    exr.height = height;

    unsigned char* memory = nullptr;
    const char* err = nullptr;
    // A size of 0 means failure. On success tinyexr has allocated memory with malloc, hence
    // std::free as the deleter.
    const size_t size = SaveEXRImageToMemory(&exr, &header, &memory, &err);
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(memory, &std::free);
    if (size == 0) failedIo(path, true, "write", takeError(err, "cannot encode it"));
    {
        std::ofstream out(temporary.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(memory), std::streamsize(size));
        // Closing before the check flushes the stream, so an error that shows up only then, such
        // as a full disk, is still caught before the rename.
        out.close();
        if (!out) failedIo(path, true, "write", "cannot write " + temporary.path.string());
    }
    std::error_code ec;
    fs::rename(temporary.path, fs::path(path), ec);
    if (ec) throw ImageIoError(path + ": cannot replace: " + ec.message());
    temporary.kept = true;
}

} // namespace velmora::cli

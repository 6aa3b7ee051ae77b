#include "image_io.h"

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

namespace velmora::cli {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string join(const std::vector<std::string>& items, const char* separator = ", ") {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// Files count rows downward from the top, OpenFX counts them upward. File row y becomes OpenFX
// row D - 1 - y, where D is the bottom edge of the file's display window: a mirror about that
// window, so the display window lands on rows [0, height) and a data window that differs from it
// (overscan, a crop) keeps its place beside it. Applying the mirror twice gives the file back.
Rect mirrorRows(const Rect& r, int displayBottom) {
    return Rect{r.x1, displayBottom - r.y2, r.x2, displayBottom - r.y1};
}

Rect dataWindowOf(const OIIO::ImageSpec& spec) {
    return Rect{spec.x, spec.y, spec.x + spec.width, spec.y + spec.height};
}

Rect displayWindowOf(const OIIO::ImageSpec& spec) {
    return Rect{spec.full_x, spec.full_y, spec.full_x + spec.full_width,
                spec.full_y + spec.full_height};
}

struct Part {
    std::string name;
    OIIO::ImageSpec spec;
};

std::string prefixOf(const std::string& channel) {
    const auto dot = channel.rfind('.');
    return dot == std::string::npos ? std::string() : channel.substr(0, dot);
}

std::string suffixOf(const std::string& channel) {
    const auto dot = channel.rfind('.');
    return dot == std::string::npos ? channel : channel.substr(dot + 1);
}

// The layer a channel belongs to when one asks by layer name: its prefix, or else its part's name.
std::string layerOf(const Part& part, const std::string& channel) {
    std::string prefix = prefixOf(channel);
    return prefix.empty() ? part.name : prefix;
}

std::vector<std::string> layerNames(const std::vector<Part>& parts) {
    std::vector<std::string> names;
    for (const Part& part : parts)
        for (const std::string& channel : part.spec.channelnames) {
            std::string layer = layerOf(part, channel);
            if (!layer.empty() && std::find(names.begin(), names.end(), layer) == names.end())
                names.push_back(layer);
        }
    return names;
}

// Source channel per R, G, B, A slot; -1 leaves the slot at 0 (colour) or 1 (alpha).
using SlotMap = std::array<int, 4>;

int colourSlot(const std::string& suffix) {
    const std::string s = lower(suffix);
    if (s == "r" || s == "red") return 0;
    if (s == "g" || s == "green") return 1;
    if (s == "b" || s == "blue") return 2;
    if (s == "a" || s == "alpha") return 3;
    return -1;
}

int vectorSlot(const std::string& suffix) {
    const std::string s = lower(suffix);
    if (s == "x" || s == "u") return 0;
    if (s == "y" || s == "v") return 1;
    if (s == "z") return 2;
    if (s == "w") return 3;
    return -1;
}

// One colour channel becomes grey, so a depth pass reads the same in any channel or as luminance.
SlotMap greyIfSingle(SlotMap slots) {
    int colour = -1;
    int count = 0;
    for (int s = 0; s < 3; ++s)
        if (slots[s] >= 0) {
            colour = slots[s];
            ++count;
        }
    if (count == 1) slots[0] = slots[1] = slots[2] = colour;
    return slots;
}

SlotMap positionalSlots(const std::vector<int>& channels, int alphaChannel) {
    SlotMap slots{-1, -1, -1, -1};
    int next = 0;
    for (int c : channels) {
        if (c == alphaChannel && channels.size() > 1)
            slots[3] = c;
        else if (next < 4)
            slots[next++] = c;
    }
    return greyIfSingle(slots);
}

// Channels named R, G, B, A go to their slots first; X, Y, Z, W (or U, V) fill what is left,
// so "R,G,B,A,Z" keeps blue in blue while a vector layer's X and Y land in red and green.
SlotMap namedSlots(const Part& part, const std::vector<int>& channels, bool allowVectorNames) {
    SlotMap slots{-1, -1, -1, -1};
    for (int c : channels) {
        int s = colourSlot(suffixOf(part.spec.channelnames[c]));
        if (c == part.spec.alpha_channel) s = 3;
        if (s >= 0 && slots[s] < 0) slots[s] = c;
    }
    if (allowVectorNames)
        for (int c : channels) {
            if (std::find(slots.begin(), slots.end(), c) != slots.end()) continue;
            const int s = vectorSlot(suffixOf(part.spec.channelnames[c]));
            if (s >= 0 && slots[s] < 0) slots[s] = c;
        }
    return greyIfSingle(slots);
}

bool hasColour(const SlotMap& slots) {
    return slots[0] >= 0 || slots[1] >= 0 || slots[2] >= 0;
}

struct Choice {
    int part = 0;
    SlotMap slots{-1, -1, -1, -1};
};

std::vector<int> partIndices(const std::string& path, const std::vector<Part>& parts,
                             const std::string& part) {
    std::vector<int> all;
    if (part.empty()) {
        for (int i = 0; i < static_cast<int>(parts.size()); ++i) all.push_back(i);
        return all;
    }
    if (std::all_of(part.begin(), part.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        const long index = part.size() > 6 ? -1 : std::stol(part);
        if (index >= 0 && index < static_cast<long>(parts.size())) return {static_cast<int>(index)};
    }
    for (int i = 0; i < static_cast<int>(parts.size()); ++i)
        if (parts[i].name == part) return {i};
    std::vector<std::string> names;
    for (int i = 0; i < static_cast<int>(parts.size()); ++i)
        names.push_back(std::to_string(i) +
                        (parts[i].name.empty() ? "" : " (" + parts[i].name + ")"));
    throw ImageIoError(path + ": no part " + part + "; parts: " + join(names));
}

Choice chooseByLayer(const std::string& path, const std::vector<Part>& parts,
                     const std::vector<int>& candidates, const std::string& layer) {
    // Exact name, then any case, then a trailing component ("vector" finds "ViewLayer.Vector").
    const std::string wanted = lower(layer);
    for (int pass = 0; pass < 3; ++pass) {
        std::set<std::pair<int, std::string>> matches;
        for (int p : candidates)
            for (const std::string& channel : parts[p].spec.channelnames) {
                const std::string name = layerOf(parts[p], channel);
                const std::string l = lower(name);
                const bool match = pass == 0   ? name == layer
                                   : pass == 1 ? l == wanted
                                               : l.size() > wanted.size() &&
                                                     l.compare(l.size() - wanted.size(),
                                                               wanted.size(), wanted) == 0 &&
                                                     l[l.size() - wanted.size() - 1] == '.';
                if (match) matches.emplace(p, name);
            }
        if (matches.empty()) continue;
        if (matches.size() > 1) {
            std::vector<std::string> names;
            for (const auto& [p, name] : matches)
                names.push_back(name + " in part " + std::to_string(p));
            throw ImageIoError(path + ": layer " + layer + " is ambiguous: " + join(names) +
                               "; name it in full or add :part=");
        }
        const auto& [p, name] = *matches.begin();
        std::vector<int> channels;
        for (int c = 0; c < parts[p].spec.nchannels; ++c)
            if (layerOf(parts[p], parts[p].spec.channelnames[c]) == name) channels.push_back(c);
        Choice choice{p, namedSlots(parts[p], channels, true)};
        if (!hasColour(choice.slots)) {
            if (channels.size() > 4)
                throw ImageIoError(path + ": layer " + name +
                                   " has more than four channels; pick them with :channels=");
            choice.slots = positionalSlots(channels, parts[p].spec.alpha_channel);
        }
        return choice;
    }
    const std::vector<std::string> layers = layerNames(parts);
    if (layers.empty())
        throw ImageIoError(path + ": no layer " + layer +
                           "; the file has no named layers, only the channels " +
                           join(parts[candidates.front()].spec.channelnames));
    throw ImageIoError(path + ": no layer " + layer + "; layers: " + join(layers));
}

Choice chooseByChannels(const std::string& path, const std::vector<Part>& parts,
                        const std::vector<int>& candidates, const std::vector<std::string>& names) {
    for (int p : candidates) {
        const auto& all = parts[p].spec.channelnames;
        std::vector<int> channels;
        for (const std::string& name : names) {
            const auto it = std::find(all.begin(), all.end(), name);
            if (it == all.end()) break;
            channels.push_back(static_cast<int>(it - all.begin()));
        }
        if (channels.size() != names.size()) continue;
        Choice choice{p, {-1, -1, -1, -1}};
        for (std::size_t i = 0; i < channels.size(); ++i) choice.slots[i] = channels[i];
        choice.slots = greyIfSingle(choice.slots);
        return choice;
    }
    std::vector<std::string> available;
    for (int p : candidates)
        for (const std::string& c : parts[p].spec.channelnames)
            if (std::find(available.begin(), available.end(), c) == available.end())
                available.push_back(c);
    throw ImageIoError(path + ": no part holds all of the channels " + join(names, ",") +
                       "; channels: " + join(available));
}

Choice chooseDefault(const std::string& path, const std::vector<Part>& parts, int p) {
    const OIIO::ImageSpec& spec = parts[p].spec;
    std::vector<int> plain;
    for (int c = 0; c < spec.nchannels; ++c)
        if (prefixOf(spec.channelnames[c]).empty()) plain.push_back(c);
    Choice choice{p, namedSlots(parts[p], plain, false)};
    if (hasColour(choice.slots)) return choice;
    if (spec.nchannels <= 4) {
        std::vector<int> all(spec.nchannels);
        for (int c = 0; c < spec.nchannels; ++c) all[c] = c;
        choice.slots = positionalSlots(all, spec.alpha_channel);
        return choice;
    }
    throw ImageIoError(path +
                       ": no R, G, B channels; choose a layer with :layer=NAME or channels with "
                       ":channels=A,B; layers: " +
                       join(layerNames(parts)));
}

bool isIntegerFormat(const OIIO::TypeDesc& format) {
    return format.basetype != OIIO::TypeDesc::FLOAT && format.basetype != OIIO::TypeDesc::HALF &&
           format.basetype != OIIO::TypeDesc::DOUBLE;
}

// The transfer curve applies to colour, not coverage: premultiplied pixels are divided by alpha
// first so that edges keep their colour.
template <typename Curve>
void applyToColour(float* px, Curve curve) {
    const float a = px[3];
    const bool divide = a > 0.0f && a < 1.0f;
    for (int c = 0; c < 3; ++c) {
        const float v = divide ? px[c] / a : px[c];
        px[c] = divide ? curve(v) * a : curve(v);
    }
}

// The image library reports memory running out in its own words, or as the exception's name.
bool saysOutOfMemory(const std::string& why) {
    for (const char* words : {"bad_alloc", "out of memory", "Out of memory", "allocate memory"}) {
        if (why.find(words) != std::string::npos) return true;
    }
    return false;
}

// A failed read or write for lack of memory says so, with the file; other reasons pass through.
[[noreturn]] void failedIo(const std::string& path, bool writing, const char* step, const std::string& why) {
    if (saysOutOfMemory(why)) throw ImageIoError(path + (writing ? ": not enough memory to write it" : ": not enough memory to read it"));
    throw ImageIoError(path + ": cannot " + step + ": " + why);
}

std::string formatNameFor(const std::string& path) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        OIIO::geterror();
        throw ImageIoError(path + ": no image format for this file name extension");
    }
    return out->format_name();
}

SampleType resolveType(const std::string& format, SampleType type) {
    if (type != SampleType::Automatic) return type;
    if (format == "openexr") return SampleType::Float;
    if (format == "tiff") return SampleType::UInt16;
    if (format == "dpx") return SampleType::UInt10;
    return SampleType::UInt8;
}

const char* typeName(SampleType type) {
    switch (type) {
        case SampleType::UInt8: return "8-bit";
        case SampleType::UInt10: return "10-bit";
        case SampleType::UInt16: return "16-bit";
        case SampleType::Half: return "half float";
        case SampleType::Float: return "float";
        case SampleType::Automatic: break;
    }
    return "automatic";
}

void checkType(const std::string& path, const std::string& format, SampleType type) {
    std::vector<SampleType> allowed;
    if (format == "openexr")
        allowed = {SampleType::Half, SampleType::Float};
    else if (format == "png")
        allowed = {SampleType::UInt8, SampleType::UInt16};
    else if (format == "dpx")
        allowed = {SampleType::UInt8, SampleType::UInt10, SampleType::UInt16, SampleType::Float};
    else if (format == "tiff")
        allowed = {SampleType::UInt8, SampleType::UInt16, SampleType::Half, SampleType::Float};
    else
        allowed = {SampleType::UInt8};
    if (std::find(allowed.begin(), allowed.end(), type) != allowed.end()) return;
    std::vector<std::string> names;
    for (SampleType t : allowed) names.push_back(typeName(t));
    throw ImageIoError(path + ": " + format + " cannot hold " + typeName(type) +
                       " samples; it takes " + join(names));
}

// Removes the temporary file on every way out unless the rename has made it the target.
struct TemporaryFile {
    fs::path path;
    bool kept = false;
    ~TemporaryFile() {
        if (!kept) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
};

} // namespace

void setFileThreads(int threads) {
    const int n = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
    OIIO::attribute("threads", std::max(n, 1));
    OIIO::attribute("exr_threads", std::max(n, 1));
}

float srgbToLinear(float v) {
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linearToSrgb(float v) {
    if (v <= 0.0031308f) return v * 12.92f;
    return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

InputSource parseInputSource(const std::string& text) {
    InputSource source{text, {}};
    bool sawChannels = false;
    for (;;) {
        const auto colon = source.path.rfind(':');
        if (colon == std::string::npos) break;
        const std::string option = source.path.substr(colon + 1);
        const auto equals = option.find('=');
        if (equals == std::string::npos) break;
        const std::string key = option.substr(0, equals);
        const std::string value = option.substr(equals + 1);
        if (key != "part" && key != "layer" && key != "channels" && key != "transfer") break;
        if (value.empty()) throw std::invalid_argument(text + ": " + key + "= needs a value");
        ChannelSelection& s = source.selection;
        if (key == "part") {
            s.part = value;
        } else if (key == "layer") {
            s.layer = value;
        } else if (key == "channels") {
            sawChannels = true;
            std::size_t start = 0;
            for (;;) {
                const auto comma = value.find(',', start);
                const std::string name = value.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
                if (name.empty())
                    throw std::invalid_argument(text + ": empty channel name in channels=");
                s.channels.push_back(name);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            if (s.channels.size() > 4)
                throw std::invalid_argument(text +
                                            ": channels= takes at most four names (R, G, B, A)");
        } else if (value == "srgb") {
            s.transfer = Transfer::Srgb;
        } else if (value == "linear") {
            s.transfer = Transfer::Linear;
        } else {
            throw std::invalid_argument(text + ": transfer= takes srgb or linear");
        }
        source.path.erase(colon);
    }
    if (sawChannels && !source.selection.layer.empty())
        throw std::invalid_argument(text + ": give layer= or channels=, not both");
    if (source.path.empty()) throw std::invalid_argument(text + ": no file name");
    return source;
}

SampleType parseSampleType(const std::string& text) {
    if (text == "8") return SampleType::UInt8;
    if (text == "10") return SampleType::UInt10;
    if (text == "16") return SampleType::UInt16;
    if (text == "half") return SampleType::Half;
    if (text == "float" || text == "32") return SampleType::Float;
    throw std::invalid_argument("bits " + text + " not known; use 8, 10, 16, half or float");
}

namespace {

RgbaImage readImageOrThrow(const std::string& path, const ChannelSelection& selection, PixelRole role) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw ImageIoError(path + ": no such file");
    if (fs::is_directory(path, ec)) throw ImageIoError(path + ": is a folder, not an image");
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        const std::string why = OIIO::geterror();
        failedIo(path, false, "read", why.empty() ? "unknown format" : why);
    }
    std::vector<Part> parts;
    for (int i = 0; in->seek_subimage(i, 0); ++i) {
        const OIIO::ImageSpec& spec = in->spec();
        parts.push_back(Part{spec.get_string_attribute("oiio:subimagename"), spec});
    }
    in->geterror();
    if (parts.empty()) throw ImageIoError(path + ": holds no image");

    const std::vector<int> candidates = partIndices(path, parts, selection.part);
    Choice choice;
    if (!selection.layer.empty())
        choice = chooseByLayer(path, parts, candidates, selection.layer);
    else if (!selection.channels.empty())
        choice = chooseByChannels(path, parts, candidates, selection.channels);
    else
        choice = chooseDefault(path, parts, candidates.front());

    const OIIO::ImageSpec& spec = parts[choice.part].spec;
    if (spec.deep) throw ImageIoError(path + ": deep images are not supported");
    if (spec.depth > 1) throw ImageIoError(path + ": volume images are not supported");
    if (spec.width <= 0 || spec.height <= 0) throw ImageIoError(path + ": empty image");

    // Only the span of channels in use: a renderer's multilayer file may hold dozens.
    int first = spec.nchannels, last = 0;
    for (int ch : choice.slots)
        if (ch >= 0) {
            first = std::min(first, ch);
            last = std::max(last, ch + 1);
        }
    if (first >= last) throw ImageIoError(path + ": no channels to read");
    for (int& ch : choice.slots)
        if (ch >= 0) ch -= first;
    const int nch = last - first;
    const Rect display = displayWindowOf(spec);
    RgbaImage image(mirrorRows(dataWindowOf(spec), display.y2), display);
    bool decode = role == PixelRole::Colour && isIntegerFormat(spec.format);
    if (selection.transfer != Transfer::Automatic) decode = selection.transfer == Transfer::Srgb;

    // File row `row` of the data window is the image's row height-1-row counted from the bottom,
    // so four channels in R, G, B, A order read straight into place, last row first.
    const std::size_t rowFloats = static_cast<std::size_t>(spec.width) * 4;
    if (nch == 4 && choice.slots == SlotMap{0, 1, 2, 3} && !decode) {
        const auto rowBytes = static_cast<OIIO::stride_t>(rowFloats * sizeof(float));
        float* top = image.pixels.data() + (spec.height - 1) * rowFloats;
        if (!in->read_image(choice.part, 0, first, last, OIIO::TypeDesc::FLOAT, top,
                            OIIO::AutoStride, -rowBytes))
            failedIo(path, false, "read pixels", in->geterror());
        return image;
    }

    std::vector<float> file(static_cast<std::size_t>(spec.width) * spec.height * nch);
    if (!in->read_image(choice.part, 0, first, last, OIIO::TypeDesc::FLOAT, file.data()))
        failedIo(path, false, "read pixels", in->geterror());
    for (int row = 0; row < spec.height; ++row) {
        float* dst = image.pixels.data() + (spec.height - 1 - row) * rowFloats;
        const float* src = file.data() + static_cast<std::size_t>(row) * spec.width * nch;
        for (int x = 0; x < spec.width; ++x, dst += 4, src += nch) {
            for (int s = 0; s < 4; ++s)
                dst[s] = choice.slots[s] >= 0 ? src[choice.slots[s]] : (s == 3 ? 1.0f : 0.0f);
            if (decode) applyToColour(dst, srgbToLinear);
        }
    }
    return image;
}

} // namespace

ExrCompression parseExrCompression(const std::string& text) {
    static const char* const names[] = {"none", "rle",  "zips", "zip",  "piz",
                                        "pxr24", "b44", "b44a", "dwaa", "dwab"};
    std::string known;
    for (const char* name : names) {
        if (text == name) return ExrCompression{text};
        known += (known.empty() ? "" : ", ") + std::string(name);
    }
    throw std::invalid_argument("compression " + text + " not known; EXR takes " + known);
}

void checkWritable(const std::string& path, SampleType type,
                   const std::optional<ExrCompression>& compression) {
    const std::string format = formatNameFor(path);
    checkType(path, format, resolveType(format, type));
    if (compression && format != "openexr")
        throw ImageIoError(path + ": --compression is for EXR files, this is " + format);
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    if (!fs::is_directory(parent, ec))
        throw ImageIoError(path + ": folder " + parent.string() + " does not exist");
}

namespace {

void writeImageOrThrow(const std::string& path, const RgbaImage& image, SampleType type,
                       const ExrCompression& compression) {
    if (image.bounds.empty()) throw ImageIoError(path + ": nothing to write");
    fs::path parent = fs::path(path).parent_path();
    TemporaryFile temporary{
        (parent.empty() ? fs::path(".") : parent) /
        ("." + fs::path(path).filename().string() + "." + std::to_string(::getpid()) + ".tmp")};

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
        case SampleType::UInt10:
        case SampleType::UInt16: sampleType = OIIO::TypeDesc::UINT16; break;
        case SampleType::Half: sampleType = OIIO::TypeDesc::HALF; break;
        default: break;
    }
    const bool encode = sampleType == OIIO::TypeDesc::UINT8 || sampleType == OIIO::TypeDesc::UINT16;

    // Formats without a display window get the display window itself, with the picture in place.
    const Rect display = image.displayWindow;
    const Rect data = mirrorRows(image.bounds, display.y2);
    const bool framed = out->supports("displaywindow");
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
            const int y = display.y2 - 1 - fy;
            if (y < image.bounds.y1 || y >= image.bounds.y2) continue;
            float* row =
                pixels.data() + static_cast<std::size_t>(fy - written.y1) * written.width() * 4;
            for (int x = std::max(written.x1, image.bounds.x1);
                 x < std::min(written.x2, image.bounds.x2); ++x) {
                float* px = row + static_cast<std::size_t>(x - written.x1) * 4;
                std::copy_n(image.at(x, y), 4, px);
                if (encode) applyToColour(px, linearToSrgb);
            }
        }
        wrote = out->write_image(OIIO::TypeDesc::FLOAT, pixels.data());
    }
    const bool closed = out->close();
    if (!wrote || !closed) failedIo(path, true, "write", out->geterror());
    out.reset();
    std::error_code ec;
    fs::rename(temporary.path, path, ec);
    if (ec) throw ImageIoError(path + ": cannot replace: " + ec.message());
    temporary.kept = true;
}

} // namespace

RgbaImage readImage(const std::string& path, const ChannelSelection& selection, PixelRole role) {
    try {
        return readImageOrThrow(path, selection, role);
    } catch (const std::bad_alloc&) {
        throw ImageIoError(path + ": not enough memory to read it");
    }
}

void writeImage(const std::string& path, const RgbaImage& image, SampleType type, const ExrCompression& compression) {
    try {
        writeImageOrThrow(path, image, type, compression);
    } catch (const std::bad_alloc&) {
        throw ImageIoError(path + ": not enough memory to write it");
    }
}

} // namespace velmora::cli

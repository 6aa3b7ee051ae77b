/*
 * Decides which channels of a file become red, green, blue and alpha, and holds the option
 * parsers, format rules and sRGB curves that reading and writing share. An input argument is split
 * into a path and a selection; the reader behind readImage describes the file's parts as
 * PartLayouts and passes them with that selection to chooseChannels, which narrows the parts and
 * then goes by layer, by channel names or by default. The result is a SlotMap of channel numbers
 * within one part. Malformed option text raises std::invalid_argument, while trouble with a file
 * raises ImageIoError. Nothing is remembered between calls.
 */
#include "image_io.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "image_files.h"

namespace velmora::cli {
namespace fs = std::filesystem;

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, so a char above 127 has to
    // pass through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The separator goes in only once there is some text, so empty items at the front leave no stray
// separator: "", "a", "b" gives "a, b".
std::string join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

namespace {

// Splits at the last dot, because layer names may hold dots themselves: "ViewLayer.Vector.X" has
// the prefix "ViewLayer.Vector", and plain "R" has an empty one.
std::string prefixOf(const std::string& channel) {
    const auto dot = channel.rfind('.');
    return dot == std::string::npos ? std::string() : channel.substr(0, dot);
}

// Uses the same last dot as prefixOf, so the two halves always fit together; a name without a dot
// is all suffix.
std::string suffixOf(const std::string& channel) {
    const auto dot = channel.rfind('.');
    return dot == std::string::npos ? channel : channel.substr(dot + 1);
}

// The layer a channel belongs to when one asks by layer name: its prefix, or else its part's name.
std::string layerOf(const PartLayout& part, const std::string& channel) {
    std::string prefix = prefixOf(channel);
    return prefix.empty() ? part.name : prefix;
}

// Lists layers over all parts in order of first appearance, each once. It serves the error
// messages, which therefore also name layers outside the part that was asked for.
std::vector<std::string> layerNames(const std::vector<PartLayout>& parts) {
    std::vector<std::string> names;
    for (const PartLayout& part : parts)
        for (const std::string& channel : part.channels) {
            std::string layer = layerOf(part, channel);
            if (!layer.empty() && std::find(names.begin(), names.end(), layer) == names.end())
                names.push_back(layer);
        }
    return names;
}

// Slot by channel suffix in any case, or -1 when the name says nothing about colour.
int colourSlot(const std::string& suffix) {
    const std::string s = lower(suffix);
    if (s == "r" || s == "red") return 0;
    if (s == "g" || s == "green") return 1;
    if (s == "b" || s == "blue") return 2;
    if (s == "a" || s == "alpha") return 3;
    return -1;
}

// Kept apart from colourSlot so that namedSlots can give colour names precedence and chooseDefault
// can leave vector names out altogether.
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
    // Alpha is not counted, so depth with coverage still turns grey: {-1, -1, 5, 6} becomes {5, 5,
    // 5, 6}. Two or more colour channels stay where they are.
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

// Fills slots in channel order when the names give no hint, with the alpha channel moved to its
// own slot. Channels 0 and 1 with alpha 1 give {0, -1, -1, 1}, which then becomes grey as {0, 0,
// 0, 1}. Callers pass at most four channels, so the alpha slot is not contested.
SlotMap positionalSlots(const std::vector<int>& channels, int alphaChannel) {
    SlotMap slots{-1, -1, -1, -1};
    int next = 0;
    for (int c : channels) {
        // An alpha channel that is alone is treated as the picture and shown as grey, since
        // otherwise no colour would be left.
        if (c == alphaChannel && channels.size() > 1)
            slots[3] = c;
        else if (next < 4)
            slots[next++] = c;
    }
    return greyIfSingle(slots);
}

// Channels named R, G, B, A go to their slots first; X, Y, Z, W (or U, V) fill what is left,
// so "R,G,B,A,Z" keeps blue in blue while a vector layer's X and Y land in red and green.
SlotMap namedSlots(const PartLayout& part, const std::vector<int>& channels, bool allowVectorNames) {
    SlotMap slots{-1, -1, -1, -1};
    for (int c : channels) {
        int s = colourSlot(suffixOf(part.channels[c]));
        // The alpha channel that the file's layout reports overrides whatever its name suggests.
        if (c == part.alphaChannel) s = 3;
        // The first channel to claim a slot keeps it; later ones with the same meaning are
        // dropped.
        if (s >= 0 && slots[s] < 0) slots[s] = c;
    }
    if (allowVectorNames)
        for (int c : channels) {
            // A channel already placed, for instance as the reported alpha, must not fill a second
            // slot under its vector name.
            if (std::find(slots.begin(), slots.end(), c) != slots.end()) continue;
            const int s = vectorSlot(suffixOf(part.channels[c]));
            if (s >= 0 && slots[s] < 0) slots[s] = c;
        }
    return greyIfSingle(slots);
}

// Alpha alone does not count as colour; the callers then fall back to positions or report an
// error.
bool hasColour(const SlotMap& slots) {
    return slots[0] >= 0 || slots[1] >= 0 || slots[2] >= 0;
}

// Parts to search, as indices: all of them when none is named, otherwise exactly one. The result
// is empty only if the file has no parts, which the reader rejects beforehand, so callers may use
// front().
std::vector<int> partIndices(const std::string& path, const std::vector<PartLayout>& parts,
                             const std::string& part) {
    std::vector<int> all;
    if (part.empty()) {
        for (int i = 0; i < static_cast<int>(parts.size()); ++i) all.push_back(i);
        return all;
    }
    if (std::all_of(part.begin(), part.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        // Seven digits or more are refused before std::stol, which would throw on overflow. A
        // number that is no valid index still gets a chance as a part name below.
        const long index = part.size() > 6 ? -1 : std::stol(part);
        if (index >= 0 && index < static_cast<long>(parts.size())) return {static_cast<int>(index)};
    }
    // Names must match exactly, including case; the first part wins if two share a name.
    for (int i = 0; i < static_cast<int>(parts.size()); ++i)
        if (parts[i].name == part) return {i};
    std::vector<std::string> names;
    for (int i = 0; i < static_cast<int>(parts.size()); ++i)
        names.push_back(std::to_string(i) +
                        (parts[i].name.empty() ? "" : " (" + parts[i].name + ")"));
    throw ImageIoError(path + ": no part " + part + "; parts: " + join(names));
}

Choice chooseByLayer(const std::string& path, const std::vector<PartLayout>& parts,
                     const std::vector<int>& candidates, const std::string& layer) {
    // Exact name, then any case, then a trailing component ("vector" finds "ViewLayer.Vector").
    const std::string wanted = lower(layer);
    // A looser pass runs only when the stricter ones found nothing, so an exact "vector" is taken
    // even if "View.Vector" exists as well.
    for (int pass = 0; pass < 3; ++pass) {
        // Every channel of a layer yields the same pair of part and name, so the set holds one
        // entry per layer and its size tells whether the request is ambiguous. The same layer name
        // in two parts makes two entries.
        std::set<std::pair<int, std::string>> matches;
        for (int p : candidates)
            for (const std::string& channel : parts[p].channels) {
                const std::string name = layerOf(parts[p], channel);
                const std::string l = lower(name);
                // The strictly greater size keeps the index of the dot in range.
                // "viewlayer.vector" has 16 characters and "vector" 6, so the tail is compared
                // from 10 and character 9 must be the dot; "motionvector" does not match.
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
        // Collects by the layer's full name as found, not by the requested text, which may differ
        // in case or be only its tail.
        for (int c = 0; c < int(parts[p].channels.size()); ++c)
            if (layerOf(parts[p], parts[p].channels[c]) == name) channels.push_back(c);
        Choice choice{p, namedSlots(parts[p], channels, true)};
        // No channel name was recognised, so the file's order decides. Beyond four channels that
        // order would be a guess, hence the error.
        if (!hasColour(choice.slots)) {
            if (channels.size() > 4)
                throw ImageIoError(path + ": layer " + name +
                                   " has more than four channels; pick them with :channels=");
            choice.slots = positionalSlots(channels, parts[p].alphaChannel);
        }
        return choice;
    }
    const std::vector<std::string> layers = layerNames(parts);
    if (layers.empty())
        throw ImageIoError(path + ": no layer " + layer +
                           "; the file has no named layers, only the channels " +
                           join(parts[candidates.front()].channels));
    throw ImageIoError(path + ": no layer " + layer + "; layers: " + join(layers));
}

// Takes the first candidate part that holds every requested name, compared exactly; channels are
// never combined from different parts.
Choice chooseByChannels(const std::string& path, const std::vector<PartLayout>& parts,
                        const std::vector<int>& candidates, const std::vector<std::string>& names) {
    for (int p : candidates) {
        const auto& all = parts[p].channels;
        std::vector<int> channels;
        for (const std::string& name : names) {
            const auto it = std::find(all.begin(), all.end(), name);
            if (it == all.end()) break;
            channels.push_back(static_cast<int>(it - all.begin()));
        }
        // The inner loop stops at the first name it cannot find, so a shorter list means this part
        // lacks something.
        if (channels.size() != names.size()) continue;
        Choice choice{p, {-1, -1, -1, -1}};
        // Slots follow the order of the request, not of the file: "B,G,R" swaps red and blue.
        // There may be no more than four names, which parseInputSource enforces. A single name
        // becomes grey.
        for (std::size_t i = 0; i < channels.size(); ++i) choice.slots[i] = channels[i];
        choice.slots = greyIfSingle(choice.slots);
        return choice;
    }
    std::vector<std::string> available;
    for (int p : candidates)
        for (const std::string& c : parts[p].channels)
            if (std::find(available.begin(), available.end(), c) == available.end())
                available.push_back(c);
    throw ImageIoError(path + ": no part holds all of the channels " + join(names, ",") +
                       "; channels: " + join(available));
}

// Looks at one part only and prefers channels without a layer prefix, so a multilayer file yields
// its main picture and not some pass.
Choice chooseDefault(const std::string& path, const std::vector<PartLayout>& parts, int p) {
    const PartLayout& part = parts[p];
    const int nchannels = int(part.channels.size());
    std::vector<int> plain;
    for (int c = 0; c < nchannels; ++c)
        if (prefixOf(part.channels[c]).empty()) plain.push_back(c);
    // Vector names are off here, so that an unprefixed Z beside other data is not taken for blue.
    Choice choice{p, namedSlots(parts[p], plain, false)};
    if (hasColour(choice.slots)) return choice;
    // A small file without colour names, such as a lone depth channel, is unambiguous enough to
    // read by position. This counts prefixed channels too.
    if (nchannels <= 4) {
        std::vector<int> all(nchannels);
        for (int c = 0; c < nchannels; ++c) all[c] = c;
        choice.slots = positionalSlots(all, part.alphaChannel);
        return choice;
    }
    throw ImageIoError(path +
                       ": no R, G, B channels; choose a layer with :layer=NAME or channels with "
                       ":channels=A,B; layers: " +
                       join(layerNames(parts)));
}
} // namespace

Choice chooseChannels(const std::string& path, const std::vector<PartLayout>& parts,
                      const ChannelSelection& selection) {
    // A layer takes precedence over a channel list, though parseInputSource refuses the two
    // together. Without either, the first candidate is used, which is part 0 unless a part was
    // named.
    const std::vector<int> candidates = partIndices(path, parts, selection.part);
    if (!selection.layer.empty()) return chooseByLayer(path, parts, candidates, selection.layer);
    if (!selection.channels.empty()) return chooseByChannels(path, parts, candidates, selection.channels);
    return chooseDefault(path, parts, candidates.front());
}

// The image library reports memory running out in its own words, or as the exception's name.
bool saysOutOfMemory(const std::string& why) {
    // The search is case-sensitive, which is why one phrase appears in two spellings.
    for (const char* words : {"bad_alloc", "out of memory", "Out of memory", "allocate memory"}) {
        if (why.find(words) != std::string::npos) return true;
    }
    return false;
}

// `step` completes the phrase "cannot ...", so it has to be a verb such as "read pixels".
[[noreturn]] void failedIo(const std::string& path, bool writing, const char* step, const std::string& why) {
    if (saysOutOfMemory(why)) throw ImageIoError(path + (writing ? ": not enough memory to write it" : ": not enough memory to read it"));
    throw ImageIoError(path + ": cannot " + step + ": " + why);
}

// An explicit type passes through unchecked; checkType judges it afterwards. Formats not listed,
// PNG among them, get 8 bits.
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

// Expects a type that resolveType has already settled: Automatic is in none of the lists and would
// be rejected.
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

void checkFolderOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    // A bare file name has no parent path and means the current folder.
    if (parent.empty()) parent = ".";
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be examined is reported like
    // one that does not exist.
    if (!fs::is_directory(parent, ec))
        throw ImageIoError(path + ": folder " + parent.string() + " does not exist");
}

fs::path temporaryPathFor(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    // Staying in the target's folder keeps the later rename within one file system. For
    // "out/a.exr" in process 42 this gives "out/.a.exr.42.tmp". Two simultaneous writes of one
    // path within the same process would share the name.
    return (parent.empty() ? fs::path(".") : parent) /
           ("." + fs::path(path).filename().string() + "." + std::to_string(::getpid()) + ".tmp");
}

float srgbToLinear(float v) {
    // Negative values take the straight segment too, so std::pow never sees a negative base, which
    // would give NaN.
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linearToSrgb(float v) {
    // The threshold is the other curve's divided by 12.92, so the two functions undo each other:
    // 0.5 becomes about 0.735 here and comes back as 0.5. Values above 1 are not clamped.
    if (v <= 0.0031308f) return v * 12.92f;
    return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

InputSource parseInputSource(const std::string& text) {
    InputSource source{text, {}};
    bool sawChannels = false;
    // Peels options off the end, one per turn, until the last segment is not a known option.
    // "a.exr:part=1:layer=vector" loses the layer, then the part, and leaves "a.exr"; "shot:3.exr"
    // stays whole because "3.exr" has no equals sign.
    for (;;) {
        const auto colon = source.path.rfind(':');
        if (colon == std::string::npos) break;
        const std::string option = source.path.substr(colon + 1);
        const auto equals = option.find('=');
        if (equals == std::string::npos) break;
        const std::string key = option.substr(0, equals);
        const std::string value = option.substr(equals + 1);
        // An unknown key ends the parsing instead of failing, as the text may belong to the file
        // name.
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
                // Catches "A,,B" and also "A,", where the last substr starts at the end of the
                // string and comes back empty.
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
            // Only transfer= gets this far, since the other three known keys have their own
            // branches above.
            s.transfer = Transfer::Srgb;
        } else if (value == "linear") {
            s.transfer = Transfer::Linear;
        } else {
            throw std::invalid_argument(text + ": transfer= takes srgb or linear");
        }
        source.path.erase(colon);
    }
    // Checked after the loop because the two options may come in either order.
    if (sawChannels && !source.selection.layer.empty())
        throw std::invalid_argument(text + ": give layer= or channels=, not both");
    if (source.path.empty()) throw std::invalid_argument(text + ": no file name");
    return source;
}

// Automatic cannot be requested by text; it is what callers pass when no depth was given.
SampleType parseSampleType(const std::string& text) {
    if (text == "8") return SampleType::UInt8;
    if (text == "10") return SampleType::UInt10;
    if (text == "16") return SampleType::UInt16;
    if (text == "half") return SampleType::Half;
    if (text == "float" || text == "32") return SampleType::Float;
    throw std::invalid_argument("bits " + text + " not known; use 8, 10, 16, half or float");
}

ExrCompression parseExrCompression(const std::string& text) {
    static const char* const names[] = {"none", "rle",  "zips", "zip",  "piz",
                                        "pxr24", "b44", "b44a", "dwaa", "dwab"};
    // Gathers the names passed over so far, so by the time the loop runs out it holds the full
    // list for the message.
    std::string known;
    for (const char* name : names) {
        if (text == name) return ExrCompression{text};
        known += (known.empty() ? "" : ", ") + std::string(name);
    }
    throw std::invalid_argument("compression " + text + " not known; EXR takes " + known);
}

// Covers allocations that fail as an exception, such as the pixel buffers; failures the library
// reports as text go through failedIo instead. Other exceptions pass unchanged.
RgbaImage readImage(const std::string& path, const ChannelSelection& selection, PixelRole role) {
    try {
        return readImageOrThrow(path, selection, role);
    } catch (const std::bad_alloc&) {
        throw ImageIoError(path + ": not enough memory to read it");
    }
}

void writeImage(const std::string& path, const RgbaImage& image, SampleType type, const ExrCompression& compression) {
    try {
        // If this throws, its TemporaryFile has already been destroyed by the time the handler
        // runs, so no partial file remains.
        writeImageOrThrow(path, image, type, compression);
    } catch (const std::bad_alloc&) {
        throw ImageIoError(path + ": not enough memory to write it");
    }
}

} // namespace velmora::cli

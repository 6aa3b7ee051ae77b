#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "rgba_image.h"

namespace velmora::cli {

// A file could not be read or written; the message names the file and the reason.
struct ImageIoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Transfer { Automatic, Srgb, Linear };

// Which part of a file becomes R, G, B, A. Written after the path as ":key=value" suffixes:
//   part=N|NAME        one part (sub-image) of a multi-part file, by index or name
//   layer=NAME         the channels NAME.* (or a part called NAME); "vector" also finds
//   "View.Vector" channels=A,B,...   up to four channels by full name, in R, G, B, A order
//   transfer=srgb|linear   override how integer pixels are decoded
struct ChannelSelection {
    std::string part;
    std::string layer;
    std::vector<std::string> channels;
    Transfer transfer = Transfer::Automatic;
};

struct InputSource {
    std::string path;
    ChannelSelection selection;
};

// Splits "render.exr:layer=vector" into path and selection. Only trailing segments with a known
// key are taken as options, so other colons stay in the path. Throws std::invalid_argument.
InputSource parseInputSource(const std::string& text);

// Colour inputs in an integer format are taken as sRGB-encoded; data passes (vectors, depth)
// are read as stored, since a transfer curve would bend their values.
enum class PixelRole { Colour, Data };

RgbaImage readImage(const std::string& path, const ChannelSelection& selection, PixelRole role);

enum class SampleType { Automatic, UInt8, UInt10, UInt16, Half, Float };

// Parses 8, 10, 16, half or float. Throws std::invalid_argument.
SampleType parseSampleType(const std::string& text);

// How EXR pixels are packed; ZIP unless asked otherwise.
struct ExrCompression {
    std::string name = "zip";
};

// Parses an OpenEXR compression name (none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa, dwab).
// Throws std::invalid_argument listing them.
ExrCompression parseExrCompression(const std::string& text);

// Fails early, before any frame is rendered, when `path` names a format that cannot be written
// or cannot hold `type`, or when a compression is asked of a format other than EXR.
void checkWritable(const std::string& path, SampleType type,
                   const std::optional<ExrCompression>& compression = std::nullopt);

// Writes through a temporary file beside `path` that is renamed over it only once complete.
// Float samples are written scene-linear; integer samples get the sRGB transfer curve.
void writeImage(const std::string& path, const RgbaImage& image, SampleType type,
                const ExrCompression& compression = {});

// Threads the image libraries may use to pack and unpack one file; 0 for one per core.
void setFileThreads(int threads);

float srgbToLinear(float v);
float linearToSrgb(float v);

} // namespace velmora::cli

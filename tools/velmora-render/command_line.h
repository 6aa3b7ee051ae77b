#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_sequence.h"
#include "image_io.h"
#include "rgba_image.h"
#include "scene_depth.h"

namespace velmora::cli {

// The command line is wrong; the caller prints the message and the usage and exits with 2.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct RenderOptions {
    std::string plugin;
    std::optional<InputSource> source;
    std::optional<InputSource> vectors;
    std::optional<InputSource> depth;
    std::optional<SceneDepth> sceneDepth; // the depth pass holds distances, mapped to NEAR / Z
    std::string output;
    std::vector<std::string> settings; // NAME=VALUE, checked once the plug-in has described itself
    std::optional<FrameRange> frames;
    std::optional<Rect> window;
    SampleType sampleType = SampleType::Automatic;
    std::optional<ExrCompression> compression;
};

struct Command {
    enum class Kind { Render, ListParams, Version, Demo, Help };
    Kind kind = Kind::Help;
    RenderOptions options;
    std::string demoFolder = "velmora-demo";
};

// Throws UsageError.
Command parseCommandLine(const std::vector<std::string>& args);

// Parses X1,Y1,X2,Y2. Throws UsageError.
Rect parseWindow(const std::string& text);

const char* usageText();

} // namespace velmora::cli

#include "render_job.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "frame_sequence.h"
#include "image_io.h"
#include "param_values.h"
#include "plugin_search.h"
#include "progress.h"

namespace velmora::cli {
namespace {

bool isPattern(const std::string& path) {
    try {
        return hasFramePattern(path);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

void printLine(std::FILE* out, const std::string& line) {
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
}

std::optional<RgbaImage> readInput(const std::optional<InputSource>& input, int frame,
                                   PixelRole role) {
    if (!input) return std::nullopt;
    return readImage(expandFramePattern(input->path, frame), input->selection, role);
}

} // namespace

std::unique_ptr<RenderSession> openPlugin(const std::string& explicitPath) {
    const std::string path = findPlugin(defaultPluginSearch(explicitPath));
    return RenderSession::open(
        path, [](const std::string& line) { printLine(stderr, "plug-in " + line); });
}

void listParams(const std::string& explicitPath) {
    const auto session = openPlugin(explicitPath);
    std::fputs(formatPluginInfo(session->info()).c_str(), stdout);
}

void runRender(const RenderOptions& o) {
    const bool sequence = o.frames.has_value();
    const std::vector<int> frames = sequence ? o.frames->frames() : std::vector<int>{0};
    std::vector<std::string> paths = {o.source->path, o.output};
    if (o.vectors) paths.push_back(o.vectors->path);
    if (o.depth) paths.push_back(o.depth->path);
    for (const std::string& path : paths)
        if (isPattern(path) && !sequence)
            throw UsageError(path + " is a frame pattern; give the frames with --frames");
    if (frames.size() > 1 && !isPattern(o.output))
        throw UsageError("--output " + o.output +
                         " would hold every frame; write a pattern such as out.%04d.exr");
    checkWritable(expandFramePattern(o.output, frames.front()), o.sampleType);

    const std::string pluginPath = findPlugin(defaultPluginSearch(o.plugin));
    std::optional<Progress> progress;
    auto session = RenderSession::open(pluginPath, [&progress](const std::string& line) {
        if (progress)
            progress->note("plug-in " + line);
        else
            printLine(stderr, "plug-in " + line);
    });
    for (const std::string& text : o.settings) {
        ParamSetting setting;
        try {
            setting = parseParamSetting(session->info().params, text);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
        session->set(setting);
    }

    if (sequence)
        progress.emplace(stderr, ::isatty(STDERR_FILENO) != 0, static_cast<int>(frames.size()));
    for (int frame : frames) {
        const std::string output = expandFramePattern(o.output, frame);
        try {
            const RgbaImage source = *readInput(o.source, frame, PixelRole::Colour);
            const std::optional<RgbaImage> vectors = readInput(o.vectors, frame, PixelRole::Data);
            const std::optional<RgbaImage> depth = readInput(o.depth, frame, PixelRole::Data);
            const Rect window = o.window.value_or(source.bounds);
            if (!source.bounds.contains(window)) {
                const Rect& b = source.bounds;
                throw std::runtime_error("--window lies outside the source's pixels " +
                                         std::to_string(b.x1) + "," + std::to_string(b.y1) + "," +
                                         std::to_string(b.x2) + "," + std::to_string(b.y2));
            }
            const RgbaImage result = session->render(frame, source, vectors ? &*vectors : nullptr,
                                                     depth ? &*depth : nullptr, window);
            writeImage(output, result, o.sampleType);
        } catch (const std::exception& e) {
            if (progress) progress->finish();
            const std::string where = sequence ? "frame " + std::to_string(frame) : std::string();
            if (dynamic_cast<const RenderFailure*>(&e))
                throw std::runtime_error((where.empty() ? "render" : where) +
                                         " failed: " + e.what());
            throw std::runtime_error(where.empty() ? std::string(e.what())
                                                   : where + ": " + e.what());
        }
        if (progress)
            progress->frameDone(frame, output);
        else
            printLine(stdout, "wrote " + output);
    }
    if (progress) progress->finish();
}

} // namespace velmora::cli

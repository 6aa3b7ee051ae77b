#include "render_job.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <limits>
#include <optional>

#include "frame_sequence.h"
#include "image_io.h"
#include "param_values.h"
#include "plugin_search.h"
#include "progress.h"
#include "scene_depth.h"

namespace velmora::cli {
namespace {

bool isPattern(const std::string& path) {
    try {
        return hasFramePattern(path);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

struct FrameInputs {
    RgbaImage source;
    std::optional<RgbaImage> vectors;
    std::optional<RgbaImage> depth;
};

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

void printVersion(const std::string& explicitPath) {
    const auto session = openPlugin(explicitPath);
    const PluginInfo& info = session->info();
    printLine(stdout, (info.label.empty() ? info.identifier : info.label) + " " + info.version +
                          " (" + info.identifier + ")");
    printLine(stdout, "module: " + session->binaryPath());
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
    checkWritable(expandFramePattern(o.output, frames.front()), o.sampleType, o.compression);

    // Frame n + 1 is read and frame n - 1 written while frame n renders, so the cores that the
    // render leaves idle unpack and pack files. The plug-in itself only ever sees this thread.
    // VELMORA_RENDER_SERIAL=1 runs the stages one after another, as before, for the pipeline
    // bench.
    const char* serialKnob = std::getenv("VELMORA_RENDER_SERIAL");
    const bool serial = serialKnob && std::string(serialKnob) == "1";
    const std::launch stage = serial ? std::launch::deferred : std::launch::async;
    if (!serial) {
        setFileThreads(0);
        // Every frame allocates the same few images of tens to hundreds of megabytes. Past
        // 32 MB glibc maps each one afresh and the kernel zeroes every page again; kept in one
        // heap, which is not given back, the next frame reuses them. One heap for all threads,
        // set before any starts, since another thread's heap cannot grow past 64 MB.
#if defined(__GLIBC__)
        mallopt(M_ARENA_MAX, 1);
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
    }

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
    // A failed frame ends the run with its frame number; frames before it stay written.
    auto stop = [&](int frame, std::exception_ptr error) {
        if (progress) progress->finish();
        const std::string where = sequence ? "frame " + std::to_string(frame) : std::string();
        try {
            std::rethrow_exception(error);
        } catch (const RenderFailure& e) {
            throw std::runtime_error((where.empty() ? "render" : where) + " failed: " + e.what());
        } catch (const std::bad_alloc&) {
            throw std::runtime_error((where.empty() ? "render" : where) + " failed: not enough memory");
        } catch (const std::exception& e) {
            throw std::runtime_error(where.empty() ? std::string(e.what())
                                                   : where + ": " + e.what());
        }
    };

    // A distance pass becomes NEAR / Z as it is read. auto takes NEAR in the first frame's read,
    // which has finished before the next read starts.
    const DepthChannels depthChannels = depthChannelsRead(session->choice("depthChannel"));
    std::optional<float> near;
    if (o.sceneDepth && !o.sceneDepth->automatic) near = o.sceneDepth->near;
    auto read = [&o, &near, &depthChannels](int frame) {
        FrameInputs in;
        in.source = *readInput(o.source, frame, PixelRole::Colour);
        in.vectors = readInput(o.vectors, frame, PixelRole::Data);
        in.depth = readInput(o.depth, frame, PixelRole::Data);
        if (in.depth && o.sceneDepth) {
            if (!near) near = nearestDepth(*in.depth, depthChannels);
            if (!near)
                throw std::runtime_error("--scene-depth auto: the depth pass holds no distance "
                                         "above 0 to take NEAR from; give NEAR");
            mapSceneDepth(*in.depth, *near, depthChannels);
        }
        return in;
    };
    std::future<FrameInputs> reading = std::async(stage, read, frames.front());
    std::future<void> writing;
    int writingFrame = 0;
    std::string writingPath;
    // Waits for the write in flight, so frames finish in order and an earlier frame's failure
    // is the one reported.
    auto finishWrite = [&] {
        if (!writing.valid()) return;
        try {
            writing.get();
        } catch (...) {
            stop(writingFrame, std::current_exception());
        }
        if (progress)
            progress->frameDone(writingFrame, writingPath);
        else
            printLine(stdout, "wrote " + writingPath);
    };

    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int frame = frames[i];
        RgbaImage result;
        try {
            const FrameInputs in = reading.get();
            if (i == 0 && o.sceneDepth && o.sceneDepth->automatic) {
                const std::string line = "--scene-depth auto took NEAR " + exactText(*near) +
                                         " from the nearest depth of " +
                                         (sequence ? "frame " + std::to_string(frame) : "the frame") +
                                         "; give --scene-depth " + exactText(*near) +
                                         " to map other renders the same way";
                if (progress)
                    progress->note(line);
                else
                    printLine(stdout, line);
            }
            if (i + 1 < frames.size()) reading = std::async(stage, read, frames[i + 1]);
            const Rect window = o.window.value_or(in.source.bounds);
            if (!in.source.bounds.contains(window)) {
                const Rect& b = in.source.bounds;
                throw std::runtime_error("--window lies outside the source's pixels " +
                                         std::to_string(b.x1) + "," + std::to_string(b.y1) + "," +
                                         std::to_string(b.x2) + "," + std::to_string(b.y2));
            }
            result = session->render(frame, in.source, in.vectors ? &*in.vectors : nullptr,
                                     in.depth ? &*in.depth : nullptr, window);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            finishWrite();
            stop(frame, error);
        }
        finishWrite();
        writingFrame = frame;
        writingPath = expandFramePattern(o.output, frame);
        writing = std::async(
            stage,
            [&o](const std::string& path, const RgbaImage& image) {
                writeImage(path, image, o.sampleType, o.compression.value_or(ExrCompression{}));
            },
            writingPath, std::move(result));
        if (serial) finishWrite();
    }
    finishWrite();
    if (progress) progress->finish();
}

} // namespace velmora::cli

// Frames per second of velmora-render on generated float EXR sequences, the frames one after
// another (VELMORA_RENDER_SERIAL=1, kept for this comparison only) against the overlapped
// reading, rendering and writing, in one run; the two outputs must be the same files byte for
// byte.
//
//   velmora_render_pipeline_bench [--frames N] [--size WxH]... [--repeat R] [--dir FOLDER]
//                                 [--against RENDER_EXE PLUGIN_BUNDLE]
//
// --against runs another build's velmora-render and module in place of the serial mode (an
// older build, say, whose stages always ran one after another), so the ratio is against it.
//
// With --repeat the two modes take turns R times and each keeps its best time, so that a burst
// of other work on a shared machine does not decide the ratio.
//
// Sources carry a little per-frame noise, as renders and scans do, so ZIP works as hard as on
// real plates instead of folding flat colour away. Objects move up to 64 pixels a frame at every
// size, as a shot's do, rather than a share of the frame that grows with the resolution.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo_scene.h"
#include "image_io.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace velmora::cli;

struct Size {
    int width, height;
};

const char* const kSettings[] = {"channelMapping=Raw Vectors (Float)", "blurMultiplier=1",
                                 "smearStrength=90", "gpuMode=OFF (CPU)"};

std::string framePath(const fs::path& dir, const char* name, int frame) {
    char number[16];
    std::snprintf(number, sizeof number, ".%04d.exr", frame);
    return (dir / (name + std::string(number))).string();
}

void generate(const fs::path& dir, Size size, int frames) {
    fs::create_directories(dir);
    DemoScene scene = buildDemoScene(size.width, size.height);
    const float toDemoMotion[2] = {480.0f / size.width, 270.0f / size.height};
    for (std::size_t i = 0; i < scene.vectors.pixels.size(); ++i)
        if (i % 4 < 2) scene.vectors.pixels[i] *= toDemoMotion[i % 4];
    for (int f = 1; f <= frames; ++f) {
        RgbaImage source = scene.source;
        std::uint32_t state = 0x9e3779b9u * static_cast<std::uint32_t>(f);
        for (std::size_t i = 0; i < source.pixels.size(); ++i) {
            if (i % 4 == 3) continue;
            state = state * 1664525u + 1013904223u;
            source.pixels[i] += 0.02f * static_cast<float>(state >> 8) / 16777216.0f;
        }
        writeImage(framePath(dir, "source", f), source, SampleType::Float);
        writeImage(framePath(dir, "vectors", f), scene.vectors, SampleType::Float);
    }
}

// A velmora-render and the module it loads.
struct Build {
    std::string render = VELMORA_RENDER_EXE;
    std::string plugin = VELMORA_BUNDLE_DIR;
};

// Runs the tool with its messages in `log`; returns the wall-clock seconds, or -1 on failure.
double render(const Build& build, const fs::path& dir, const std::string& output, int frames,
              bool serial, const fs::path& log) {
    std::vector<std::string> args = {build.render,
                                     "--plugin",
                                     build.plugin,
                                     "--source",
                                     (dir / "source.%04d.exr").string(),
                                     "--vectors",
                                     (dir / "vectors.%04d.exr").string(),
                                     "--output",
                                     output,
                                     "--frames",
                                     "1-" + std::to_string(frames)};
    for (const char* s : kSettings) args.insert(args.end(), {"--set", s});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VELMORA_RENDER_SERIAL=", 22) != 0) env.emplace_back(*e);
    if (serial) env.emplace_back("VELMORA_RENDER_SERIAL=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1.0;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

// The file's bytes with the value of the header's capDate blanked: OpenImageIO stamps each file
// with the second it was written, the one thing two renders of a frame may not share.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    static const std::string key("capDate\0string\0", 15);
    const auto at = bytes.find(key);
    if (at != std::string::npos && at + key.size() + 4 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + key.size(), 4);
        const std::size_t value = at + key.size() + 4;
        if (value + size <= bytes.size()) bytes.replace(value, size, size, '-');
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    int frames = 8;
    int repeat = 1;
    std::vector<Size> sizes;
    fs::path root;
    Build baseline;
    bool against = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        Size s{};
        if (a == "--frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (a == "--size" && i + 1 < argc &&
                   std::sscanf(argv[++i], "%dx%d", &s.width, &s.height) == 2) {
            sizes.push_back(s);
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            root = argv[++i];
        } else if (a == "--against" && i + 2 < argc) {
            baseline.render = argv[++i];
            baseline.plugin = argv[++i];
            against = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--frames N] [--size WxH]... [--repeat R] [--dir FOLDER] "
                         "[--against RENDER_EXE PLUGIN_BUNDLE]\n",
                         argv[0]);
            return 2;
        }
    }
    if (sizes.empty()) sizes = {{3840, 2160}, {1920, 1080}};
    if (frames < 1) frames = 1;
    const bool temporary = root.empty();
    if (temporary) {
        char name[] = "/tmp/velmora-pipeline-bench-XXXXXX";
        if (!::mkdtemp(name)) return 1;
        root = name;
    }

    std::printf("%-10s %6s %12s %12s %7s  %s\n", "size", "frames",
                against ? "against fps" : "serial fps", "overlap fps", "ratio", "outputs");
    int status = 0;
    for (const Size size : sizes) {
        const std::string label = std::to_string(size.width) + "x" + std::to_string(size.height);
        const fs::path dir = root / label;
        generate(dir / "in", size, frames);
        fs::create_directories(dir / "serial");
        fs::create_directories(dir / "overlap");
        double serial = 0.0, overlap = 0.0;
        for (int r = 0; r < repeat && serial >= 0 && overlap >= 0; ++r) {
            const double s = render(baseline, dir / "in",
                                    (dir / "serial" / "out.%04d.exr").string(), frames, !against,
                                    dir / "serial.log");
            const double o = render(Build{}, dir / "in",
                                    (dir / "overlap" / "out.%04d.exr").string(), frames, false,
                                    dir / "overlap.log");
            serial = s < 0 ? s : r == 0 ? s : std::min(serial, s);
            overlap = o < 0 ? o : r == 0 ? o : std::min(overlap, o);
        }
        if (serial < 0 || overlap < 0) {
            std::printf("%-10s velmora-render failed; see %s\n", label.c_str(),
                        (dir / (serial < 0 ? "serial.log" : "overlap.log")).c_str());
            status = 1;
            continue;
        }
        bool same = true;
        for (int f = 1; f <= frames; ++f) {
            const std::string a = contents(framePath(dir / "serial", "out", f));
            same = same && !a.empty() && a == contents(framePath(dir / "overlap", "out", f));
        }
        if (!same) status = 1;
        std::printf("%-10s %6d %12.3f %12.3f %6.2fx  %s\n", label.c_str(), frames,
                    frames / serial, frames / overlap, serial / overlap,
                    same ? "identical" : "DIFFER");
        std::fflush(stdout);
    }
    if (temporary) fs::remove_all(root);
    return status;
}

// Wall time and peak memory of one 3840 x 2160 CPU render of a fast pan, in a process of its own
// so the peak is this render's: `pan400` (every pixel 400 px to the right, no depth) or
// `diagonal150` (150 px diagonally over layered depth). The tile walk is then tried on the same
// frame.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_scenes.h"
#include "bench/process_memory.h"
#include "bench/tile_walk.h"
#include "smear/cpu_renderer.h"

int main(int argc, char** argv) {
    const bool diagonal = argc > 1 && std::strcmp(argv[1], "diagonal150") == 0;
    const velmora_bench::Scene s = diagonal ? velmora_bench::layeredPan("diagonal150px_2160p", 106.066f, 106.066f)
                                            : velmora_bench::widePan();
    std::vector<velmora::Float4> output(s.source.size());
    const long before = velmora_bench::statusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = ovn_smear::renderSmearOnCpu(s.settings, s.source.data(), s.vx.data(), s.vy.data(),
                                                       s.depthPlane(), s.width, s.height, output.data(), s.width,
                                                       s.height, {}, velmora_bench::asTheRenderActionCalls());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = velmora_bench::statusKiB("VmHWM");
    const double pixels = double(s.width) * s.height;
    std::printf("%s: engine result %d, wall %.3f s, peak %.1f MiB above the caller's planes (%.1f B per pixel)\n",
                s.name, result, seconds, double(peak - before) / 1024.0, double(peak - before) * 1024.0 / pixels);
    const auto walkStart = std::chrono::steady_clock::now();
    const int32_t walked = ovn_smear::renderSmearByTileWalk(s.settings, s.source.data(), s.vx.data(), s.vy.data(),
                                                            s.depthPlane(), s.width, s.height, output.data());
    std::printf("%s: tile walk result %d (3: out of memory) after %.3f s\n", s.name, walked,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - walkStart).count());
    return result == 0 ? 0 : 1;
}

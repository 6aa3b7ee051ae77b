/*
 * Turns a picture of scene distances into inverse depth in place, touching only the channels the
 * effect reads. The nearest distance can serve as NEAR, and has to be taken before the mapping
 * overwrites the distances.
 */
#include "scene_depth.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace velmora::cli {

SceneDepth parseSceneDepth(const std::string& text) {
    if (text == "auto") return SceneDepth{true, 0.0f};
    char* end = nullptr;
    errno = 0;
    const float near = std::strtof(text.c_str(), &end);
    // Empty text leaves end on the terminator, so it needs its own test; *end catches trailing
    // text such as "5m".
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(near) || !(near > 0.0f))
        throw std::invalid_argument("--scene-depth " + text +
                                    ": give the distance that maps to 1, a number above 0 in "
                                    "the pass's units, or auto");
    return SceneDepth{false, near};
}

float inverseDepth(float z, float near) {
    if (!(std::isfinite(z) && z > 0.0f)) return 0.0f;
    // The effect reads values beyond 1e15 as missing, that is far; a distance next to 0 is near.
    return std::min(near / z, 1e15f);
}

DepthChannels depthChannelsRead(int choiceIndex) {
    // Index 3 selects alpha alone; 4 or -1 falls through to the three colours.
    if (choiceIndex >= 0 && choiceIndex < 4) {
        DepthChannels one{false, false, false, false};
        one[static_cast<std::size_t>(choiceIndex)] = true;
        return one;
    }
    return {true, true, true, false};
}

std::optional<float> nearestDepth(const RgbaImage& depth, const DepthChannels& channels) {
    std::optional<float> nearest;
    for (std::size_t i = 0; i < depth.pixels.size(); ++i) {
        const float z = depth.pixels[i];
        // Pixels are interleaved RGBA, so i % 4 is the channel.
        if (channels[i % 4] && std::isfinite(z) && z > 0.0f && !(nearest && *nearest <= z))
            nearest = z;
    }
    return nearest;
}

void mapSceneDepth(RgbaImage& depth, float near, const DepthChannels& channels) {
    for (std::size_t i = 0; i < depth.pixels.size(); ++i)
        if (channels[i % 4]) depth.pixels[i] = inverseDepth(depth.pixels[i], near);
}

std::string exactText(float v) {
    char text[32];
    // From %g's own six digits, which keep round numbers out of exponents.
    for (int digits = 6; digits <= 9; ++digits) {
        // Nine digits identify any finite float, so the loop ends on an exact text: 0.1f passes at
        // six, 16777216 needs eight.
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(text, nullptr) == v) break;
    }
    return text;
}

} // namespace velmora::cli

#pragma once
// Depth passes written as scene distance (Z), handed to the effect as NEAR / Z: 1 at distance
// NEAR, falling towards 0 far away. Inverse depth is linear in the picture, so the effect's depth
// tolerance means the same near and far.
#include <array>
#include <optional>
#include <string>

#include "rgba_image.h"

namespace velmora::cli {

// --scene-depth NEAR, or --scene-depth auto: NEAR from the nearest distance of the first frame.
struct SceneDepth {
    bool automatic = false;
    float near = 0.0f; // when not automatic
};

// Parses a distance above 0 or "auto". Throws std::invalid_argument.
SceneDepth parseSceneDepth(const std::string& text);

// NEAR / z for a finite z above 0 (at most 1e15); 0 (far) where the pass holds no distance.
float inverseDepth(float z, float near);

// R, G, B, A: the channels the effect reads for a "Depth Channel" choice index (luminance reads
// all three colours).
using DepthChannels = std::array<bool, 4>;
DepthChannels depthChannelsRead(int choiceIndex);

// The smallest finite distance above 0 in those channels; none when the pass holds none.
std::optional<float> nearestDepth(const RgbaImage& depth, const DepthChannels& channels);

// Replaces each distance in those channels by its inverse depth.
void mapSceneDepth(RgbaImage& depth, float near, const DepthChannels& channels);

// A short decimal that reads back as exactly v, so a printed NEAR can be given again.
std::string exactText(float v);

} // namespace velmora::cli

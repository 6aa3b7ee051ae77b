#pragma once
#include <cstdint>
#include <functional>

namespace velmora {

// Everything an engine needs from the effect's parameters for one frame.
struct RenderSettings {
    float maxDisplacement = 64.0f;
    float blurMultiplier = 0.5f;
    int32_t channelMapping = 1; // 1 normalised, 2 raw
    float depthBlack = 0.0f;
    float depthWhite = 1.0f;
    bool invertDepth = false;
    bool depthConnected = false;
    bool vectorsConnected = false;
    int32_t depthBuckets = 131072;
    float depthTolerance = 0.005f; // fraction
    int32_t smearCurve = 4;         // 1 linear, 2 quadratic, 3 cubic, 4 exponential
    float smearStrength = 0.35f;    // fraction
};

// True when the host wants the render stopped. An empty callable never aborts.
using AbortQuery = std::function<bool()>;

} // namespace velmora

#pragma once
// The settings of one frame as the engines read them: built once by the render action from the
// effect's parameters and handed down whole. The decode and composite records go to the device
// as they are, so they hold plain fields only.
#include <cstdint>
#include <functional>

namespace velmora {

// How the motion-vector pass turns into displacements.
struct VectorDecoding {
    int32_t channelMapping = 1; // 1 normalised around 0.5, 2 raw pixels
    float maxDisplacement = 64.0f;
    // The host's render scale per axis: vectors and "Vector Max Displacement" are in full-resolution
    // pixels, so a proxy render's trails shrink with its images.
    float renderScaleX = 1.0f;
    float renderScaleY = 1.0f;
};

// How the depth pass turns into adjusted depth in [0, 1].
struct DepthDecoding {
    int32_t depthChannel = 5; // 1 red, 2 green, 3 blue, 4 alpha, anything else Rec. 709 luminance
    float depthBlack = 0.0f;
    float depthWhite = 1.0f;
    bool invertDepth = false;
};

// What the per-pixel rule needs.
struct CompositeSettings {
    bool depthEnabled = false;
    float smearStrength = 0.35f;   // fraction; clamped to [0, 1] when used
    int32_t smearCurve = 4;        // 1 linear, 2 quadratic, 3 cubic, 4 exponential; any other code is linear
    float depthTolerance = 0.005f; // fraction of the depth range
};

struct RenderSettings {
    VectorDecoding vectors;
    DepthDecoding depth;
    CompositeSettings composite; // composite.depthEnabled follows depthConnected
    float blurMultiplier = 0.5f;
    int32_t depthBuckets = 131072;
    bool vectorsConnected = false;
    bool depthConnected = false;

    // Trail length in pixels of a unit decoded vector.
    float displacementScale() const { return blurMultiplier * vectors.maxDisplacement; }
};

// The three records above go to the device by value.
static_assert(sizeof(VectorDecoding) == 16 && alignof(VectorDecoding) == 4, "VectorDecoding crosses to the device");
static_assert(sizeof(DepthDecoding) == 16 && alignof(DepthDecoding) == 4, "DepthDecoding crosses to the device");
static_assert(sizeof(CompositeSettings) == 16 && alignof(CompositeSettings) == 4,
              "CompositeSettings crosses to the device");

// True when the host wants the render stopped. An empty callable never aborts.
using AbortQuery = std::function<bool()>;

} // namespace velmora

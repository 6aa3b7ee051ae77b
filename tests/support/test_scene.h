// Small scenes and bit-exact image checks shared by the tests that drive the module.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "host/ofx_host.h"

namespace velmora::testing {

using host::HostImage;

// A coloured source, raw pixel vectors (some pixels moving) and a depth ramp on the same bounds.
struct Scene {
    std::shared_ptr<HostImage> source, vectors, depth, output;
};

inline Scene makeScene(OfxRectI bounds, unsigned seed = 7) {
    Scene scene;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), motion(-6.0f, 6.0f);
    scene.source = HostImage::make(bounds);
    scene.vectors = HostImage::make(bounds);
    scene.depth = HostImage::make(bounds);
    scene.output = HostImage::make(bounds);
    for (int y = bounds.y1; y < bounds.y2; ++y) {
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            float* s = scene.source->pixel(x, y);
            s[0] = unit(random), s[1] = unit(random), s[2] = unit(random), s[3] = 0.5f + 0.5f * unit(random);
            float* v = scene.vectors->pixel(x, y);
            const bool moves = unit(random) < 0.3f;
            v[0] = moves ? motion(random) : 0.0f, v[1] = moves ? motion(random) : 0.0f, v[2] = 0.0f, v[3] = 1.0f;
            float* d = scene.depth->pixel(x, y);
            d[0] = d[1] = d[2] = unit(random), d[3] = 1.0f;
        }
    }
    return scene;
}

// Connects every clip of the scene and sets raw vectors, so the pixels above move.
inline void useScene(host::Instance& instance, const Scene& scene) {
    instance.setImage("Source", scene.source);
    instance.setImage("Output", scene.output);
    instance.setClipConnected("MotionVectors", true);
    instance.setImage("MotionVectors", scene.vectors);
    instance.setClipConnected("DepthMap", true);
    instance.setImage("DepthMap", scene.depth);
    instance.setChoice("channelMapping", "Raw Vectors (Float)");
    instance.setDouble("blurMultiplier", 1.0);
    instance.setDouble("maxDisplacement", 8.0);
}

// Every float of an image, bottom row first.
inline std::vector<float> pixels(const HostImage& image) {
    std::vector<float> all;
    const OfxRectI b = image.bounds();
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x) all.insert(all.end(), image.pixel(x, y), image.pixel(x, y) + 4);
    return all;
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The host poisons the Output with NaN before each render: all NaN means untouched.
inline bool allNaN(const HostImage& image) {
    for (float v : pixels(image))
        if (!std::isnan(v)) return false;
    return true;
}

}  // namespace velmora::testing

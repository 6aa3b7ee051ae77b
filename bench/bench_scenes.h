#pragma once
// Decoded planes as the render action hands them over, with the effect's default settings, for
// the workloads the engine is measured on.
#include <cmath>
#include <vector>

#include "core/float4.h"
#include "core/render_settings.h"
#include "smear/cpu_renderer.h"

namespace velmora_bench {

// The engine as the render action calls it: the output buffer is the action's own, shown only
// once the frame has rendered, so the engine writes the frame straight into it.
inline ovn_smear::CpuEngineLimits asTheRenderActionCalls(velmora::ThreadPool* pool = nullptr) {
    ovn_smear::CpuEngineLimits limits;
    limits.pool = pool;
    limits.outputKeptOnlyIfRendered = true;
    return limits;
}

struct Scene {
    const char* name;
    int32_t width, height;
    velmora::RenderSettings settings;
    std::vector<velmora::Float4> source;
    std::vector<float> vx, vy, depth;
    bool hasDepth = false;

    Scene(const char* n, int32_t w, int32_t h)
        : name(n), width(w), height(h), source(size_t(w) * size_t(h)), vx(source.size()), vy(source.size()),
          depth(source.size()) {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // A textured, partly transparent image so that every trail does work.
                const float r = 0.5f + 0.5f * std::sin(float(x) * 0.05f);
                const float g = 0.5f + 0.5f * std::cos(float(y) * 0.07f);
                source[at(x, y)] = velmora::Float4{r, g, 0.25f, 0.75f + 0.25f * r};
            }
        }
    }
    size_t at(int32_t x, int32_t y) const { return size_t(y) * size_t(width) + size_t(x); }
    float pixelsToVector(float pixels) const {
        return pixels / (settings.vectors.maxDisplacement * settings.blurMultiplier);
    }
    void move(size_t i, float dx, float dy) {
        vx[i] = pixelsToVector(dx);
        vy[i] = pixelsToVector(dy);
    }
    void useDepth() {
        hasDepth = true;
        settings.depthConnected = true;
    }
    const float* depthPlane() const { return hasDepth ? depth.data() : nullptr; }
};

inline Scene uniformHorizontal() {
    Scene s("uniform32px_1080p", 1920, 1080);
    for (size_t i = 0; i < s.vx.size(); ++i) s.move(i, 32.0f, 0.0f);
    return s;
}

inline Scene radialZoom() {
    Scene s("radialZoom64px_1080p", 1920, 1080);
    const float cx = float(s.width) * 0.5f, cy = float(s.height) * 0.5f;
    const float reach = std::sqrt(cx * cx + cy * cy);
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            s.move(s.at(x, y), 64.0f * (float(x) - cx) / reach, 64.0f * (float(y) - cy) / reach);
        }
    }
    return s;
}

// A camera pan over three depth layers: a far background, a mid-ground band whose depth varies
// across it, and a near disc. Moving (dx, dy) pixels.
inline Scene layeredPan(const char* name, float dx, float dy) {
    Scene s(name, 3840, 2160);
    s.useDepth();
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const size_t i = s.at(x, y);
            const float ddx = float(x - 2600), ddy = float(y - 1200);
            if (ddx * ddx + ddy * ddy < 500.0f * 500.0f) {
                s.depth[i] = 0.9f;
            } else if (y > 600 && y < 1400) {
                s.depth[i] = 0.5f + 0.001f * float(x % 100);
            } else {
                s.depth[i] = 0.1f + 0.00005f * float(y);
            }
            s.move(i, dx, dy);
        }
    }
    return s;
}

// A sphere moving 120 px in front of a box moving 33 px, over a background panning 15 px.
inline Scene discOverBox() {
    Scene s("discOverBox_540p", 960, 540);
    s.useDepth();
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const size_t i = s.at(x, y);
            const float ddx = float(x - 560), ddy = float(y - 280);
            if (ddx * ddx + ddy * ddy < 150.0f * 150.0f) {
                s.depth[i] = 0.8f + 0.1f * (1.0f - std::sqrt(ddx * ddx + ddy * ddy) / 150.0f);
                s.move(i, 116.0f, 31.0f); // 120 px, 15 degrees down
            } else if (x >= 150 && x < 450 && y >= 120 && y < 420) {
                s.depth[i] = 0.5f;
                s.move(i, 33.0f, 0.0f);
            } else {
                s.depth[i] = 0.1f;
                s.move(i, 15.0f, 0.0f);
            }
        }
    }
    return s;
}

// Every pixel panning 400 px to the right, no depth.
inline Scene widePan() {
    Scene s("pan400px_2160p", 3840, 2160);
    for (size_t i = 0; i < s.vx.size(); ++i) s.move(i, 400.0f, 0.0f);
    return s;
}

// Footage where every pixel moves its own way, as renderers and trackers give it: no two
// neighbours share a displacement, so only the engine's general path sees these.

// A camera moving forward over the ground: below the horizon each pixel flows away from the
// vanishing point, faster and nearer towards the bottom of the frame (40 px at the bottom
// centre, 53 px in its corners); the sky is far and still.
inline Scene perspectiveGround() {
    Scene s("perspectiveGround_1080p", 1920, 1080);
    s.useDepth();
    const float cx = 960.0f, horizon = 360.0f, flow = 40.0f / (720.0f * 720.0f);
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const size_t i = s.at(x, y);
            const float below = float(y) - horizon;
            if (below <= 0.0f) {
                s.depth[i] = 0.02f;
                continue;
            }
            s.depth[i] = 0.1f + 0.9f * below / (float(s.height) - horizon);
            s.move(i, flow * below * (float(x) - cx), flow * below * below);
        }
    }
    return s;
}

// Directions and lengths (0 to 40 px) varying smoothly across the frame, over a smoothly
// varying depth.
inline Scene turbulentField() {
    Scene s("turbulentField_1080p", 1920, 1080);
    s.useDepth();
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const size_t i = s.at(x, y);
            const float fx = float(x) / float(s.width), fy = float(y) / float(s.height);
            const float angle = 3.0f * std::sin(2.1f * fx + 1.3f * std::cos(3.7f * fy)) + 2.0f * std::cos(4.3f * fy - 1.7f * fx);
            const float length = 20.0f + 20.0f * std::sin(5.3f * fx + 0.7f) * std::cos(3.1f * fy - 0.4f);
            s.move(i, length * std::cos(angle), length * std::sin(angle));
            s.depth[i] = 0.5f + 0.4f * std::sin(2.9f * fx + 1.1f) * std::cos(2.3f * fy);
        }
    }
    return s;
}

// As a renderer gives it: a sphere spinning about its vertical axis while it comes closer and
// drifts, its vectors varying over its surface, in front of a box turning slowly as it moves its
// own way, over a background panning with a little parallax.
inline Scene renderLike() {
    Scene s("renderLike_1080p", 1920, 1080);
    s.useDepth();
    const float sx = 1150.0f, sy = 520.0f, radius = 300.0f;
    const float bx = 550.0f, by = 500.0f;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const size_t i = s.at(x, y);
            const float ex = float(x) - sx, ey = float(y) - sy;
            const float r2 = (ex * ex + ey * ey) / (radius * radius);
            if (r2 < 1.0f) {
                const float nz = std::sqrt(1.0f - r2); // how far the surface faces the camera
                s.depth[i] = 0.7f + 0.25f * nz;
                s.move(i, 0.12f * nz * radius + 0.08f * ex + 30.0f, 0.08f * ey + 8.0f);
            } else if (x >= 300 && x < 800 && y >= 250 && y < 750) {
                const float turn = 0.02f;
                s.depth[i] = 0.45f + 0.0001f * float(x - 300);
                s.move(i, -turn * (float(y) - by) + 25.0f, turn * (float(x) - bx) - 12.0f);
            } else {
                s.depth[i] = 0.1f + 0.05f * float(y) / float(s.height);
                s.move(i, 15.0f + 0.004f * (float(y) - 540.0f), 1.0f);
            }
        }
    }
    return s;
}

} // namespace velmora_bench

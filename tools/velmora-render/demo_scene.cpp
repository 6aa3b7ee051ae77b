/*
 * Paints a small procedural scene and the motion and depth passes that belong to it. Objects are a
 * table of function pointers, one for the outline and one for the texture, both working in
 * top-down coordinates on a 480 x 270 canvas. For a sample point, nearestAt picks the covering
 * object and its entry supplies colour, motion and depth, so the three images agree; where nothing
 * covers the point, the background stands in. Rows are flipped on the way out, because the images
 * count them upward.
 */
#include "demo_scene.h"

#include <cmath>

namespace velmora::cli {
namespace {

struct Colour {
    float r, g, b;
};

struct Object {
    const char* name;
    float depth;
    float dx, dy;                     // pixels per frame; dy up
    bool (*inside)(float x, float y); // top-down pixel coordinates
    Colour (*colour)(float x, float y);
};

// Shapes in top-down coordinates on a 480 x 270 canvas; other sizes scale the canvas.
bool disc(float x, float y) {
    // The disc spans x 123 to 207. Its motion of 64 carries it to 187 to 271, across the pillar at
    // 218 to 246, so moving either shape can lose the overlap in depth.
    return std::hypot(x - 165.0f, y - 110.0f) < 42.0f;
}
bool pillar(float x, float y) {
    return x >= 218.0f && x < 246.0f && y >= 20.0f && y < 250.0f;
}
bool square(float x, float y) {
    // Turns the offset from the centre into the square's own axes, using the cosine and sine of 30
    // degrees; there the test is a plain half-width of 34.
    const float u = x - 330.0f, v = y - 170.0f; // rotated by 30 degrees
    const float a = 0.866f * u + 0.5f * v, b = -0.5f * u + 0.866f * v;
    return std::fabs(a) < 34.0f && std::fabs(b) < 34.0f;
}
bool ring(float x, float y) {
    const float d = std::hypot(x - 380.0f, y - 70.0f);
    return d < 36.0f && d > 18.0f;
}

Colour discColour(float x, float y) {
    // Depends on x - y alone, so the stripes run diagonally. At the disc's centre, 165 - 110 = 55
    // gives 1055, which leaves 15 modulo 16: not a stripe, so yellow.
    const bool stripe = std::fmod(std::fabs(x - y) + 1000.0f, 16.0f) < 8.0f;
    return stripe ? Colour{0.95f, 0.35f, 0.05f} : Colour{1.0f, 0.75f, 0.1f};
}
Colour pillarColour(float, float y) {
    const bool band = std::fmod(y, 24.0f) < 4.0f;
    return band ? Colour{0.9f, 0.9f, 0.92f} : Colour{0.18f, 0.22f, 0.32f};
}
Colour squareColour(float x, float y) {
    // The checks follow the canvas axes, not the square's, so the grid stays upright inside the
    // tilted outline.
    const bool check =
        (static_cast<int>(std::floor(x / 10.0f)) + static_cast<int>(std::floor(y / 10.0f))) % 2 ==
        0;
    return check ? Colour{0.05f, 0.7f, 0.75f} : Colour{0.9f, 1.0f, 1.0f};
}
Colour ringColour(float x, float) {
    const bool stripe = std::fmod(x, 12.0f) < 6.0f;
    return stripe ? Colour{0.85f, 0.1f, 0.6f} : Colour{1.0f, 0.6f, 0.9f};
}

// Drawn far to near; the nearest object covering a sample wins.
const Object kObjects[] = {
    {"orange disc, far (depth 0.35), moving right 64 px", 0.35f, 64.0f, 0.0f, disc, discColour},
    {"cyan square, middle (depth 0.6), moving up and right", 0.6f, 36.0f, 36.0f, square,
     squareColour},
    {"magenta ring, near (depth 0.85), moving down 48 px", 0.85f, 0.0f, -48.0f, ring, ringColour},
    {"blue pillar, nearest (depth 0.95), still: the disc's trail passes behind it", 0.95f, 0.0f,
     0.0f, pillar, pillarColour},
};

// Lower than the depth of the objects in the table, so the background counts as farthest.
constexpr float kBackgroundDepth = 0.05f;

Colour background(float x, float y) {
    // Warm tiles under a cool sky gradient, with mortar lines: detail that shows any smearing.
    const float sky = y / 270.0f;
    const int tx = static_cast<int>(std::floor(x / 24.0f)),
              ty = static_cast<int>(std::floor(y / 24.0f));
    const bool dark = (tx + ty) % 2 == 0;
    const bool mortar = std::fmod(x, 24.0f) < 1.5f || std::fmod(y, 24.0f) < 1.5f;
    // Mortar overrides the tile shade. At (30, 10) the tile is (1, 0), an odd sum, and the point
    // is clear of the lines, so k is 0.8.
    const float k = mortar ? 0.35f : (dark ? 0.55f : 0.8f);
    return Colour{k * (0.35f + 0.35f * sky), k * (0.4f + 0.2f * sky), k * (0.55f - 0.25f * sky)};
}

int nearestAt(float x, float y) {
    int hit = -1;
    // Compares depths rather than relying on table order; on equal depths the earlier entry stays.
    for (int i = 0; i < static_cast<int>(std::size(kObjects)); ++i)
        if (kObjects[i].inside(x, y) && (hit < 0 || kObjects[i].depth > kObjects[hit].depth))
            hit = i;
    return hit;
}

} // namespace

DemoScene buildDemoScene(int width, int height) {
    const Rect bounds{0, 0, width, height};
    DemoScene scene{
        RgbaImage(bounds, bounds), RgbaImage(bounds, bounds), RgbaImage(bounds, bounds), {}};
    // Canvas units per output pixel. At 960 wide sx is 0.5, so sampling steps half a unit per
    // pixel and a motion of 64 becomes 64 / 0.5 = 128 pixels.
    const float sx = 480.0f / width, sy = 270.0f / height;
    constexpr int kSamples = 4; // per axis: smooth colour edges; the passes take the pixel centre
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row; // OpenFX row of top-down row `row`
        for (int x = 0; x < width; ++x) {
            float rgb[3] = {0, 0, 0};
            for (int j = 0; j < kSamples; ++j)
                for (int i = 0; i < kSamples; ++i) {
                    const float px = (x + (i + 0.5f) / kSamples) * sx,
                                py = (row + (j + 0.5f) / kSamples) * sy;
                    const int hit = nearestAt(px, py);
                    const Colour c = hit < 0 ? background(px, py) : kObjects[hit].colour(px, py);
                    rgb[0] += c.r;
                    rgb[1] += c.g;
                    rgb[2] += c.b;
                }
            float* s = scene.source.at(x, y);
            for (int c = 0; c < 3; ++c) s[c] = rgb[c] / (kSamples * kSamples);
            s[3] = 1.0f;

            // One sample, not an average: mixing the disc's 64 with the still background at an
            // edge would give motions that no object has, and likewise for depth.
            const int hit = nearestAt((x + 0.5f) * sx, (row + 0.5f) * sy);
            float* v = scene.vectors.at(x, y);
            v[0] = hit < 0 ? 0.0f : kObjects[hit].dx / sx;
            v[1] = hit < 0 ? 0.0f : kObjects[hit].dy / sy;
            v[2] = 0.0f;
            v[3] = 1.0f;
            const float d = hit < 0 ? kBackgroundDepth : kObjects[hit].depth;
            float* z = scene.depth.at(x, y);
            z[0] = z[1] = z[2] = d;
            z[3] = 1.0f;
        }
    }
    for (const Object& o : kObjects) scene.description.push_back(o.name);
    return scene;
}

} // namespace velmora::cli

#pragma once

#include <string>
#include <vector>

#include "rgba_image.h"

namespace velmora::cli {

// A frame with matching passes: colour, raw pixel motion (R right, G up, as OpenFX counts y)
// and depth as grey (0 far, 1 near).
struct DemoScene {
    RgbaImage source;
    RgbaImage vectors;
    RgbaImage depth;
    std::vector<std::string> description; // one line per object
};

// A textured static background and objects at several depths, moving in different directions;
// a near static pillar stands in the path of a far object so the depth test shows.
DemoScene buildDemoScene(int width, int height);

} // namespace velmora::cli

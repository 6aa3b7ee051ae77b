#pragma once

#include <string>
#include <vector>

#include "rgba_image.h"

namespace velmora::cli {

// Motion as colour: hue for direction, brightness for length relative to the longest vector;
// still pixels are black. R and G of `vectors` are pixel displacements.
RgbaImage visualiseVectors(const RgbaImage& vectors);

// Depth (R) as grey that looks linear on screen once written with the sRGB curve.
RgbaImage visualiseDepth(const RgbaImage& depth);

struct Panel {
    std::string label; // upper-case letters and spaces
    const RgbaImage* image;
};

// Panels side by side on a dark sheet, each under its label, alpha composited over the sheet.
// Panels are placed by their display windows, so inputs with other data windows line up.
RgbaImage makeContactSheet(const std::vector<Panel>& panels);

} // namespace velmora::cli

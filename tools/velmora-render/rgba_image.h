#pragma once

#include <cstddef>
#include <vector>

namespace velmora::cli {

// A half-open pixel rectangle [x1, x2) x [y1, y2).
struct Rect {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;

    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
    bool empty() const { return x2 <= x1 || y2 <= y1; }
    bool contains(const Rect& other) const {
        return other.x1 >= x1 && other.y1 >= y1 && other.x2 <= x2 && other.y2 <= y2;
    }
    bool operator==(const Rect& o) const {
        return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2;
    }
};

// A float RGBA picture in OpenFX pixel coordinates (y up), rows stored bottom row first.
// `displayWindow` is the file's display window in the file's own coordinates (y down), kept
// so that a written file relates to its display window the way the input did.
struct RgbaImage {
    Rect bounds;
    Rect displayWindow;
    std::vector<float> pixels;

    RgbaImage() = default;
    RgbaImage(const Rect& bounds, const Rect& displayWindow);

    float* at(int x, int y) {
        return pixels.data() +
               (static_cast<std::size_t>(y - bounds.y1) * bounds.width() + (x - bounds.x1)) * 4;
    }
    const float* at(int x, int y) const {
        return pixels.data() +
               (static_cast<std::size_t>(y - bounds.y1) * bounds.width() + (x - bounds.x1)) * 4;
    }
};

} // namespace velmora::cli

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "render/decoding.h"

namespace velmora {

void checkWorkingGrid(int32_t width, int32_t height) {
    // Plane indices are signed 32-bit, so the grid must hold fewer than 2^31 pixels.
    const int64_t pixels = int64_t(width) * int64_t(height);
    if (width < 0 || height < 0 || pixels >= (int64_t(1) << 31)) {
        throw std::runtime_error("Velmora: output image of " + std::to_string(width) + " x " +
                                 std::to_string(height) +
                                 " pixels is too large (at most 2^31 - 1 pixels are supported)");
    }
}

GridRect renderWindowOnGrid(const ImageView& output) {
    // Grid column i is image column x1 + i; grid row a is image row y1 + height - 1 - a. In 64 bits,
    // since a host's window may lie anywhere.
    const auto cut = [](int64_t v, int32_t size) { return int32_t(std::clamp<int64_t>(v, 0, size)); };
    const int64_t top = int64_t(output.y1) + output.height;
    GridRect r{cut(int64_t(output.windowX1) - output.x1, output.width), cut(top - output.windowY2, output.height),
               cut(int64_t(output.windowX2) - output.x1, output.width), cut(top - output.windowY1, output.height)};
    if (r.x2 <= r.x1 || r.y2 <= r.y1) return GridRect();
    return r;
}

} // namespace velmora

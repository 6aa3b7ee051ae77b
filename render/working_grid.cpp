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

} // namespace velmora

/*
 * Copies an input image onto the output's pixel grid, turning bottom-up rows into top-down ones
 * and passing each float through sanitise. Nothing is scaled or interpolated: a cell takes the
 * pixel at its own image coordinates, or the nearest edge pixel where the input does not reach.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "render/decoding.h"
#include "core/row_parallel_executor.h"

namespace velmora {

void resampleToGrid(const ImageView& input, int32_t width, int32_t height, int32_t outputX1,
                    int32_t outputY1, FreshArray<Float4>& target) {
    checkWorkingGrid(width, height);
    if (input.data == nullptr || input.width <= 0 || input.height <= 0) {
        throw std::runtime_error("Velmora: an input image has no pixels");
    }
    target.resize(size_t(width) * size_t(height));
    Float4* out = target.data();
    const char* base = static_cast<const char*>(input.data);
    // Coordinates in 64 bits: bounds far apart must clamp, not wrap.
    const int64_t lastRow = int64_t(input.height) - 1;
    const int64_t lastColumn = int64_t(input.width) - 1;
    const int64_t columnShift = int64_t(outputX1) - input.x1;
    // Grid columns [inside0, inside1) read the input's columns unclamped, one after another.
    const int64_t inside0 = std::clamp<int64_t>(-columnShift, 0, width);
    // With an input of 100 columns starting at 20 and a 200-wide grid starting at 0, columnShift
    // is -20 and the run is [20, 120). The lower bound inside0 makes it empty when the two do not
    // overlap.
    const int64_t inside1 = std::clamp<int64_t>(lastColumn + 1 - columnShift, inside0, width);
    constexpr int64_t kPixelBytes = int64_t(sizeof(float) * 4);
    // Each row writes only its own cells of target, so rows need no locking.
    runRows(height, [&](int32_t first, int32_t end) {
        for (int32_t a = first; a < end; ++a) {
            // With height 1080 and both y1 at 0, a = 0 reads input row 1079.
            const int64_t r = std::clamp<int64_t>(int64_t(outputY1) + (height - 1 - a) - input.y1, 0, lastRow);
            const char* row = base + r * input.rowBytes;
            Float4* dst = out + int64_t(a) * width;
            const auto clamped = [&](int64_t i) {
                const int64_t c = std::clamp<int64_t>(columnShift + i, 0, lastColumn);
                float p[4];
                std::memcpy(p, row + c * kPixelBytes, sizeof p);
                dst[i] = Float4{sanitise(p[0]), sanitise(p[1]), sanitise(p[2]), sanitise(p[3])};
            };
            for (int64_t i = 0; i < inside0; ++i) clamped(i);
            // Float by float, so the compiler takes many at once.
            const char* from = row + (columnShift + inside0) * kPixelBytes;
            char* to = reinterpret_cast<char*>(dst + inside0);
            const int64_t floats = (inside1 - inside0) * 4;
            for (int64_t j = 0; j < floats; ++j) {
                float v;
                std::memcpy(&v, from + j * int64_t(sizeof v), sizeof v);
                v = sanitise(v);
                std::memcpy(to + j * int64_t(sizeof v), &v, sizeof v);
            }
            for (int64_t i = inside1; i < width; ++i) clamped(i);
        }
    });
}

} // namespace velmora

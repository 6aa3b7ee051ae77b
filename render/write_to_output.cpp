#include <algorithm>
#include <cstring>

#include "render/decoding.h"
#include "core/row_parallel_executor.h"

namespace velmora {

void writeToOutput(const Float4* buffer, const ImageView& output, int32_t width, int32_t height) {
    if (buffer == nullptr || output.data == nullptr || width <= 0 || height <= 0 || output.width <= 0 ||
        output.height <= 0) {
        return;
    }
    char* base = static_cast<char*>(output.data);
    // Columns are limited to the image as well as the window: a buffer wider than the image must
    // not write past the end of its rows.
    const int64_t columnFirst = std::max<int64_t>(0, int64_t(output.windowX1) - output.x1);
    const int64_t columnEnd = std::min<int64_t>({int64_t(width), int64_t(output.width),
                                                 int64_t(output.windowX2) - output.x1});
    if (columnFirst >= columnEnd) return;
    const size_t rowSpan = size_t(columnEnd - columnFirst) * sizeof(Float4);
    runRows(height, [&](int32_t first, int32_t end) {
        for (int32_t a = first; a < end; ++a) {
            const int64_t r = std::clamp<int64_t>(int64_t(height) - 1 - a, 0, int64_t(output.height) - 1);
            const int64_t y = int64_t(output.y1) + r;
            if (y < output.windowY1 || y >= output.windowY2) continue;
            char* row = base + r * output.rowBytes;
            std::memcpy(row + columnFirst * int64_t(sizeof(Float4)), buffer + int64_t(a) * width + columnFirst,
                        rowSpan);
        }
    });
}

} // namespace velmora

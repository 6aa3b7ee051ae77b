#pragma once
#include <cstdint>

namespace velmora {

// A validated view of one fetched host image (float RGBA, rows counted from the bottom).
// It does not own the pixels; they stay valid until the image is released.
struct ImageView {
    void* data = nullptr;  // first byte of pixel (x1, y1)
    int64_t rowBytes = 0;  // bytes from one row to the next row up; may be negative
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t windowX1 = 0; // area of interest, x2/y2 exclusive
    int32_t windowY1 = 0;
    int32_t windowX2 = 0;
    int32_t windowY2 = 0;
};

} // namespace velmora

/*
 * Allocates a picture's zero-filled pixel storage, sized from its bounds alone.
 */
#include "rgba_image.h"

namespace velmora::cli {

// Widening each side before multiplying avoids int overflow; 3x2 bounds give 24 floats.
RgbaImage::RgbaImage(const Rect& bounds_, const Rect& displayWindow_)
    : bounds(bounds_),
      displayWindow(displayWindow_),
      pixels(static_cast<std::size_t>(bounds_.width()) *
                 static_cast<std::size_t>(bounds_.height()) * 4,
             0.0f) {}

} // namespace velmora::cli

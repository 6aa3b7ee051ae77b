/*
 * Builds float RGBA images either in storage of their own or over pixels the caller owns, and
 * finds and fills their pixels. Both constructors reduce the layout to an origin at pixel (x1, y1)
 * and a signed row step. After that, pixel() does the addressing for both, and the fill methods go
 * through it.
 */
#include "host/host_image.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace velmora::host {

HostImage::HostImage(OfxRectI bounds, long rowBytes) : bounds_(bounds), rowBytes_(rowBytes) {
    const long width = static_cast<long>(bounds.x2) - bounds.x1;
    const long height = static_cast<long>(bounds.y2) - bounds.y1;
    if (width < 0 || height < 0) throw std::invalid_argument("image bounds are inverted");
    if (rowBytes_ == 0) rowBytes_ = width * kBytesPerPixel;
    // Only the magnitude matters for the size check. For a width of 10 the least is 160 bytes:
    // -176 passes, 162 fails because it is not a multiple of 4.
    const long stride = std::labs(rowBytes_);
    if (stride < width * kBytesPerPixel || stride % 4 != 0) {
        throw std::invalid_argument("row bytes must cover a row of float RGBA pixels and keep floats aligned");
    }
    // At least one pixel, so even an empty image has a real address to report.
    storageBytes_ = static_cast<size_t>(std::max(stride * height, static_cast<long>(kBytesPerPixel)));
    // The trailing parentheses zero the block, so a new image starts as transparent black.
    storage_.reset(new float[storageBytes_ / sizeof(float)]());
    unsigned char* base = reinterpret_cast<unsigned char*>(storage_.get());
    // With negative row bytes the bottom row sits at the end of the block.
    origin_ = rowBytes_ < 0 && height > 0 ? base + (height - 1) * stride : base;
}

std::shared_ptr<HostImage> HostImage::make(OfxRectI bounds, long rowBytes) {
    return std::make_shared<HostImage>(bounds, rowBytes);
}

// storage_ stays empty here, so destroying the image does not free the caller's pixels.
HostImage::HostImage(OfxRectI bounds, float* pixels, Borrowed)
    : bounds_(bounds), rowBytes_((static_cast<long>(bounds.x2) - bounds.x1) * kBytesPerPixel) {
    if (bounds.x2 < bounds.x1 || bounds.y2 < bounds.y1) throw std::invalid_argument("image bounds are inverted");
    if (pixels == nullptr) throw std::invalid_argument("an image over caller pixels needs pixels");
    origin_ = reinterpret_cast<unsigned char*>(pixels);
}

// The constructor is private and out of reach of make_shared, hence the plain new.
std::shared_ptr<HostImage> HostImage::over(OfxRectI bounds, float* pixels) {
    return std::shared_ptr<HostImage>(new HostImage(bounds, pixels, Borrowed{}));
}

bool HostImage::contains(int x, int y) const {
    // The upper bounds are exclusive: x1 = 5 and x2 = 8 hold columns 5, 6 and 7.
    return x >= bounds_.x1 && x < bounds_.x2 && y >= bounds_.y1 && y < bounds_.y2;
}

float* HostImage::pixel(int x, int y) {
    if (!contains(x, y)) return nullptr;
    // With 3 rows and rowBytes -160 the origin lies 320 bytes into the block; row y1 + 1 is then
    // at 160 and row y1 + 2 at 0.
    return reinterpret_cast<float*>(origin_ + static_cast<long>(y - bounds_.y1) * rowBytes_ +
                                    static_cast<long>(x - bounds_.x1) * kBytesPerPixel);
}

const float* HostImage::pixel(int x, int y) const { return const_cast<HostImage*>(this)->pixel(x, y); }

void HostImage::fill(float r, float g, float b, float a) {
    for (int y = bounds_.y1; y < bounds_.y2; ++y) {
        for (int x = bounds_.x1; x < bounds_.x2; ++x) {
            // Not null, since both loops stay inside the bounds; an empty image skips them.
            float* p = pixel(x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = a;
        }
    }
}

void HostImage::fillNaN() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    fill(nan, nan, nan, nan);
}

void HostImage::fillCoordinates() {
    for (int y = bounds_.y1; y < bounds_.y2; ++y) {
        for (int x = bounds_.x1; x < bounds_.x2; ++x) {
            float* p = pixel(x, y);
            p[0] = static_cast<float>(x);
            p[1] = static_cast<float>(y);
            // Pixel (12, 3) holds 3012. From a width of 1001 on, this value alone can repeat, as
            // (1000, 0) and (0, 1) both give 1000, but the first two channels still differ.
            p[2] = static_cast<float>(y * 1000 + x);
            p[3] = 1.0f;
        }
    }
}

}  // namespace velmora::host

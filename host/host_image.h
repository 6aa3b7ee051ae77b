// Host-owned float RGBA images, laid out as OpenFX wants: rows bottom-up, any bounds, any row
// bytes (negative included), data pointer at pixel (x1, y1).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "openfx/ofx_core.h"
#include "openfx/ofx_image_effect.h"

namespace velmora::host {

constexpr int kBytesPerPixel = 16;  // four 32-bit floats

class HostImage {
public:
    // rowBytes 0 means tightly packed (16 × width); a negative value stores the rows top-down in
    // memory, so stepping one row up moves the address down. |rowBytes| must be at least
    // 16 × width and a multiple of 4; otherwise std::invalid_argument.
    explicit HostImage(OfxRectI bounds, long rowBytes = 0);
    static std::shared_ptr<HostImage> make(OfxRectI bounds, long rowBytes = 0);
    // Over pixels the caller owns and keeps alive for as long as the host hands the image out:
    // rows packed (16 × width bytes) and bottom row first, from pixel (x1, y1). Nothing is
    // allocated, filled or copied.
    static std::shared_ptr<HostImage> over(OfxRectI bounds, float* pixels);

    OfxRectI bounds() const { return bounds_; }
    int width() const { return bounds_.x2 - bounds_.x1; }
    int height() const { return bounds_.y2 - bounds_.y1; }
    long rowBytes() const { return rowBytes_; }
    bool contains(int x, int y) const;

    void* data() { return origin_; }  // pixel (x1, y1)
    const void* data() const { return origin_; }
    // Four floats R, G, B, A; null outside the bounds.
    float* pixel(int x, int y);
    const float* pixel(int x, int y) const;

    void fill(float r, float g, float b, float a);
    void fillNaN();
    // Every pixel as (x, y, y*1000 + x, 1) so a misplaced read names its source pixel.
    void fillCoordinates();

    // What the host reports on the fetched image. The storage above is unaffected; a test
    // changes these to make the plug-in see a wrong depth, layout or address.
    std::string pixelDepth = kOfxBitDepthFloat;
    std::string components = kOfxImageComponentRGBA;
    std::string preMultiplication = kOfxImagePreMultiplied;
    std::string field = "OfxFieldNone";
    double pixelAspectRatio = 1.0;
    OfxPointD renderScale{1.0, 1.0};
    std::optional<OfxRectI> reportedBounds;
    std::optional<OfxRectI> reportedRegionOfDefinition;  // default: the bounds
    std::optional<int> reportedRowBytes;
    std::optional<void*> reportedData;

private:
    struct Borrowed {};
    HostImage(OfxRectI bounds, float* pixels, Borrowed);

    OfxRectI bounds_;
    long rowBytes_;
    std::unique_ptr<float[]> storage_;
    size_t storageBytes_ = 0;
    unsigned char* origin_ = nullptr;
};

}  // namespace velmora::host

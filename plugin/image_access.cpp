#include "plugin/image_access.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "plugin/host_suites.h"
#include "plugin/parameter_access.h"

namespace velmora {

namespace {

[[noreturn]] void throwBadBounds() { throw std::runtime_error(kBadImageGeometry); }

// Extents are taken in 64 bits: bounds such as x1 = INT_MIN, x2 = INT_MAX must be refused,
// not wrapped into a small positive width.
int32_t extent(int lower, int upper) {
    const int64_t size = int64_t(upper) - int64_t(lower);
    if (size <= 0 || size > std::numeric_limits<int32_t>::max()) throwBadBounds();
    return static_cast<int32_t>(size);
}

} // namespace

ImageView makeImageView(OfxPropertySetHandle image) {
    if (readStringProperty(image, kOfxImageEffectPropPixelDepth, 0) != kOfxBitDepthFloat ||
        readStringProperty(image, kOfxImageEffectPropComponents, 0) != kOfxImageComponentRGBA) {
        throw std::runtime_error(kNotFloatRgba);
    }
    const OfxPropertySuiteV1* props = hostSuites().propertySuite;
    int bounds[4] = {0, 0, 0, 0};
    int rowBytes = 0;
    void* data = nullptr;
    if (props == nullptr) throwBadBounds();
    // A value the host did not answer would leave a made-up geometry (a bound of 0 beside true
    // ones) that can reach past the pixels the host holds.
    auto answered = [](OfxStatus status) {
        if (status != kOfxStatOK) throwBadBounds();
    };
    for (int i = 0; i < 4; ++i) answered(props->propGetInt(image, kOfxImagePropBounds, i, &bounds[i]));
    answered(props->propGetInt(image, kOfxImagePropRowBytes, 0, &rowBytes));
    answered(props->propGetPointer(image, kOfxImagePropData, 0, &data));
    ImageView view;
    view.data = data;
    view.rowBytes = int64_t(rowBytes);
    view.x1 = bounds[0];
    view.y1 = bounds[1];
    if (data == nullptr) throwBadBounds();
    view.width = extent(bounds[0], bounds[2]);
    view.height = extent(bounds[1], bounds[3]);
    const int64_t magnitude = view.rowBytes < 0 ? -view.rowBytes : view.rowBytes;
    if (magnitude < int64_t(view.width) * 16) throwBadBounds();
    view.windowX1 = bounds[0];
    view.windowY1 = bounds[1];
    view.windowX2 = bounds[2];
    view.windowY2 = bounds[3];
    return view;
}

void FetchedImages::releaseAll() {
    const OfxImageEffectSuiteV1* effects = hostSuites().imageEffectSuite;
    for (OfxPropertySetHandle* image : {&source, &motionVectors, &depthMap, &output}) {
        if (*image != nullptr && effects != nullptr) effects->clipReleaseImage(*image);
        *image = nullptr;
    }
}

} // namespace velmora

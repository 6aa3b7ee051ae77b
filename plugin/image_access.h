#pragma once
#include "openfx/ofx_core.h"
#include "render/image_view.h"

namespace velmora {

// What makeImageView throws, as std::runtime_error.
inline constexpr char kNotFloatRgba[] = "Expected float RGBA image";
inline constexpr char kBadImageGeometry[] = "Invalid image bounds or stride";

// Validates a fetched image as float RGBA with sound bounds and row bytes. Throws
// std::runtime_error(kNotFloatRgba) or (kBadImageGeometry).
ImageView makeImageView(OfxPropertySetHandle image);

// The images one render fetched; each non-null handle is handed back exactly once.
struct FetchedImages {
    OfxPropertySetHandle source = nullptr;
    OfxPropertySetHandle motionVectors = nullptr;
    OfxPropertySetHandle depthMap = nullptr;
    OfxPropertySetHandle output = nullptr;

    void releaseAll();
};

// Releases every fetched image on every way out of a render, exceptions included.
class FetchedImagesGuard {
public:
    explicit FetchedImagesGuard(FetchedImages& images) : images_(images) {}
    ~FetchedImagesGuard() { images_.releaseAll(); }
    FetchedImagesGuard(const FetchedImagesGuard&) = delete;
    FetchedImagesGuard& operator=(const FetchedImagesGuard&) = delete;

private:
    FetchedImages& images_;
};

} // namespace velmora

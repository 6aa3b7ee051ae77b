// Image geometry the effect must refuse before it computes anything from it: bounds whose extent
// does not fit 32 bits (however they wrap), empty or inverted bounds, row bytes too short for a
// row of either sign, and a null data pointer.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/property_set.h"
#include "plugin/host_suites.h"
#include "plugin/image_access.h"
#include "tests/support/module_fixture.h"

namespace velmora::robustness {
namespace {

class ImageBounds : public ::testing::Test {
protected:
    void SetUp() override {
        hostSuites().host = const_cast<OfxHost*>(host_.ofxHost());
        ASSERT_EQ(loadHostSuites(), kOfxStatOK);
    }
    void TearDown() override { unloadHostSuites(); }

    ImageView view(OfxRectI bounds, int rowBytes, void* data) {
        return viewWithBounds({bounds.x1, bounds.y1, bounds.x2, bounds.y2}, rowBytes, data);
    }
    ImageView viewWithBounds(std::vector<int> bounds, int rowBytes, void* data) {
        host::PropertySet image(&host_, false);
        image.defineString(kOfxImageEffectPropPixelDepth, {kOfxBitDepthFloat});
        image.defineString(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
        image.defineInt(kOfxImagePropBounds, std::move(bounds));
        image.defineInt(kOfxImagePropRowBytes, {rowBytes});
        image.definePointer(kOfxImagePropData, {data});
        return makeImageView(image.handle());
    }

    host::Host host_;
    float pixel_[4] = {};
};

TEST_F(ImageBounds, ExtentsThatDoNotFit32BitsAreRefusedNotWrapped) {
    struct Case {
        const char* what;
        OfxRectI bounds;
        int rowBytes;
    };
    const Case cases[] = {
        {"x1 = INT_MIN, x2 = INT_MAX (wraps to -1)", {INT_MIN, 0, INT_MAX, 1}, INT_MAX},
        {"y1 = INT_MIN, y2 = INT_MAX (wraps to -1)", {0, INT_MIN, 1, INT_MAX}, 16},
        {"x extent of exactly 2^31 (wraps to INT_MIN)", {-1, 0, INT_MAX, 1}, INT_MAX},
        {"y extent of exactly 2^31", {0, INT_MIN, 1, 0}, 16},
        {"x2 wrapped below x1", {INT_MAX - 1, 0, INT_MIN + 2, 1}, 64},
        {"empty", {5, 5, 5, 9}, 16},
        {"inverted", {0, 9, 1, 5}, 16},
        {"row bytes short of a row", {0, 0, 4, 4}, 63},
        {"negative row bytes short of a row", {0, 0, 4, 4}, -60},
        {"row bytes INT_MIN for a row wider than 2^27", {0, 0, INT_MAX, 1}, INT_MIN},
        {"zero row bytes", {0, 0, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const ImageView v = view(c.bounds, c.rowBytes, pixel_);
            ADD_FAILURE() << "accepted as " << v.width << " x " << v.height;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid image bounds or stride");
        }
    }
}

TEST_F(ImageBounds, NullDataIsRefused) {
    EXPECT_THROW(view(OfxRectI{0, 0, 1, 1}, 16, nullptr), std::runtime_error);
}

// The host holds 4 x 4 pixels at (0, -4); a bound it does not answer must not be read as 0,
// which would make a taller image of it.
TEST_F(ImageBounds, ABoundTheHostDoesNotAnswerIsRefused) {
    float pixels[4 * 4 * 4] = {};
    EXPECT_THROW(viewWithBounds({0, -4, 4}, 64, pixels), std::runtime_error);
    EXPECT_NO_THROW(viewWithBounds({0, -4, 4, 0}, 64, pixels));
}

TEST_F(ImageBounds, ExtremeButSoundBoundsKeepTheirExactExtent) {
    const ImageView low = view({INT_MIN, INT_MIN, INT_MIN + 1, INT_MIN + 2}, -16, pixel_);
    EXPECT_EQ(low.width, 1);
    EXPECT_EQ(low.height, 2);
    EXPECT_EQ(low.rowBytes, -16);
    const ImageView high = view({INT_MAX - 1, INT_MAX - 3, INT_MAX, INT_MAX}, 16, pixel_);
    EXPECT_EQ(high.width, 1);
    EXPECT_EQ(high.height, 3);
    EXPECT_EQ(high.x1, INT_MAX - 1);
}

}  // namespace
}  // namespace velmora::robustness

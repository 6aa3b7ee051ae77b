// Images through the image-effect suite: what a fetched image reports, and the record of
// every fetch and release.
#include "tests/host/fake_fixture.h"

namespace velmora::host::testing {
namespace {

// Calls the suites directly on a created instance, with no render in between, so the fetch and
// release records hold only what the test itself does.
class ImageFetchTest : public FakeEffectTest {
protected:
    void SetUp() override {
        FakeEffectTest::SetUp();
        describeAndCreate();
        fx = effects();
        ps = props();
    }

    // Gives back whatever handle the suite left, which is null when no image was given. A non-null
    // handle belongs to the caller, who must release it to bring unreleasedImages back down.
    OfxPropertySetHandle fetch(const char* clip, double time, OfxStatus expected = kOfxStatOK) {
        OfxImageClipHandle c = nullptr;
        EXPECT_EQ(fx->clipGetHandle(instance->handle(), clip, &c, nullptr), kOfxStatOK);
        OfxPropertySetHandle image = nullptr;
        EXPECT_EQ(fx->clipGetImage(c, time, nullptr, &image), expected) << clip;
        return image;
    }

    const OfxImageEffectSuiteV1* fx = nullptr;
    const OfxPropertySuiteV1* ps = nullptr;
};

TEST_F(ImageFetchTest, ReportedAddressingFindsEveryPixel) {
    // Six pixels take 96 bytes when packed. -96 stores the rows top first, and 160 adds 64 bytes
    // of padding to each row.
    for (long rowBytes : {0L, -96L, 160L}) {
        SCOPED_TRACE(rowBytes);
        auto image = HostImage::make({-2, 3, 4, 7}, rowBytes);
        image->fillCoordinates();
        instance->setImage("Source", image, 1.0);
        OfxPropertySetHandle h = fetch("Source", 1.0);
        void* data = nullptr;
        int bounds[4] = {};
        int reportedRowBytes = 0;
        ASSERT_EQ(ps->propGetPointer(h, kOfxImagePropData, 0, &data), kOfxStatOK);
        ASSERT_EQ(ps->propGetIntN(h, kOfxImagePropBounds, 4, bounds), kOfxStatOK);
        ASSERT_EQ(ps->propGetInt(h, kOfxImagePropRowBytes, 0, &reportedRowBytes), kOfxStatOK);
        EXPECT_EQ(std::vector<int>(bounds, bounds + 4), (std::vector<int>{-2, 3, 4, 7}));
        for (int y = bounds[1]; y < bounds[3]; ++y) {
            for (int x = bounds[0]; x < bounds[2]; ++x) {
                // Uses only the reported values, as an effect would. With -96 the top row, y = 6,
                // starts 288 bytes before data, so the offset has to be signed.
                const char* at = static_cast<const char*>(data) + long(y - bounds[1]) * reportedRowBytes +
                                 (x - bounds[0]) * 16L;
                const auto* p = reinterpret_cast<const float*>(at);
                ASSERT_EQ(p[0], x);
                ASSERT_EQ(p[1], y);
            }
        }
        fx->clipReleaseImage(h);
    }
}

TEST_F(ImageFetchTest, OverridesChangeOnlyWhatIsReported) {
    auto image = HostImage::make({0, 0, 4, 4});
    image->pixelDepth = kOfxBitDepthHalf;
    image->components = kOfxImageComponentRGB;
    // The pixels stay a 4 × 4 float image. Only the report claims zero width, an odd negative row
    // length and no data, and the host passes such contradictions on unchecked.
    image->reportedBounds = OfxRectI{0, 0, 0, 4};
    image->reportedRowBytes = -63;
    // An override set to null is not the same as no override: the image then reports null instead
    // of its real address.
    image->reportedData = nullptr;
    instance->setImage("Source", image);
    OfxPropertySetHandle h = fetch("Source", 0.0);
    // The set is read through the handle, so every check has to come before the release that ends
    // the handle.
    const PropertySet* set = PropertySet::fromHandle(h);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthHalf);
    EXPECT_EQ(set->getString(kOfxImageEffectPropComponents), kOfxImageComponentRGB);
    EXPECT_EQ(set->getInts(kOfxImagePropBounds), (std::vector<int>{0, 0, 0, 4}));
    EXPECT_EQ(set->getInt(kOfxImagePropRowBytes), -63);
    EXPECT_EQ(set->getPointer(kOfxImagePropData), nullptr);
    EXPECT_EQ(set->getString(kOfxPropType), kOfxTypeImage);
    fx->clipReleaseImage(h);
}

TEST_F(ImageFetchTest, EachFetchIsOwnHandleReleasedExactlyOnce) {
    instance->setImage("Source", HostImage::make({0, 0, 2, 2}));
    OfxPropertySetHandle first = fetch("Source", 0.0);
    OfxPropertySetHandle second = fetch("Source", 0.0);
    // The same image at the same time still gives a new handle for each fetch, which is what lets
    // the host pair each release with its fetch.
    EXPECT_NE(first, second);
    EXPECT_EQ(instance->unreleasedImages(), 2);

    EXPECT_EQ(fx->clipReleaseImage(first), kOfxStatOK);
    // The second release is refused and counted as a bad one, but it does not lower the number of
    // unreleased images: two fetched, one released, one left.
    EXPECT_EQ(fx->clipReleaseImage(first), kOfxStatErrBadHandle);
    void* data = nullptr;
    EXPECT_EQ(ps->propGetPointer(first, kOfxImagePropData, 0, &data), kOfxStatErrBadHandle);  // read after release
    EXPECT_EQ(instance->unreleasedImages(), 1);
    EXPECT_EQ(badReleases(*instance), 1);

    // This is a live property set handle, but not an image, so it is refused as well.
    EXPECT_EQ(fx->clipReleaseImage(instance->properties().handle()), kOfxStatErrBadHandle);
    EXPECT_EQ(fx->clipReleaseImage(second), kOfxStatOK);
    EXPECT_EQ(instance->unreleasedImages(), 0);
    const std::vector<ImageRelease> releases = instance->releases();
    // Four release calls leave three records: first, first again, and second. The handle that
    // never was an image is not recorded with the instance.
    ASSERT_EQ(releases.size(), 3u);
    EXPECT_EQ(releases[0].image, first);
    EXPECT_EQ(releases[2].clip, "Source");
}

TEST_F(ImageFetchTest, MissingImagesAndFaultsGiveNoHandle) {
    // Source has an image at time 1 alone, while Mask, set without a time, would serve any time if
    // it were connected.
    instance->setImage("Source", HostImage::make({0, 0, 2, 2}), 1.0);
    instance->setImage("Mask", HostImage::make({0, 0, 2, 2}));
    fetch("Source", 2.0, kOfxStatFailed);  // no image at that time
    fetch("Mask", 0.0, kOfxStatFailed);    // not connected
    faults.failImageFetch(*instance, "Source", kOfxStatErrMemory);
    fetch("Source", 1.0, kOfxStatErrMemory);
    // The last argument asks for an OK status with a null handle, so an effect that checks nothing
    // but the status can be tested. The same call without it clears the fault.
    faults.failImageFetch(*instance, "Source", kOfxStatOK, true);
    EXPECT_EQ(fetch("Source", 1.0, kOfxStatOK), nullptr);
    faults.failImageFetch(*instance, "Source", kOfxStatOK);  // clears
    OfxPropertySetHandle image = fetch("Source", 1.0, kOfxStatOK);
    EXPECT_NE(image, nullptr);
    fx->clipReleaseImage(image);

    const std::vector<ImageFetch> fetches = instance->fetches();
    // Failed fetches are recorded too. The first four gave no handle and so leave nothing to
    // release.
    ASSERT_EQ(fetches.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(fetches[i].image, nullptr);
    EXPECT_EQ(fetches[2].status, kOfxStatErrMemory);
    EXPECT_EQ(instance->unreleasedImages(), 0);
}

TEST_F(ImageFetchTest, RegionOfDefinitionFollowsTheImage) {
    instance->setImage("Source", HostImage::make({-5, 1, 7, 9}));
    OfxImageClipHandle clip = instance->clip("Source")->handle();
    OfxRectD rod{};
    // With nothing else set, the region is the image's bounds converted to doubles.
    ASSERT_EQ(fx->clipGetRegionOfDefinition(clip, 0.0, &rod), kOfxStatOK);
    EXPECT_EQ(rod.x1, -5.0);
    EXPECT_EQ(rod.y2, 9.0);
    // An explicit region wins over the image, which is still set on the clip.
    instance->setClipRegionOfDefinition("Source", OfxRectD{0, 0, 1920, 1080});
    ASSERT_EQ(fx->clipGetRegionOfDefinition(clip, 0.0, &rod), kOfxStatOK);
    EXPECT_EQ(rod.x2, 1920.0);
}

TEST_F(ImageFetchTest, ImageMemoryIsNotOffered) {
    OfxImageMemoryHandle memory = nullptr;
    void* p = nullptr;
    EXPECT_EQ(fx->imageMemoryAlloc(instance->handle(), 64, &memory), kOfxStatErrUnsupported);
    // memory is still null here because the allocation was refused, and the answer is the same
    // unsupported status.
    EXPECT_EQ(fx->imageMemoryFree(memory), kOfxStatErrUnsupported);
    EXPECT_EQ(fx->imageMemoryLock(memory, &p), kOfxStatErrUnsupported);
    EXPECT_EQ(fx->imageMemoryUnlock(memory), kOfxStatErrUnsupported);
}

}  // namespace
}  // namespace velmora::host::testing

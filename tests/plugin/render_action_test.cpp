// The render action end to end: the real module rendering through our test host, checked
// against the failure table, the engine choice, the inspection views and the library itself.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/render_settings.h"
#include "host/testing/fault_injector.h"
#include "render/decoding.h"
#include "smear/cpu_renderer.h"
#include "tests/support/module_fixture.h"
#include "tests/support/test_scene.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC 12's LeakSanitizer crashes at this binary's exit on a bogus block of dynamic thread-local
// storage, which it then reads. Without that storage as roots its check only gets stricter.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() { return "use_tls=0"; }
#endif

namespace velmora::testing {
namespace {

// The tests render small synthetic scenes through the loaded module and check the returned status,
// the pixels, the messages and the release of images. The shared fixture supplies a host, a
// described module and a created instance; a test then connects a scene's clips, sets parameters,
// renders, and inspects the output image and the host's records. An output that is still all NaN
// is the evidence that a render wrote nothing. Several tests expect the GPU ON mode to fail, so
// they need a machine without a usable GPU.
constexpr const char* kFallbackPrefix = "CPU fallback - ";
constexpr const char* kOnPrefix = "GPU ON could not render: ";
constexpr const char* kOnSuffix = " Select ON if supported or OFF (CPU) to allow CPU rendering.";

// Parameter values, connections and records live on the one instance, so they carry over between
// renders within a test. Tests that render more than once have to reset whatever the next step
// must not inherit.
class RenderAction : public ::testing::Test {
protected:
    void SetUp() override {
        // The null checks stop the set-up early, because each helper below dereferences the
        // instance.
        plugin_ = describedModule(host_);
        ASSERT_NE(plugin_, nullptr);
        instance_ = createdInstance(*plugin_);
        ASSERT_NE(instance_, nullptr);
    }

    // Connects the scene's clips; vectors and depth only when asked.
    void use(const Scene& scene, bool withVectors = true, bool withDepth = true) {
        useScene(*instance_, scene);
        instance_->setClipConnected("MotionVectors", withVectors);
        instance_->setClipConnected("DepthMap", withDepth);
    }

    OfxStatus render(host::RenderArgs args = {}) { return instance_->render(args); }

    // The last renderer status logged; warnings and errors log under their own id.
    std::string rendererStatus() const {
        // The search runs from the newest line backwards, because a warning or error logged after
        // the status has another id and must be stepped over. With no status line at all the
        // result is an empty string, which matches no expected status.
        const auto logs = instance_->logMessages();
        for (auto line = logs.rbegin(); line != logs.rend(); ++line) {
            if (line->id == "Velmora.Renderer") return line->text;
        }
        return std::string();
    }

    // The reason shows as the effect's persistent message and as one log line, both starting with it.
    void expectTold(const char* type, const std::string& reason) const {
        // This fits messages carried under the Velmora.Render id only; GPU and depth messages use
        // other ids and are checked in their own tests. The log line has to be the very last one,
        // so nothing may be logged after the reason.
        const auto persistent = instance_->persistentMessage();
        ASSERT_TRUE(persistent.has_value());
        EXPECT_EQ(persistent->type, type);
        EXPECT_EQ(persistent->id, "Velmora.Render");
        // rfind with position 0 can match only at the start of the text, so this is a prefix test.
        // It lets callers leave out the variable tail of a message.
        EXPECT_EQ(persistent->text.rfind(reason, 0), 0u) << persistent->text;
        const auto logs = instance_->logMessages();
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back().text, persistent->text);
    }

    void expectEveryImageReleasedOnce() const {
        // The two checks cover opposite mistakes: an image fetched and never given back, and a
        // release the host counts as bad.
        EXPECT_EQ(instance_->unreleasedImages(), 0);
        EXPECT_EQ(host::testing::badReleases(*instance_), 0);
    }

    // Members are destroyed in reverse order, so the instance goes first, then the plug-in it came
    // from, and the host they both use last. Reordering these lines would break that.
    host::Host host_;
    std::unique_ptr<Plugin> plugin_;
    std::unique_ptr<Instance> instance_;
};

// ---------------------------------------------------------------------------------------------
// The failure table

TEST_F(RenderAction, RefusesHostGpuRenderingBeforeFetchingAnything) {
    const Scene scene = makeScene({0, 0, 8, 8});
    use(scene);
    for (int flag = 0; flag < 3; ++flag) {
        // Fresh arguments on each turn leave exactly one of the three flags set: 0 is CUDA, 1 is
        // OpenCL and 2 is Metal.
        host::RenderArgs args;
        (flag == 0 ? args.cudaEnabled : flag == 1 ? args.openCLEnabled : args.metalEnabled) = 1;
        EXPECT_EQ(render(args), kOfxStatErrUnsupported) << flag;
    }
    // The refusal has to come before the first fetch; with no image taken there is nothing to
    // release either.
    EXPECT_TRUE(instance_->fetches().empty());
    EXPECT_TRUE(allNaN(*scene.output));
}

TEST_F(RenderAction, AnEarlyAbortFetchesNothingAndKeepsThePreviousError) {
    const Scene scene = makeScene({0, 0, 8, 8});
    use(scene);
    ASSERT_EQ(instance_->setChoice("gpuMode", "ON"), kOfxStatOK);
    // This failing render exists to leave a persistent error behind, which the aborted render
    // below must not clear.
    ASSERT_EQ(render(), kOfxStatFailed);
    ASSERT_TRUE(instance_->persistentMessage().has_value());
    // Clearing the records drops the fetches of the failed render but keeps the persistent
    // message, so both checks after the abort speak about the aborted render.
    instance_->clearRecords();

    instance_->setAbort(true);
    // An abort is not an error to the host, so the status is OK although no pixel was written.
    EXPECT_EQ(render(), kOfxStatOK);
    EXPECT_TRUE(instance_->fetches().empty());
    EXPECT_TRUE(instance_->persistentMessage().has_value());
    EXPECT_TRUE(allNaN(*scene.output));
}

TEST_F(RenderAction, StatusesOfTheFailureTable) {
    using host::testing::FaultInjector;
    FaultInjector faults(host_);
    struct Case {
        const char* what;
        std::function<void(Instance&, FaultInjector&)> arrange;
        OfxStatus expected;
        const char* reason = nullptr; // what the user is told, when there is something to tell
    };
    // The status depends on what is missing. No parameter set gives an unknown error and a missing
    // required clip a bad handle. A Source or Output without an image is an image format error,
    // while a connected optional clip without one is a plain failure. A fetch that reports OK but
    // hands back null counts as no image.
    const Case cases[] = {
        {"no parameter set", [](Instance&, FaultInjector& f) { f.failGetParamSet(kOfxStatErrBadHandle); },
         kOfxStatErrUnknown},
        {"no Source clip", [](Instance&, FaultInjector& f) { f.failClipGetHandle("Source", kOfxStatErrUnknown); },
         kOfxStatErrBadHandle},
        {"no Output clip", [](Instance&, FaultInjector& f) { f.failClipGetHandle("Output", kOfxStatErrUnknown); },
         kOfxStatErrBadHandle},
        {"Source fetch fails", [](Instance& i, FaultInjector& f) { f.failImageFetch(i, "Source", kOfxStatFailed); },
         kOfxStatErrImageFormat, "Source has no image at time 12."},
        {"Source comes back null",
         [](Instance& i, FaultInjector& f) { f.failImageFetch(i, "Source", kOfxStatOK, true); }, kOfxStatErrImageFormat,
         "Source has no image at time 12."},
        {"Output fetch fails", [](Instance& i, FaultInjector& f) { f.failImageFetch(i, "Output", kOfxStatFailed); },
         kOfxStatErrImageFormat, "Output has no image at time 12."},
        {"connected vectors give no image",
         [](Instance& i, FaultInjector& f) { f.failImageFetch(i, "MotionVectors", kOfxStatFailed); }, kOfxStatFailed,
         "MotionVectors has no image at time 12."},
        {"connected depth gives no image",
         [](Instance& i, FaultInjector& f) { f.failImageFetch(i, "DepthMap", kOfxStatOK, true); }, kOfxStatFailed,
         "DepthMap has no image at time 12."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Scene scene = makeScene({0, 0, 8, 8});
        use(scene);
        // Old log lines must go first, since the reason is looked for in the last line logged.
        instance_->clearRecords();
        c.arrange(*instance_, faults);
        host::RenderArgs args;
        // The time is part of the expected text, which ends in "at time 12." with no decimals.
        args.time = 12.0;
        EXPECT_EQ(render(args), c.expected);
        EXPECT_TRUE(allNaN(*scene.output));
        // The failing clip may come after others that were already fetched, so the error path has
        // to give those back as well.
        expectEveryImageReleasedOnce();
        if (c.reason != nullptr) expectTold(kOfxMessageError, c.reason);
        // Faults stay armed until they are cleared. Image fetch faults are kept per instance and
        // clip and need the separate loop below; a leftover one would fail the next case for the
        // wrong reason.
        faults.clearFaults();
        for (const char* clip : {"Source", "MotionVectors", "DepthMap", "Output"}) faults.clearImageFetchFault(*instance_, clip);
    }
}

TEST_F(RenderAction, InvalidImagesFailTheRenderAndAreStillReleased) {
    struct Case {
        const char* what;
        const char* clip;
        // This changes what the host reports about an image, just before the image is connected,
        // so the module meets the bad description when it fetches the clip.
        std::function<void(HostImage&)> spoil;
        const char* reason;
    };
    // A row of 8 pixels at 16 bytes each needs 128 bytes, so strides of 127 and -127 are both too
    // short: the size of the stride counts, not its sign. The widest bounds run from -2147483648
    // to 2147483647, a width of 4294967295 that does not fit in a 32-bit int, so it cannot be
    // computed in one. The width 4 - 4 = 0 and the height 0 - 8 = -8 are rejected as well.
    const Case cases[] = {
        {"half float source", "Source", [](HostImage& i) { i.pixelDepth = kOfxBitDepthHalf; },
         "Source is not 32-bit float RGBA."},
        {"RGB output", "Output", [](HostImage& i) { i.components = kOfxImageComponentRGB; },
         "Output is not 32-bit float RGBA."},
        {"alpha-only vectors", "MotionVectors", [](HostImage& i) { i.components = kOfxImageComponentAlpha; },
         "MotionVectors is not 32-bit float RGBA."},
        {"empty width", "Source", [](HostImage& i) { i.reportedBounds = OfxRectI{4, 0, 4, 8}; },
         "Source has invalid bounds or row stride."},
        {"negative height", "DepthMap", [](HostImage& i) { i.reportedBounds = OfxRectI{0, 8, 8, 0}; },
         "DepthMap has invalid bounds or row stride."},
        {"null data", "Output", [](HostImage& i) { i.reportedData = nullptr; },
         "Output has invalid bounds or row stride."},
        {"row bytes one short", "Source", [](HostImage& i) { i.reportedRowBytes = 16 * 8 - 1; },
         "Source has invalid bounds or row stride."},
        {"negative row bytes one short", "MotionVectors", [](HostImage& i) { i.reportedRowBytes = -(16 * 8 - 1); },
         "MotionVectors has invalid bounds or row stride."},
        {"bounds that overflow 32 bits", "Source",
         [](HostImage& i) { i.reportedBounds = OfxRectI{-2147483647 - 1, 0, 2147483647, 8}; },
         "Source has invalid bounds or row stride."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene = makeScene({0, 0, 8, 8});
        // The reference is to the scene's own pointer, so spoiling the image changes what is
        // connected later. A name other than the first three selects the depth image.
        std::shared_ptr<HostImage>& image = std::strcmp(c.clip, "Source") == 0          ? scene.source
                                            : std::strcmp(c.clip, "Output") == 0        ? scene.output
                                            : std::strcmp(c.clip, "MotionVectors") == 0 ? scene.vectors
                                                                                          : scene.depth;
        c.spoil(*image);
        use(scene);
        instance_->clearRecords();
        EXPECT_EQ(render(), kOfxStatFailed);
        EXPECT_TRUE(allNaN(*scene.output));
        // The spoiled image was itself fetched successfully, so it must be released like the valid
        // ones.
        expectEveryImageReleasedOnce();
        expectTold(kOfxMessageError, c.reason);
    }
}

TEST_F(RenderAction, NegativeRowBytesAreReadAndWrittenCorrectly) {
    const OfxRectI bounds{-3, 5, 21, 19};
    // Both scenes use the same bounds and seed, so they hold the same pixels and differ only in
    // memory layout once the loop below has run.
    Scene flipped = makeScene(bounds, 11), packed = makeScene(bounds, 11);
    for (auto* image : {&flipped.source, &flipped.vectors, &flipped.depth, &flipped.output}) {
        // The bounds are 24 pixels wide, so the stride is -(384 + 32) = -416 bytes: rows run
        // backwards through memory with 32 bytes of padding each. Code that assumed a positive or
        // tightly packed stride would read or write the wrong row.
        auto copy = HostImage::make(bounds, -16 * (bounds.x2 - bounds.x1) - 32);
        for (int y = bounds.y1; y < bounds.y2; ++y)
            for (int x = bounds.x1; x < bounds.x2; ++x) std::memcpy(copy->pixel(x, y), (*image)->pixel(x, y), 16);
        *image = copy;
    }
    use(packed);
    ASSERT_EQ(render(), kOfxStatOK);
    use(flipped);
    ASSERT_EQ(render(), kOfxStatOK);
    // Pixels are compared by position and byte for byte, 16 bytes each. The padding is left out,
    // as it is not part of the frame.
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x)
            ASSERT_EQ(std::memcmp(flipped.output->pixel(x, y), packed.output->pixel(x, y), 16), 0) << x << "," << y;
}

// ---------------------------------------------------------------------------------------------
// Engine choice

TEST_F(RenderAction, GpuOnWithoutAUsableGpuReportsTheReason) {
    // Without a driver the CUDA runtime's own words come through, made a sentence; without CUDA,
    // the build says so.
#ifdef VELMORA_WITH_CUDA
    const std::string runtimeReason = "CUDA driver version is insufficient for CUDA runtime version";
    // The error sentence gets a full stop added because advice follows it; the fallback status
    // below uses the runtime's words without one.
    const std::string reason = runtimeReason + ".";
#else
    const std::string runtimeReason = "CUDA support is not included in this build.";
    // This text already ends in a full stop, so the error and the fallback status share it
    // unchanged.
    const std::string reason = runtimeReason;
#endif
    // Trails long enough to draw the long-trail warning must not change the error's text.
    for (const bool longTrails : {false, true}) {
        SCOPED_TRACE(longTrails ? "with the long-trail warning" : "plain");
        // Remembering the log length limits the warning count below to lines logged in this round.
        const size_t logsBefore = instance_->logMessages().size();
        Scene scene = makeScene({0, 0, 16, 16});
        if (longTrails) scene.vectors->fill(1.0e6f, 1.0e6f, 0.0f, 1.0f);
        use(scene);
        ASSERT_EQ(instance_->setChoice("gpuMode", "ON"), kOfxStatOK);
        EXPECT_EQ(render(), kOfxStatFailed);
        EXPECT_TRUE(allNaN(*scene.output));
        expectEveryImageReleasedOnce();

        const std::string status = rendererStatus();
        // Without CUDA, for example, the whole text reads "GPU ON could not render: CUDA support
        // is not included in this build. Select ON if supported or OFF (CPU) to allow CPU
        // rendering."
        EXPECT_EQ(status, kOnPrefix + reason + kOnSuffix);
        // The persistent message must hold the error even in the round with long trails. The trail
        // warning may not take its place, since the error is what explains the missing frame.
        const auto persistent = instance_->persistentMessage();
        ASSERT_TRUE(persistent.has_value());
        EXPECT_EQ(persistent->type, kOfxMessageError);
        EXPECT_EQ(persistent->id, "Velmora.CUDA");
        EXPECT_EQ(persistent->text, status);
        int warnings = 0;
        const auto logs = instance_->logMessages();
        for (size_t i = logsBefore; i < logs.size(); ++i) {
            if (logs[i].text.rfind("Motion vectors ask for trails up to ", 0) == 0) ++warnings;
        }
        EXPECT_EQ(warnings, longTrails ? 1 : 0) << "the warning goes out on its own line";

        // The fallback names the runtime's reason, and the next frame clears the error.
        ASSERT_EQ(instance_->setChoice("gpuMode", "ON if supported"), kOfxStatOK);
        // The same scene and instance now succeed, which shows that the failure came from the mode
        // and left nothing behind that blocks a later render.
        EXPECT_EQ(render(), kOfxStatOK);
        EXPECT_FALSE(allNaN(*scene.output));
        // In the long-trail round the successful frame has a warning of its own to show, so an
        // empty message can be expected only in the plain round.
        if (!longTrails) {
            EXPECT_EQ(rendererStatus(), kFallbackPrefix + runtimeReason);
            EXPECT_FALSE(instance_->persistentMessage().has_value());
        }
    }
}

TEST_F(RenderAction, CpuModeRendersTheSameFrameAsTheFallback) {
    const Scene scene = makeScene({0, 0, 24, 20});
    use(scene);
    ASSERT_EQ(render(), kOfxStatOK);
    // The pixels are copied here because the second render writes into the same output image.
    const std::vector<float> fallback = pixels(*scene.output);
    ASSERT_EQ(instance_->setChoice("gpuMode", "OFF (CPU)"), kOfxStatOK);
    ASSERT_EQ(render(), kOfxStatOK);
    EXPECT_EQ(rendererStatus(), "CPU - GPU Acceleration OFF");
    // Both paths must give identical bits, not merely close values, so no tolerance is used.
    EXPECT_TRUE(sameBits(fallback, pixels(*scene.output)));
}

TEST_F(RenderAction, OutOfRangeChoicesAreClamped) {
    const Scene scene = makeScene({0, 0, 16, 16});
    use(scene);
    // gpuMode -1 acts as ON, 7 as OFF (CPU).
    ASSERT_EQ(instance_->param("gpuMode")->setIntsUnchecked({-1}), kOfxStatOK);
    // ON is recognised by its failure here, as it may not fall back to the CPU.
    EXPECT_EQ(render(), kOfxStatFailed);
    ASSERT_EQ(instance_->param("gpuMode")->setIntsUnchecked({7}), kOfxStatOK);
    EXPECT_EQ(render(), kOfxStatOK);
    EXPECT_EQ(rendererStatus(), "CPU - GPU Acceleration OFF");

    // Depth buckets -1 and 9 render as 256 and 262,144.
    auto frameWithBuckets = [&](int index) {
        // The index goes in unchecked, because the test host's normal setter is not what is being
        // tested; the module's own clamping is. The mode is still 7, so these frames come from the
        // CPU.
        EXPECT_EQ(instance_->param("depthBuckets")->setIntsUnchecked({index}), kOfxStatOK);
        EXPECT_EQ(render(), kOfxStatOK);
        return pixels(*scene.output);
    };
    // Each pair is an index out of range and the end of the list it must clamp to: -1 against 0,
    // and 9 against 5.
    for (auto pair : {std::pair<int, int>{-1, 0}, std::pair<int, int>{9, 5}}) {
        EXPECT_TRUE(sameBits(frameWithBuckets(pair.first), frameWithBuckets(pair.second))) << pair.first;
    }

    // Any int a host hands over renders (the sanitizer build checks nothing wraps on the way).
    for (int extreme : {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        for (const char* name : {"channelMapping", "smearCurve", "depthChannel", "smearOutputMode", "gpuMode"}) {
            ASSERT_EQ(instance_->param(name)->setIntsUnchecked({extreme}), kOfxStatOK);
        }
        // The mode is set back after the loop, because the smallest int would clamp to ON and fail
        // the render. The other four parameters keep their extreme values.
        ASSERT_EQ(instance_->param("gpuMode")->setIntsUnchecked({2}), kOfxStatOK);
        EXPECT_EQ(render(), kOfxStatOK) << extreme;
    }
}

TEST_F(RenderAction, CpuAbortLeavesTheOutputUntouchedAndHugeTrailsStillRender) {
    {
        const Scene scene = makeScene({0, 0, 16, 16});
        use(scene);
        ASSERT_EQ(instance_->setChoice("gpuMode", "OFF (CPU)"), kOfxStatOK);
        instance_->abortAtPoll(1); // the first poll is the action's own; the next is the renderer's
        EXPECT_EQ(render(), kOfxStatOK);
        EXPECT_TRUE(allNaN(*scene.output));
        // The status is reported although the frame was abandoned, so the engine choice is
        // announced before the renderer finishes.
        EXPECT_EQ(rendererStatus(), "CPU - GPU Acceleration OFF");
        expectEveryImageReleasedOnce();
        // Both the abort flag and the poll callback have to be reset, or the second half of the
        // test would be aborted too.
        instance_->setAbort(false);
        instance_->setAbortCallback(nullptr);
    }
    {
        // Every pixel moving a million pixels, trails clamped to the frame: once refused as out
        // of memory, now a frame like any other, with the reason such trails are likely wrong.
        Scene scene = makeScene({0, 0, 128, 96});
        scene.vectors->fill(1.0e6f, 1.0e6f, 0.0f, 1.0f);
        use(scene, true, false);
        // These settings ask for trails far longer than the 128 x 96 frame, so the render succeeds
        // only if their length is limited before work or memory is sized by it.
        ASSERT_EQ(instance_->setDouble("maxDisplacement", 1.0), kOfxStatOK);
        ASSERT_EQ(instance_->setDouble("blurMultiplier", 10.0), kOfxStatOK);
        EXPECT_EQ(render(), kOfxStatOK);
        EXPECT_FALSE(allNaN(*scene.output));
        expectEveryImageReleasedOnce();
        expectTold(kOfxMessageWarning, "Motion vectors ask for trails up to ");
    }
}

// A host frees the module when it is done with it. The pool's threads must not hold that up:
// on Windows, joining them while the module's statics are torn down would wait for ever.
TEST_F(RenderAction, TheModuleUnloadsAfterItsPoolHasRendered) {
    Scene scene = makeScene({0, 0, 256, 192});
    scene.vectors->fill(40.0f, 30.0f, 0.0f, 1.0f);
    use(scene, true, false);
    ASSERT_EQ(instance_->setChoice("gpuMode", "OFF (CPU)"), kOfxStatOK);
    ASSERT_EQ(render(), kOfxStatOK);
    // The flag is atomic because the unloading thread sets it while this one polls it.
    std::atomic<bool> unloaded{false};
    // Unloading runs on its own thread so that a hang can be noticed and reported. The instance
    // goes before the plug-in it belongs to.
    std::thread unload([&] {
        instance_.reset();
        plugin_.reset();
        unloaded = true;
    });
    // 300 waits of 100 ms make the 30 seconds named in the failure message; a quick unload ends
    // the loop at once.
    for (int i = 0; i < 300 && !unloaded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!unloaded) {
        ADD_FAILURE() << "the module did not unload within 30 seconds";
        // The immediate exit below does not flush buffered output, so the failure text would be
        // lost without this.
        std::fflush(stdout);
        // The unloading thread cannot be joined; on Windows an orderly exit would wait for the
        // loader lock it holds.
#if defined(_WIN32)
        TerminateProcess(GetCurrentProcess(), 1);
#endif
        // An ordinary return would destroy a thread object that is still joinable, which ends the
        // program through std::terminate. This exit runs no destructors and still reports failure
        // to the caller.
        std::_Exit(1);
    }
    unload.join();
}

TEST_F(RenderAction, ProxyRendersScaleTrailsWithTheirImages) {
    // One white dot moving 16 full-resolution pixels to the right, on black. A trail of L pixels
    // lights L - 1 columns of its row (the far ends weigh nothing).
    const auto litColumns = [&](int width, int height, double scale) {
        // The dot sits at the middle column, which leaves room for the whole trail. At full size
        // it is at column 32 of 64 with a 16 pixel trail, and the smaller frames keep the same
        // proportions.
        const int dotX = width / 2, dotY = height / 2;
        Scene scene = makeScene({0, 0, width, height});
        scene.source->fill(0.0f, 0.0f, 0.0f, 1.0f);
        scene.vectors->fill(0.0f, 0.0f, 0.0f, 1.0f);
        float* dot = scene.source->pixel(dotX, dotY);
        dot[0] = dot[1] = dot[2] = 1.0f;
        // The vector stays 16 at each scale, as a host passes on vector values unscaled when it
        // shrinks the image. The module has to apply the render scale: 16 * 0.5 = 8 pixels, which
        // light 7 columns.
        scene.vectors->pixel(dotX, dotY)[0] = 16.0f; // raw pixels, full resolution
        use(scene, true, false);
        EXPECT_EQ(instance_->setChoice("gpuMode", "OFF (CPU)"), kOfxStatOK);
        host::RenderArgs args;
        args.renderScale = OfxPointD{scale, scale};
        EXPECT_EQ(render(args), kOfxStatOK);
        int lit = 0;
        // Only the dot's row is counted, and red alone is enough because the dot is white on
        // black.
        for (int x = 0; x < width; ++x) lit += scene.output->pixel(x, dotY)[0] > 0.0f ? 1 : 0;
        // The other rows must stay black, since the motion is purely horizontal. The inner loop's
        // condition skips the dot's own row.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width && y != dotY; ++x) EXPECT_EQ(scene.output->pixel(x, y)[0], 0.0f) << x << "," << y;
        }
        return lit;
    };
    // The test scene maps 8 px of "Vector Max Displacement" at a blur multiplier of 1.
    EXPECT_EQ(litColumns(64, 9, 1.0), 15);
    EXPECT_EQ(litColumns(32, 5, 0.5), 7);   // half-size proxy: half the trail
    EXPECT_EQ(litColumns(16, 3, 0.25), 3);  // quarter size: a quarter
}

TEST_F(RenderAction, ImplausiblyLongVectorsRenderWithAWarning) {
    // Raw pixel vectors read as normalised ones: a 30 px pan becomes trails thousands of pixels long.
    Scene scene = makeScene({0, 0, 24, 16});
    // The expected 480 px equals (30.5 - 0.5) * 2 * 8, with the scene's maximum displacement of 8
    // px. The vertical 0.5 stands for no motion in this mapping.
    scene.vectors->fill(30.5f, 0.5f, 0.0f, 1.0f);
    use(scene, true, false);
    ASSERT_EQ(instance_->setChoice("channelMapping", "Red/Green (Normalized)"), kOfxStatOK);
    ASSERT_EQ(instance_->setChoice("gpuMode", "OFF (CPU)"), kOfxStatOK);
    EXPECT_EQ(render(), kOfxStatOK);
    EXPECT_FALSE(allNaN(*scene.output));
    expectTold(kOfxMessageWarning, "Motion vectors ask for trails up to 480 px long on a 24 x 16 frame");

    // With the mapping that matches the pass the warning goes with the next frame.
    ASSERT_EQ(instance_->setChoice("channelMapping", "Raw Vectors (Float)"), kOfxStatOK);
    // Read as raw pixels, the same vectors ask for trails of about 30 px. That is longer than the
    // frame is wide and still draws no warning, so the limit lies above the frame size.
    EXPECT_EQ(render(), kOfxStatOK);
    EXPECT_FALSE(instance_->persistentMessage().has_value());
}

TEST_F(RenderAction, ADepthPassThePointsFlattenGetsAWarningOfItsOwn) {
    // An 8 x 4 frame: 16 pixels are half of it. Column x of row y holds depth(x, y).
    const std::string advice =
        ", so most of the frame has one depth. Convert the pass to 0\xe2\x80\x93"
        "1 before this effect, for example near distance / Z.";
    struct Case {
        const char* name;
        std::function<float(int x, int y)> depth;
        double black, white;
        OfxRectI window;
        std::string warning; // empty: none
    };
    const OfxRectI whole{0, 0, 8, 4};
    // The first n pixels, counted along the rows, get the outside value and the rest the other
    // one. With n = 17 that is rows 0 and 1 plus the first pixel of row 2.
    const auto outsideFirst = [](int n, float outside, float other) {
        return [=](int x, int y) { return y * 8 + x < n ? outside : other; };
    };
    // Four values that mark no surface take turns by column: NaN, both infinities and 0.
    const auto noSurface = [](int x) {
        const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 0.0f};
        return values[x % 4];
    };
    // The warning needs more than half of the pixels outside, so 16 of 32 pass and 17 do not. A
    // value equal to a point is inside, and reversed points span the same range. Pixels without a
    // surface still count towards the total: with 17 of them, the 15 pixels at 2 are less than
    // half, although they are the only real depths. With 14 of them, 18 pixels lie outside, and
    // the range in the text covers just those real depths, 2 to 3.
    const Case cases[] = {
        {"scene distances with a sky at 1e10",
         [](int x, int y) { return x == 0 && y == 0 ? 10.7f : x == 1 && y == 0 ? 100.6f : x % 2 ? 1e10f : 50.0f; },
         0.0, 1.0, whole,
         "DepthMap values run from 10.7 to 1e+10, outside Depth Black Point and Depth White Point (0 to 1)" + advice},
        {"half the frame outside", outsideFirst(16, 2.0f, 0.5f), 0.0, 1.0, whole, ""},
        {"one pixel more", outsideFirst(17, 2.0f, 0.5f), 0.0, 1.0, whole,
         "DepthMap values run from 0.5 to 2, outside Depth Black Point and Depth White Point (0 to 1)" + advice},
        {"values on the points are inside", outsideFirst(20, 0.25f, 0.75f), 0.25, 0.75, whole, ""},
        {"below the black point, points reversed", outsideFirst(17, 0.1f, 0.5f), 0.75, 0.25, whole,
         "DepthMap values run from 0.1 to 0.5, outside Depth Black Point and Depth White Point (0.75 to 0.25)" +
             advice},
        // Resampling reads these as 0, which in a pass of distances marks no surface.
        {"NaN, infinities and 0 are never outside", [&](int x, int y) { return y * 8 + x < 17 ? noSurface(x) : 2.0f; },
         0.25, 0.75, whole, ""},
        {"nor bounds", [&](int x, int y) { return y * 8 + x < 14 ? noSurface(x) : x % 2 ? 3.0f : 2.0f; }, 0.25, 0.75,
         whole, "DepthMap values run from 2 to 3, outside Depth Black Point and Depth White Point (0.25 to 0.75)" + advice},
        {"outside the render window nothing counts", [](int x, int) { return x < 3 ? 0.5f : 5.0f; }, 0.0, 1.0,
         OfxRectI{0, 0, 3, 4}, ""},
        {"inside it everything does", [](int x, int) { return x < 3 ? 0.5f : 5.0f; }, 0.0, 1.0, OfxRectI{3, 1, 8, 4},
         "DepthMap values run from 5 to 5, outside Depth Black Point and Depth White Point (0 to 1)" + advice},
    };
    ASSERT_EQ(instance_->setChoice("gpuMode", "OFF (CPU)"), kOfxStatOK);
    // The cases write only the red component, so the depth has to be read from that channel.
    ASSERT_EQ(instance_->setChoice("depthChannel", "Red"), kOfxStatOK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = makeScene(whole);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) scene.depth->pixel(x, y)[0] = c.depth(x, y);
        use(scene);
        ASSERT_EQ(instance_->setDouble("depthBlack", c.black), kOfxStatOK);
        ASSERT_EQ(instance_->setDouble("depthWhite", c.white), kOfxStatOK);
        // The instance is reused for all cases, so earlier messages have to go before the new ones
        // are counted.
        host_.clearRecords();
        host::RenderArgs args;
        // The window, not the frame, sets the total. Window {3, 1, 8, 4} holds 5 * 3 = 15 pixels,
        // all at 5; that is less than half of the 32 in the frame but all of the window, so it
        // warns. Window {0, 0, 3, 4} sees only 0.5 and stays silent.
        args.renderWindow = c.window;
        ASSERT_EQ(render(args), kOfxStatOK);
        std::vector<host::MessageRecord> told;
        // Filtering by id keeps the renderer status and other messages out of the count.
        for (const host::MessageRecord& m : instance_->messages())
            if (m.id == "Velmora.Depth") told.push_back(m);
        const auto persistent = instance_->persistentMessage();
        if (c.warning.empty()) {
            // The streamed text is evaluated only when the check fails, which is when the list has
            // a first element to show.
            EXPECT_TRUE(told.empty()) << told.front().text;
            EXPECT_FALSE(persistent.has_value()) << persistent->text;
            continue;
        }
        // Its own persistent warning and one log line, both the whole text.
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[0].kind, host::MessageRecord::Kind::SetPersistent);
        EXPECT_EQ(told[0].type, kOfxMessageWarning);
        EXPECT_EQ(told[0].text, c.warning);
        EXPECT_EQ(told[1].kind, host::MessageRecord::Kind::Message);
        EXPECT_EQ(told[1].type, kOfxMessageLog);
        EXPECT_EQ(told[1].text, c.warning);
        ASSERT_TRUE(persistent.has_value());
        EXPECT_EQ(persistent->id, "Velmora.Depth");
    }
}

TEST_F(RenderAction, TheDepthWarningLeavesThePixelsAsThePointsClampThem) {
    // Scene distances clamp to 1 wherever they lie: the frame is the one a pass of all 1 gives.
    const auto renderWithDepth = [&](float (*depth)(int x, int y)) {
        // Each call builds the scene from the same arguments, so the two frames can differ only
        // through the depth written here.
        Scene scene = makeScene({0, 0, 24, 16});
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) scene.depth->pixel(x, y)[0] = depth(x, y);
        use(scene);
        EXPECT_EQ(render(), kOfxStatOK);
        return pixels(*scene.output);
    };
    ASSERT_EQ(instance_->setChoice("gpuMode", "OFF (CPU)"), kOfxStatOK);
    ASSERT_EQ(instance_->setChoice("depthChannel", "Red"), kOfxStatOK);
    // The smallest value is 10.7, in row 0 and column 0, and the largest is 10.7 + 23 * 15 * 1000
    // = 345010.7, so the whole pass lies above the white point.
    const std::vector<float> distances = renderWithDepth([](int x, int y) { return 10.7f + float(x * y) * 1e3f; });
    ASSERT_TRUE(instance_->persistentMessage().has_value());
    EXPECT_EQ(instance_->persistentMessage()->id, "Velmora.Depth");
    const std::vector<float> clamped = renderWithDepth([](int, int) { return 1.0f; });
    // A depth of exactly 1 lies on the white point and so counts as inside, which also clears the
    // warning left by the first frame.
    EXPECT_FALSE(instance_->persistentMessage().has_value());
    EXPECT_TRUE(sameBits(distances, clamped));
}

// ---------------------------------------------------------------------------------------------
// Geometry

TEST_F(RenderAction, WritesOnlyInsideTheRenderWindow) {
    const Scene scene = makeScene({-8, -4, 24, 20});
    use(scene);
    host::RenderArgs args;
    // The window is half open, so it covers columns -2 to 8 and rows 3 to 10, 88 pixels in all.
    // Negative coordinates check that positions are taken relative to the image bounds.
    args.renderWindow = OfxRectI{-2, 3, 9, 11};
    ASSERT_EQ(render(args), kOfxStatOK);
    for (int y = -4; y < 20; ++y) {
        for (int x = -8; x < 24; ++x) {
            const bool inside = x >= -2 && x < 9 && y >= 3 && y < 11;
            const float* p = scene.output->pixel(x, y);
            // Comparing the two truth values catches both mistakes at once: a NaN left inside the
            // window and a value written outside it. All four components are tested.
            for (int c = 0; c < 4; ++c) ASSERT_EQ(std::isnan(p[c]), !inside) << x << "," << y;
        }
    }
}

// The module's frame equals the library pipeline run directly on the same planes.
std::vector<velmora::Float4> libraryFrame(const Scene& scene, const HostImage& outputImage,
                                            const RenderSettings& settings) {
    // The cast drops const only because the view holds a plain pointer; the images are passed here
    // as inputs to resampling. The signed stride and the origin go along so that resampling can
    // place each pixel.
    auto view = [](const HostImage& image) {
        ImageView v;
        v.data = const_cast<void*>(image.data());
        v.rowBytes = image.rowBytes();
        v.x1 = image.bounds().x1, v.y1 = image.bounds().y1, v.width = image.width(), v.height = image.height();
        return v;
    };
    const int w = outputImage.width(), h = outputImage.height();
    const int x1 = outputImage.bounds().x1, y1 = outputImage.bounds().y1;
    DecodedInputs in;
    // All three inputs are brought onto the output's grid before any decoding, so the later steps
    // work on planes of equal size and need no bounds of their own.
    resampleToGrid(view(*scene.source), w, h, x1, y1, in.sourceCopy);
    resampleToGrid(view(*scene.vectors), w, h, x1, y1, in.vectorCopy);
    resampleToGrid(view(*scene.depth), w, h, x1, y1, in.depthCopy);
    // The decoders write through bare pointers, so each plane must have its full size before it is
    // handed over.
    in.adjustedDepth.assign(size_t(w) * h, 0.0f);
    decodeDepth(in.depthCopy.data(), w, h, settings.depth, in.adjustedDepth.data());
    in.vectorX.assign(size_t(w) * h, 0.0f);
    in.vectorY.assign(size_t(w) * h, 0.0f);
    decodeVectors(in.vectorCopy.data(), w, h, settings.vectors, in.vectorX.data(), in.vectorY.data());
    std::vector<velmora::Float4> out(size_t(w) * h);
    // This has to be an expectation, as the assertion form returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(ovn_smear::renderSmearOnCpu(settings, in.sourceCopy.data(), in.vectorX.data(), in.vectorY.data(),
                                          in.adjustedDepth.data(), w, h, out.data(), w, h, AbortQuery()),
              ovn_smear::kCpuRendered);
    return out;
}

TEST_F(RenderAction, MatchesTheLibraryWithInputsOfOtherBounds) {
    // Source larger than the Output, vectors smaller, depth offset: all resampled onto the Output.
    Scene scene = makeScene({-6, -6, 40, 30}, 3);
    // Only the vectors are taken from this other scene, with a different seed and its own bounds;
    // the next line does the same for depth.
    scene.vectors = makeScene({2, 1, 20, 15}, 4).vectors;
    scene.depth = makeScene({5, -3, 45, 12}, 5).depth;
    // The replacement is 33 x 21 pixels and overlaps each input only in part or lies within it, so
    // a mistake in aligning any one of them changes the frame.
    scene.output = HostImage::make({0, 0, 33, 21});
    use(scene);
    ASSERT_EQ(instance_->setChoice("gpuMode", "OFF (CPU)"), kOfxStatOK);
    ASSERT_EQ(instance_->setChoice("smearCurve", "Quadratic"), kOfxStatOK);
    ASSERT_EQ(instance_->setDouble("smearStrength", 80.0), kOfxStatOK);
    ASSERT_EQ(instance_->setDouble("depthTolerance", 3.0), kOfxStatOK);
    ASSERT_EQ(instance_->setChoice("depthChannel", "Green"), kOfxStatOK);
    ASSERT_EQ(instance_->setDouble("depthBlack", 0.2), kOfxStatOK);
    ASSERT_EQ(instance_->setChoice("depthBuckets", "1,024"), kOfxStatOK);
    ASSERT_EQ(render(), kOfxStatOK);

    // These settings repeat by hand what the module should derive from the parameters set above,
    // so a wrong conversion in the module shows up as different pixels.
    RenderSettings settings;
    settings.vectors.maxDisplacement = 8.0f;
    settings.blurMultiplier = 1.0f;
    settings.vectors.channelMapping = 2;
    settings.depth.depthChannel = 2; // green
    settings.depth.depthBlack = 0.2f;
    settings.depth.depthWhite = 1.0f;
    settings.depthConnected = true;
    settings.vectorsConnected = true;
    settings.depthBuckets = 1024;
    // Percentages become fractions, here 3 to 0.03 and below 80 to 0.8. The product is formed in
    // double and narrowed once, since multiplying in float could round differently and spoil the
    // exact comparison.
    settings.composite.depthTolerance = static_cast<float>(3.0 * 0.01);
    settings.composite.smearCurve = 2;
    settings.composite.smearStrength = static_cast<float>(80.0 * 0.01);
    const auto expected = libraryFrame(scene, *scene.output, settings);
    for (int a = 0; a < 21; ++a) {
        for (int i = 0; i < 33; ++i) {
            // Row 0 of the grid is the top row of the image, y = 20, and row 20 is y = 0.
            const float* got = scene.output->pixel(i, 20 - a); // grid rows count from the top
            const auto& want = expected[size_t(a) * 33 + i];
            ASSERT_EQ(std::memcmp(got, &want, 16), 0) << "grid pixel " << i << "," << a;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Inspection views and the overlay

TEST_F(RenderAction, RawVectorViewShowsThePassUndecoded) {
    Scene scene = makeScene({0, 0, 4, 4});
    scene.vectors->fill(0.75f, 0.25f, 0.1f, 0.0f);
    // Both mappings must show the same values, since the view is taken before any mapping is
    // applied. The alpha of 0 in the pass is replaced by 1, so the view is opaque.
    for (const char* mapping : {"Red/Green (Normalized)", "Raw Vectors (Float)"}) {
        use(scene);
        ASSERT_EQ(instance_->setChoice("channelMapping", mapping), kOfxStatOK);
        ASSERT_EQ(instance_->setChoice("smearOutputMode", "Raw Vectors"), kOfxStatOK);
        ASSERT_EQ(instance_->setChoice("gpuMode", "ON"), kOfxStatOK); // views never use the GPU
        instance_->clearRecords();
        ASSERT_EQ(render(), kOfxStatOK);
        const float* p = scene.output->pixel(2, 1);
        EXPECT_EQ((std::vector<float>{p[0], p[1], p[2], p[3]}), (std::vector<float>{0.75f, 0.25f, 0.1f, 1.0f}));
        EXPECT_EQ(rendererStatus(), "CPU - Raw Vectors debug view");
        EXPECT_FALSE(instance_->persistentMessage().has_value());
    }
    // Without vectors the raw view wins over the overlay and shows opaque black.
    use(scene, false);
    // The output mode is still the raw view from the loop, so this render has to choose between
    // that view and the overlay for missing vectors.
    ASSERT_EQ(render(), kOfxStatOK);
    const float* p = scene.output->pixel(0, 0);
    EXPECT_EQ((std::vector<float>{p[0], p[1], p[2], p[3]}), (std::vector<float>{0, 0, 0, 1}));
}

TEST_F(RenderAction, AdjustedDepthViewShowsTheNormalisedChannel) {
    Scene scene = makeScene({0, 0, 4, 4});
    scene.depth->fill(0.1f, 0.2f, 0.3f, 0.5f);
    use(scene);
    ASSERT_EQ(instance_->setChoice("smearOutputMode", "Adjusted Depth"), kOfxStatOK);
    // Alpha is 0.5 and differs from the other components, so reading a wrong channel gives another
    // grey. With points 0.25 and 0.75 the result is (0.5 - 0.25) / (0.75 - 0.25) = 0.5.
    ASSERT_EQ(instance_->setChoice("depthChannel", "Alpha"), kOfxStatOK);
    ASSERT_EQ(instance_->setDouble("depthBlack", 0.25), kOfxStatOK);
    ASSERT_EQ(instance_->setDouble("depthWhite", 0.75), kOfxStatOK);
    ASSERT_EQ(render(), kOfxStatOK);
    EXPECT_EQ(rendererStatus(), "CPU - Adjusted Depth debug view");
    const float* p = scene.output->pixel(3, 3);
    EXPECT_EQ((std::vector<float>{p[0], p[1], p[2], p[3]}), (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}));

    // No depth pass: black, even inverted.
    use(scene, true, false);
    // Inverting a missing depth of 0 would give a white view, so the missing pass has to be
    // handled apart from the inversion.
    ASSERT_EQ(instance_->setBool("invertDepth", true), kOfxStatOK);
    ASSERT_EQ(render(), kOfxStatOK);
    p = scene.output->pixel(0, 0);
    EXPECT_EQ((std::vector<float>{p[0], p[1], p[2], p[3]}), (std::vector<float>{0, 0, 0, 1}));
}

TEST_F(RenderAction, MissingVectorsShowTheTintedSource) {
    Scene scene = makeScene({0, 0, 4, 4});
    // Black colour leaves nothing but the tint in the result, and an alpha of 0.5 shows that the
    // source's alpha is kept.
    scene.source->fill(0.0f, 0.0f, 0.0f, 0.5f);
    for (bool depth : {true, false}) {
        use(scene, false, depth);
        // With no usable GPU a trail render would fail in this mode, so success shows that the
        // overlay does not ask for one.
        ASSERT_EQ(instance_->setChoice("gpuMode", "ON"), kOfxStatOK);
        ASSERT_EQ(render(), kOfxStatOK);
        const float* p = scene.output->pixel(1, 2);
        // The tint also tells whether depth is connected: green is 0.125 with it and 0.175
        // without. The product is written in float because the comparison is exact.
        const float green = depth ? 0.125f : 0.25f * 0.7f;
        EXPECT_EQ((std::vector<float>{p[0], p[1], p[2], p[3]}), (std::vector<float>{0.225f, green, 0.025f, 0.5f}));
        EXPECT_EQ(rendererStatus(), "CPU - missing motion-vector input overlay");
        EXPECT_FALSE(instance_->persistentMessage().has_value());
    }
}

// ---------------------------------------------------------------------------------------------
// Renderer status and threads

TEST_F(RenderAction, LogsTheRendererOnlyWhenItChanges) {
    const Scene scene = makeScene({0, 0, 8, 8});
    use(scene, false);
    // Lines logged before this point would otherwise be counted below.
    instance_->clearRecords();
    ASSERT_EQ(render(), kOfxStatOK);
    ASSERT_EQ(render(), kOfxStatOK);
    // Two renders with the same status leave a single line.
    EXPECT_EQ(instance_->logMessages().size(), 1u);
    ASSERT_EQ(instance_->setChoice("smearOutputMode", "Raw Vectors"), kOfxStatOK);
    ASSERT_EQ(render(), kOfxStatOK);
    ASSERT_EQ(instance_->setChoice("smearOutputMode", "Final Render"), kOfxStatOK);
    ASSERT_EQ(render(), kOfxStatOK);
    const auto logs = instance_->logMessages();
    // The third line has the same text as the first and is logged again, because a status is
    // compared with the one just before it and not with all earlier ones.
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].id, "Velmora.Renderer");
    EXPECT_EQ(logs[1].text, "CPU - Raw Vectors debug view");
    EXPECT_EQ(logs[2].text, "CPU - missing motion-vector input overlay");
}

TEST(RenderActionThreads, TwoInstancesRenderingAtOnceMatchTheirSequentialFrames) {
    host::Host h;
    auto plugin = describedModule(h);
    std::unique_ptr<Instance> instances[2] = {createdInstance(*plugin), createdInstance(*plugin)};
    // Different sizes, origins and seeds make any mixing of the two instances' data visible: the
    // frames are 96 x 80 and 75 x 87 pixels.
    Scene scenes[2] = {makeScene({0, 0, 96, 80}, 21), makeScene({-5, 3, 70, 90}, 22)};
    for (int i = 0; i < 2; ++i) {
        instances[i]->setImage("Source", scenes[i].source);
        instances[i]->setImage("MotionVectors", scenes[i].vectors);
        instances[i]->setImage("DepthMap", scenes[i].depth);
        instances[i]->setImage("Output", scenes[i].output);
        instances[i]->setClipConnected("MotionVectors", true);
        instances[i]->setClipConnected("DepthMap", true);
        ASSERT_EQ(instances[i]->setChoice("channelMapping", "Raw Vectors (Float)"), kOfxStatOK);
        ASSERT_EQ(instances[i]->setDouble("maxDisplacement", 4.0), kOfxStatOK);
    }
    std::vector<std::vector<float>> sequential;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(instances[i]->render({}), kOfxStatOK);
        // The reference frames are copied out, as the concurrent renders reuse the same output
        // images.
        sequential.push_back(pixels(*scenes[i].output));
    }
    // The starting value is not kOfxStatOK, so a render that never stored its status cannot pass
    // for a success.
    OfxStatus statuses[2] = {-1, -1};
    for (int round = 0; round < 3; ++round) {
        // Each thread uses its own instance, images and status slot, so what they share is the
        // module and the host. Joining both before the checks makes their writes visible here.
        std::thread a([&] { statuses[0] = instances[0]->render({}); });
        std::thread b([&] { statuses[1] = instances[1]->render({}); });
        a.join();
        b.join();
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(statuses[i], kOfxStatOK);
            // The frames must match bit for bit, so the result may not depend on how the work of
            // the two renders is interleaved.
            EXPECT_TRUE(sameBits(pixels(*scenes[i].output), sequential[i])) << "instance " << i << " round " << round;
        }
    }
}

} // namespace
} // namespace velmora::testing

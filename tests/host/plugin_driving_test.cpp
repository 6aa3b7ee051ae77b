// Loading a bundle and driving an effect through its actions, as a host does.
#include <cmath>
#include <thread>

#include "tests/host/fake_fixture.h"

namespace velmora::host::testing {
namespace {

using Actions = std::vector<std::string>;

// Whichever path was given, the plug-in reports the same binary path and the same bundle folder,
// without a trailing slash.
TEST(OpenBundle, FolderAndBinaryPathOpenTheSamePlugin) {
    Host host;
    std::string error;
    // The added slash must not show up in bundlePath, which effects see as their file path
    // property.
    auto byFolder = host.open(std::string(FAKE_EFFECT_BUNDLE) + "/", &error);
    ASSERT_TRUE(byFolder) << error;
    auto byFile = host.open(byFolder->binaryPath(), &error);
    ASSERT_TRUE(byFile) << error;
    EXPECT_EQ(byFolder->identifier(), "org.velmora.tests.FakeEffect");
    EXPECT_EQ(byFile->binaryPath(), byFolder->binaryPath());
    EXPECT_EQ(byFile->bundlePath(), FAKE_EFFECT_BUNDLE);
    EXPECT_EQ(byFolder->bundlePath(), FAKE_EFFECT_BUNDLE);
}

TEST(OpenBundle, FailuresSayWhy) {
    Host host;
    std::string error;
    EXPECT_FALSE(host.open("/nonexistent/Missing.ofx.bundle", &error));
    EXPECT_NE(error.find("Missing.ofx"), std::string::npos) << error;

    // The fake bundle has a plug-in at index 0 but none at 1, so opening fails even though the
    // bundle itself is found.
    auto plugin = host.open(FAKE_EFFECT_BUNDLE, &error, OpenOptions{1, true});
    EXPECT_FALSE(plugin);
    EXPECT_NE(error.find("no index 1"), std::string::npos) << error;
}

TEST_F(FakeEffectTest, LifecycleSendsEachActionOnce) {
    describeAndCreate();
    EXPECT_EQ(plugin->descriptor()->properties().getString(kOfxPluginPropFilePath), FAKE_EFFECT_BUNDLE);
    EXPECT_EQ(plugin->descriptor()->properties().getStrings(kOfxImageEffectPropSupportedContexts),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    // Destroying the instance object is what sends the destroy action, so it has to happen before
    // unload for the order below to hold.
    instance.reset();
    EXPECT_EQ(plugin->unload(), kOfxStatReplyDefault);  // the fake does not trap unload
    // The list is compared whole, so an action that is repeated, missing or out of place fails the
    // test. Opening and creating must not send extra ones.
    EXPECT_EQ(state->actions, (Actions{kOfxActionLoad, kOfxActionDescribe, kOfxImageEffectActionDescribeInContext,
                                       kOfxActionCreateInstance, kOfxActionDestroyInstance, kOfxActionUnload}));
}

TEST_F(FakeEffectTest, InstanceStartsFromTheDescriptor) {
    describeAndCreate();
    EXPECT_EQ(instance->clipNames(), (std::vector<std::string>{"Source", "Mask", "Output"}));
    EXPECT_TRUE(instance->clip("Source")->connected());
    EXPECT_FALSE(instance->clip("Mask")->connected());  // optional inputs start unconnected
    EXPECT_TRUE(instance->clip("Output")->connected());
    // An unconnected clip reports no pixel depth at all, not the depth it would have once
    // connected.
    EXPECT_EQ(instance->clip("Mask")->properties().getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthNone);
    EXPECT_EQ(instance->properties().getString(kOfxImageEffectPropContext), kOfxImageEffectContextFilter);
    EXPECT_EQ(instance->properties().getString(kOfxPropLabel), "Fake");
    // Order, values and clips come from the descriptor of the filter context, which
    // describeAndCreate uses. The values are the defaults that the fake declares.
    EXPECT_EQ(instance->paramNames(), (std::vector<std::string>{"gain", "steps", "mode", "grp", "flip", "page"}));
    EXPECT_DOUBLE_EQ(instance->getDouble("gain"), 0.5);
    EXPECT_EQ(instance->getInt("steps"), 3);
    EXPECT_EQ(instance->getChoice("mode"), 1);
    EXPECT_TRUE(instance->getBool("flip"));
}

// Adds a source that reaches beyond the render windows used here, so missing source pixels never
// explain a result. Its channels hold 1, 2, 3 and 1, which lets the expected output be worked out
// from the gain.
class RenderTest : public FakeEffectTest {
protected:
    void SetUp() override {
        FakeEffectTest::SetUp();
        describeAndCreate();
        source = HostImage::make({-4, -4, 8, 8});
        source->fill(1.0f, 2.0f, 3.0f, 1.0f);
        // Set without a time, the image serves renders at any time.
        instance->setImage("Source", source);
    }
    std::shared_ptr<HostImage> source;
};

TEST_F(RenderTest, PixelsOutsideTheWindowStayPoisoned) {
    // Six pixels need 96 bytes, so -128 gives padded rows stored top first, and a write based on a
    // packed or positive stride would miss its place.
    auto output = HostImage::make({0, 0, 6, 4}, -128);
    // The output is tied to time 2, so args.time has to be the same for the render to use this
    // image.
    instance->setImage("Output", output, 2.0);
    RenderArgs args;
    args.time = 2.0;
    args.renderWindow = OfxRectI{1, 1, 5, 3};
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const float* p = output->pixel(x, y);
            // The window is half open: x from 1 to 4 and y from 1 to 2, which is 8 of the 24
            // pixels.
            const bool inside = x >= 1 && x < 5 && y >= 1 && y < 3;
            if (inside) {
                // The default gain 0.5 times the source's second channel, 2.0, gives 1.0.
                EXPECT_EQ(p[1], 1.0f) << x << "," << y;
            } else {
                // The poison is NaN, which compares unequal to everything including itself, so it
                // needs isnan instead of EXPECT_EQ.
                EXPECT_TRUE(std::isnan(p[1])) << x << "," << y;
            }
        }
    }
}

TEST_F(RenderTest, UnpoisonedOutputKeepsWhatWasThere) {
    auto output = HostImage::make({0, 0, 2, 2});
    output->fill(7.0f, 7.0f, 7.0f, 7.0f);
    instance->setImage("Output", output);
    RenderArgs args;
    args.renderWindow = OfxRectI{0, 0, 1, 1};
    // Without this the host would overwrite the 7s with NaN before the effect runs, and pixel (1,
    // 1) outside the window could not keep its value.
    args.poisonOutput = false;
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_EQ(output->pixel(1, 1)[0], 7.0f);
    // Inside the window the 7 is replaced by gain 0.5 times source 1.0.
    EXPECT_EQ(output->pixel(0, 0)[0], 0.5f);
}

TEST_F(RenderTest, InArgsCarryWhatTheTestSet) {
    ASSERT_EQ(instance->setDouble("gain", 2.0), kOfxStatOK);
    ASSERT_EQ(instance->setChoice("mode", "Third"), kOfxStatOK);
    ASSERT_EQ(instance->setBool("flip", false), kOfxStatOK);
    RenderArgs args;
    args.time = 7.5;
    args.field = "OfxFieldLower";
    args.renderWindow = OfxRectI{-2, -1, 3, 2};
    // The two scales differ so that swapped axes would be noticed.
    args.renderScale = {0.5, 0.25};
    args.sequentialRenderStatus = 1;
    args.interactiveRenderStatus = 1;
    args.renderQualityDraft = 1;
    args.cudaEnabled = 1;
    args.metalEnabled = 1;
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_EQ(state->time, 7.5);
    EXPECT_EQ(state->field, "OfxFieldLower");
    EXPECT_EQ(std::vector<int>(state->window, state->window + 4), (std::vector<int>{-2, -1, 3, 2}));
    EXPECT_EQ(state->scale[0], 0.5);
    EXPECT_EQ(state->scale[1], 0.25);
    EXPECT_EQ(state->sequential, 1);
    EXPECT_EQ(state->interactive, 1);
    EXPECT_EQ(state->draft, 1);
    EXPECT_EQ(state->cuda, 1);
    // openCLEnabled is not set in the arguments, so it arrives as 0, present but off.
    EXPECT_EQ(state->openCL, 0);
    EXPECT_EQ(state->metal, 1);
    EXPECT_EQ(state->gain, 2.0);
    // Choosing by the name Third sets the index, which counts from 0.
    EXPECT_EQ(state->mode, 2);
    EXPECT_EQ(state->flip, 0);
    // No output image was set, so the host creates one for this time, and its bounds start where
    // the window does.
    EXPECT_EQ(instance->outputImage(7.5)->bounds().x1, -2);  // made from the window

    // Leaves the GPU properties out of the arguments altogether. The fake then shows -1, which
    // keeps "not sent" apart from the 0 of "sent but off".
    args.gpuFlags = false;
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_EQ(state->cuda, -1);
}

TEST_F(RenderTest, SequenceBracketsTheRender) {
    RenderArgs args;
    args.renderWindow = OfxRectI{0, 0, 1, 1};
    args.sequence = true;
    // Drops the load, describe and create actions recorded during set-up, so the comparison sees
    // the render alone.
    state->actions.clear();
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_EQ(state->actions, (Actions{kOfxImageEffectActionBeginSequenceRender, kOfxImageEffectActionRender,
                                       kOfxImageEffectActionEndSequenceRender}));
}

TEST_F(RenderTest, AbortStopsAtTheRequestedPoll) {
    RenderArgs args;
    args.renderWindow = OfxRectI{0, 0, 4, 8};
    // Polls count from 0 and the fake polls once before each row. Polls 0, 1 and 2 let three rows
    // through and poll 3 aborts, which makes four polls and leaves row 3 poisoned. An aborted
    // render still returns OK.
    instance->abortAtPoll(3);
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_EQ(state->rowsWritten, 3);
    EXPECT_EQ(instance->abortPolls(), 4);
    EXPECT_TRUE(std::isnan(instance->outputImage()->pixel(0, 3)[0]));

    // With the callback removed, the flag alone must stop the render, and because it is raised
    // beforehand not even the first row is written.
    instance->setAbortCallback(nullptr);
    instance->setAbort(true);
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_EQ(state->rowsWritten, 0);
}

TEST_F(RenderTest, AbortRaisedFromAnotherThreadIsSeen) {
    RenderArgs args;
    args.renderWindow = OfxRectI{0, 0, 2, 8};
    // Two flags make the timing certain. polled holds the other thread back until the render is
    // running, and raised holds the render back until the abort is set.
    std::atomic<bool> polled{false};
    std::atomic<bool> raised{false};
    // The first poll waits until the other thread has raised the flag, so the next poll must see it.
    instance->setAbortCallback([&](int) {
        polled = true;
        while (!raised) std::this_thread::yield();
        // The callback never asks for an abort itself, so a stop can only come from the flag.
        return false;
    });
    std::thread raiser([&] {
        while (!polled) std::this_thread::yield();
        // The abort has to be set before raised. In the other order the render could go on and
        // poll again before the abort is visible.
        instance->setAbort(true);
        raised = true;
    });
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    raiser.join();
    // The poll that waited still lets its row through, and the next one sees the flag, so exactly
    // one row is written.
    EXPECT_EQ(state->rowsWritten, 1);
}

TEST_F(RenderTest, MessagesAreFormattedAndPersistentOnesTracked) {
    RenderArgs args;
    args.renderWindow = OfxRectI{0, 0, 2, 2};
    // Makes the fake report a missing source. The render itself still succeeds and writes both
    // rows of the window.
    faults.failImageFetch(*instance, "Source", kOfxStatErrMemory);
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    ASSERT_EQ(instance->logMessages().size(), 1u);
    EXPECT_EQ(instance->logMessages()[0].text, "fake wrote 2 rows");
    EXPECT_EQ(instance->logMessages()[0].id, "Fake.Rows");
    ASSERT_TRUE(instance->persistentMessage());
    EXPECT_EQ(instance->persistentMessage()->type, kOfxMessageError);
    // The 8 is the number of the injected status, kOfxStatErrMemory, put into the text by the
    // message's format arguments.
    EXPECT_EQ(instance->persistentMessage()->text, "no source (8)");

    // Once the source can be fetched again, the next render withdraws the error. The withdrawal is
    // a record of its own, so messages keeps the history while persistentMessage shows just the
    // current state.
    faults.clearImageFetchFault(*instance, "Source");
    ASSERT_EQ(instance->render(args), kOfxStatOK);
    EXPECT_FALSE(instance->persistentMessage());
    EXPECT_EQ(instance->messages().back().kind, MessageRecord::Kind::ClearPersistent);
}

TEST_F(FakeEffectTest, InstanceChangedCarriesItsArgumentsInsideBeginAndEnd) {
    describeAndCreate();
    state->actions.clear();
    // Connecting a clip also tells the effect about it: the change is sent as a user edit between
    // the begin and end actions. The clip's pixel depth goes from none to float.
    ASSERT_EQ(instance->connectClip("Mask", true), kOfxStatOK);
    EXPECT_TRUE(instance->clip("Mask")->connected());
    EXPECT_EQ(instance->clip("Mask")->properties().getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthFloat);
    EXPECT_EQ(state->actions, (Actions{kOfxActionBeginInstanceChanged, kOfxActionInstanceChanged,
                                       kOfxActionEndInstanceChanged}));
    EXPECT_EQ(state->changedType, kOfxTypeClip);
    EXPECT_EQ(state->changedName, "Mask");
    EXPECT_EQ(state->changedReason, kOfxChangeUserEdited);

    // The type is left unset, and the effect receives a parameter change, which is the default.
    InstanceChangedArgs args;
    args.name = "gain";
    args.reason = kOfxChangePluginEdited;
    args.time = 4.0;
    args.renderScale = {0.5, 0.5};
    // Without the bracket only the change action itself is sent.
    args.bracket = false;
    state->actions.clear();
    ASSERT_EQ(instance->instanceChanged(args), kOfxStatOK);
    EXPECT_EQ(state->actions, Actions{kOfxActionInstanceChanged});
    EXPECT_EQ(state->changedType, kOfxTypeParameter);
    EXPECT_EQ(state->changedReason, kOfxChangePluginEdited);
    EXPECT_EQ(state->changedTime, 4.0);
    EXPECT_EQ(state->changedScale[1], 0.5);
}

TEST_F(FakeEffectTest, AnyActionReachesTheEntryPoint) {
    describeAndCreate();
    // The fake does not handle this action, and its default reply comes back as it is instead of
    // being turned into OK or an error.
    EXPECT_EQ(instance->sendAction(kOfxImageEffectActionGetClipPreferences), kOfxStatReplyDefault);
    // The host does not filter by name: an action it does not know still reaches the effect, which
    // records it.
    EXPECT_EQ(plugin->sendAction("NoSuchAction", nullptr), kOfxStatReplyDefault);
    EXPECT_EQ(state->actions.back(), "NoSuchAction");
}

TEST_F(FakeEffectTest, TwoInstancesRenderAtOnce) {
    describeAndCreate();
    auto second = plugin->newInstance(kOfxImageEffectContextFilter);
    // newInstance only builds the host's side. The create action has to succeed before the
    // instance can render.
    ASSERT_EQ(second->create(), kOfxStatOK);
    Instance* instances[2] = {instance.get(), second.get()};
    for (int i = 0; i < 2; ++i) {
        auto src = HostImage::make({0, 0, 64, 64});
        src->fill(1.0f, 1.0f, 1.0f, 1.0f);
        instances[i]->setImage("Source", src);
        // Gains of 1 and 2 over a source of 1 give outputs of 1 and 2, so a value leaking from one
        // instance into the other would show.
        instances[i]->setDouble("gain", i + 1.0);
    }
    // Each thread works on its own instance with its own source image. The bundle and the plug-in
    // behind them are shared, which is what the test puts under load.
    auto work = [](Instance* inst) {
        for (int frame = 0; frame < 20; ++frame) {
            RenderArgs args;
            args.time = frame;
            args.renderWindow = OfxRectI{0, 0, 64, 64};
            EXPECT_EQ(inst->render(args), kOfxStatOK);
        }
    };
    std::thread a(work, instances[0]);
    std::thread b(work, instances[1]);
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
        // The last frame is at time 19, and (63, 63) is the last pixel of the window. Everything
        // is read after both threads have been joined.
        EXPECT_EQ(instances[i]->outputImage(19.0)->pixel(63, 63)[0], i + 1.0f);
        // Each render fetches Source and Output once, so 20 frames make 40 fetches, each released
        // again, and one log message per frame makes 20.
        EXPECT_EQ(instances[i]->fetches().size(), 40u);
        EXPECT_EQ(instances[i]->unreleasedImages(), 0);
        EXPECT_EQ(instances[i]->logMessages().size(), 20u);
    }
}

}  // namespace
}  // namespace velmora::host::testing

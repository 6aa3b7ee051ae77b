// Eight instances of one effect render different frames at once on host threads while aborts
// arrive at random moments. Run under ThreadSanitizer this shows there are no races; every frame
// must come out exactly as it does alone, or untouched when the abort was heeded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "host/testing/fault_injector.h"
#include "tests/support/test_scene.h"
#include "tests/support/module_fixture.h"

namespace velmora::robustness {
namespace {

using namespace velmora::testing;

using host::Instance;

constexpr int kInstances = 8;
constexpr int kRounds = 6;

// During a round one render thread owns each lane's status, the abort thread touches only the
// instance, and the main thread reads results after joining. That split is why the fields carry no
// lock.
struct Lane {
    std::unique_ptr<Instance> instance;
    Scene scene;
    std::vector<float> alone;  // the frame rendered with nothing else running
    OfxStatus status = kOfxStatOK;
};

TEST(ConcurrentRenders, EightInstancesMatchTheirSingleThreadedFramesOrStayUntouchedOnAbort) {
    host::Host host;
    auto plugin = testing::describedModule(host);
    ASSERT_NE(plugin, nullptr);

    // Sized once and never grown, so the elements stay in place while the threads refer to them.
    std::vector<Lane> lanes(kInstances);
    for (int k = 0; k < kInstances; ++k) {
        Lane& lane = lanes[size_t(k)];
        lane.instance = testing::createdInstance(*plugin);
        ASSERT_NE(lane.instance, nullptr);
        // Different sizes and places; the tallest frames split their rows over threads of their own.
        const OfxRectI bounds{-4 * k, 3 * k, -4 * k + 20 + 4 * k, 3 * k + 16 + 8 * k};
        // Width is 20 + 4k and height 16 + 8k: instance 0 renders 20 x 16 pixels, instance 7
        // renders 48 x 72. The right edge stays at 20 while the left one moves out to -28.
        lane.scene = makeScene(bounds, 100u + unsigned(k));
        useScene(*lane.instance, lane.scene);
        // Odd instances are forced onto the CPU and even ones keep the default mode, so both
        // settings run in the same round.
        if (k % 2 == 1) lane.instance->setChoice("gpuMode", "OFF (CPU)");
        if (k == 6) lane.instance->setChoice("smearOutputMode", 2);
        if (k == 7) lane.instance->setClipConnected("DepthMap", false);
        ASSERT_EQ(lane.instance->render({}), kOfxStatOK);
        // Taken before any thread starts, and kept as a copy because later rounds render into the
        // same output.
        lane.alone = pixels(*lane.scene.output);
    }

    // The fixed seed repeats the same abort delays in every run; only the thread scheduling
    // varies.
    std::mt19937 random(2024);
    int completed = 0, untouched = 0;
    for (int round = 0; round < kRounds; ++round) {
        // -1 means no abort this round; otherwise the delay is 0 to 2999 microseconds.
        std::vector<int> abortAfterMicros(kInstances, -1);
        for (int k = 0; k < kInstances; ++k) {
            // An abort raised in the previous round stays set until here and would otherwise carry
            // over into this one.
            lanes[size_t(k)].instance->setAbort(false);
            lanes[size_t(k)].instance->clearRecords();
            if (random() % 2 == 0) abortAfterMicros[size_t(k)] = int(random() % 3000);
        }
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int k = 0; k < kInstances; ++k) {
            // k is captured by value because the loop changes it. Everything else is captured by
            // reference, which holds because all threads are joined before the round's locals go
            // away.
            threads.emplace_back([&, k] {
                while (!go.load()) std::this_thread::yield();
                lanes[size_t(k)].status = lanes[size_t(k)].instance->render({});
            });
        }
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            const auto start = std::chrono::steady_clock::now();
            // A delay of 250 fires at step 300, and the last step, 3000, covers the longest delay.
            // Setting the flag again on later steps changes nothing.
            for (int step = 0; step <= 3000; step += 100) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(step));
                for (int k = 0; k < kInstances; ++k) {
                    const int at = abortAfterMicros[size_t(k)];
                    if (at >= 0 && at <= step) lanes[size_t(k)].instance->setAbort(true);
                }
            }
        });
        go.store(true);
        // Joining also makes each status and output written by a thread visible to the checks
        // below.
        for (std::thread& t : threads) t.join();

        for (int k = 0; k < kInstances; ++k) {
            SCOPED_TRACE("round " + std::to_string(round) + ", instance " + std::to_string(k));
            const Lane& lane = lanes[size_t(k)];
            EXPECT_EQ(lane.status, kOfxStatOK);
            EXPECT_EQ(lane.instance->unreleasedImages(), 0);
            EXPECT_EQ(host::testing::badReleases(*lane.instance), 0);
            const std::vector<float> frame = pixels(*lane.scene.output);
            // An abort that arrives too late still leaves a complete frame, so a match is accepted
            // whether or not one was drawn. Only the reverse is checked: an untouched output needs
            // a scheduled abort.
            if (sameBits(frame, lane.alone)) {
                ++completed;
            } else {
                EXPECT_TRUE(allNaN(*lane.scene.output)) << "neither the frame nor untouched";
                EXPECT_GE(abortAfterMicros[size_t(k)], 0) << "untouched without an abort";
                ++untouched;
            }
        }
    }
    std::cout << kInstances << " instances at once, " << kRounds << " rounds: " << completed << " frames complete, "
              << untouched << " aborted and untouched" << std::endl;
}

}  // namespace
}  // namespace velmora::robustness

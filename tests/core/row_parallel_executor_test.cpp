#include "core/row_parallel_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {
namespace {

struct Band {
    int32_t first;
    int32_t end;
    std::thread::id thread;
};

std::vector<Band> runAndRecord(const RowParallelExecutor& executor, int32_t n) {
    std::mutex mutex;
    std::vector<Band> bands;
    executor.runRows(n, [&](int32_t first, int32_t end) {
        std::lock_guard<std::mutex> lock(mutex);
        bands.push_back(Band{first, end, std::this_thread::get_id()});
    });
    std::sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.first < b.first; });
    return bands;
}

struct BandCase {
    int32_t n;
    unsigned hardwareThreads;
    std::vector<std::pair<int32_t, int32_t>> bands;
    bool onCallingThread;
};

std::vector<std::pair<int32_t, int32_t>> evenBands(int32_t count, int32_t height) {
    std::vector<std::pair<int32_t, int32_t>> bands;
    for (int32_t i = 0; i < count; ++i) bands.emplace_back(i * height, (i + 1) * height);
    return bands;
}

std::vector<std::pair<int32_t, int32_t>> withTail(std::vector<std::pair<int32_t, int32_t>> bands, int32_t first,
                                                  int32_t end) {
    bands.emplace_back(first, end);
    return bands;
}

TEST(RowParallelExecutor, SplitsRowsIntoTheStatedBands) {
    const BandCase cases[] = {
        {0, 4, {{0, 0}}, true},
        {63, 32, {{0, 63}}, true},
        {64, 1, {{0, 64}}, true},
        {64, 0, {{0, 64}}, true}, // platform reports no thread count
        {500, 0, {{0, 500}}, true},
        {64, 8, evenBands(8, 8), false},
        {100, 16, withTail(evenBands(14, 7), 98, 100), false},
        {1000, 3, {{0, 334}, {334, 668}, {668, 1000}}, false},
        {65, 64, withTail(evenBands(32, 2), 64, 65), false}, // rounding up leaves 33 threads
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " threads=" << c.hardwareThreads);
        const std::vector<Band> bands = runAndRecord(RowParallelExecutor(c.hardwareThreads), c.n);
        std::vector<std::pair<int32_t, int32_t>> ranges;
        std::vector<std::thread::id> threads;
        for (const Band& b : bands) {
            ranges.emplace_back(b.first, b.end);
            threads.push_back(b.thread);
        }
        EXPECT_EQ(ranges, c.bands);
        if (c.onCallingThread) {
            ASSERT_EQ(threads.size(), 1u);
            EXPECT_EQ(threads[0], std::this_thread::get_id());
        } else {
            // One thread per band, none of them the caller.
            std::sort(threads.begin(), threads.end());
            EXPECT_EQ(std::unique(threads.begin(), threads.end()), threads.end());
            EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0);
        }
    }
}

TEST(RowParallelExecutor, MachineExecutorCoversEveryRowOnce) {
    std::vector<std::atomic<int>> visits(10007);
    runRows(int32_t(visits.size()), [&](int32_t first, int32_t end) {
        for (int32_t r = first; r < end; ++r) visits[size_t(r)]++;
    });
    for (size_t r = 0; r < visits.size(); ++r) ASSERT_EQ(visits[r].load(), 1) << "row " << r;
}

TEST(RowParallelExecutor, ThreadStartFailureJoinsStartedThreadsThenPropagates) {
    // The third start fails; the first two bands must have finished when runRows gives up.
    std::atomic<int> starts{0};
    RowParallelExecutor executor(8, [&](std::function<void()> band) {
        if (++starts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(band));
    });
    std::atomic<int> finished{0};
    bool threw = false;
    try {
        executor.runRows(64, [&](int32_t, int32_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++finished;
        });
    } catch (const std::system_error& e) {
        threw = e.code() == std::errc::resource_unavailable_try_again;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(starts.load(), 3);
    EXPECT_EQ(finished.load(), 2);
}

} // namespace
} // namespace velmora

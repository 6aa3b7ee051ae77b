/*
 * Checks how a pass over rows [0, n) is cut into bands and which threads run them. The tests of
 * band shape build a pool of a chosen size, gather every callback's range in a list sorted by
 * first row, and inspect that list. The timing test reads the pool's batch clock instead, and the
 * last test counts visits per row through the free function runRows.
 */
#include "core/row_parallel_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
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

// The callback may run on several threads at once, so the mutex guards the vector; bands arrive in
// any order and are sorted before being returned.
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

// The bands tile [0, n) exactly: each row once, none missing.
void expectTiling(const std::vector<Band>& bands, int32_t n) {
    // First row not yet covered: bands [0, 50) and [50, 100) move it 0, 50, 100. A gap or an
    // overlap breaks the equality at the next band.
    int32_t next = 0;
    for (const Band& b : bands) {
        ASSERT_EQ(b.first, next);
        ASSERT_LE(b.first, b.end);
        next = b.end;
    }
    EXPECT_EQ(next, n);
}

TEST(RowParallelExecutor, SmallPassesAndSingleThreadPoolsStayOnTheCallingThread) {
    struct Case {
        int32_t n;
        unsigned poolThreads;
    };
    // Zero rows still give one call, with the empty band [0, 0).
    const Case cases[] = {{0, 4}, {63, 8}, {64, 1}, {500, 0}, {500, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " threads=" << c.poolThreads);
        ThreadPool pool(c.poolThreads);
        const std::vector<Band> bands = runAndRecord(RowParallelExecutor(pool), c.n);
        ASSERT_EQ(bands.size(), 1u);
        EXPECT_EQ(bands[0].first, 0);
        EXPECT_EQ(bands[0].end, c.n);
        EXPECT_EQ(bands[0].thread, std::this_thread::get_id());
    }
}

// The serial fraction is measured on a one-thread pool as the time outside its batches: a pass
// that a larger pool would share out must count as a batch there too.
TEST(RowParallelExecutor, PassesOnAOneThreadPoolAreTimedAsPoolWork) {
    ThreadPool pool(1);
    const auto slowRows = [](int32_t, int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    RowParallelExecutor(pool).runRows(10, slowRows);
    // Ten rows run outside any batch, so the clock stays at exactly zero despite the sleep.
    EXPECT_EQ(pool.batchNanoseconds(), 0u);
    RowParallelExecutor(pool).runRows(500, slowRows);
    EXPECT_GE(pool.batchNanoseconds(), 2'000'000u);
}

TEST(RowParallelExecutor, LargePassesAreChunkedAndCoverEveryRowOnce) {
    // 64 is the smallest size shared out; with 8 threads it must yield at least 9 bands.
    const int32_t sizes[] = {64, 65, 100, 1000, 1080, 2160, 10007};
    for (unsigned threads : {2u, 3u, 8u}) {
        ThreadPool pool(threads);
        for (int32_t n : sizes) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " threads=" << threads);
            const std::vector<Band> bands = runAndRecord(RowParallelExecutor(pool), n);
            expectTiling(bands, n);
            // More chunks than threads, so a slow thread's share goes to the others.
            EXPECT_GT(bands.size(), size_t(threads));
        }
    }
}

TEST(RowParallelExecutor, MachineExecutorCoversEveryRowOnce) {
    // Atomic counters, since bands run concurrently: a repeated row shows as 2, a missed one as 0.
    std::vector<std::atomic<int>> visits(10007);
    runRows(int32_t(visits.size()), [&](int32_t first, int32_t end) {
        for (int32_t r = first; r < end; ++r) visits[size_t(r)]++;
    });
    for (size_t r = 0; r < visits.size(); ++r) ASSERT_EQ(visits[r].load(), 1) << "row " << r;
}

} // namespace
} // namespace velmora

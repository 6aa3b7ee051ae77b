#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/row_parallel_executor.h"

namespace velmora {
namespace {

// Keeps a task running for `d`. A spin, since Windows rounds sleeps shorter than its timer's tick
// down to a yield.
void busyFor(std::chrono::microseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
    }
}

TEST(ThreadPool, RunsEveryTaskOnceAndTheCallerTakesPart) {
    ThreadPool pool(4);
    ASSERT_EQ(pool.threads(), 4u);
    std::vector<std::atomic<int>> runs(5000);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    pool.run(runs.size(), [&](size_t i) {
        runs[i]++;
        // Long enough that no single thread takes every task.
        busyFor(std::chrono::microseconds(20));
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
    EXPECT_GT(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

TEST(ThreadPool, TheCallerWorksBetweenStartAndJoin) {
    ThreadPool pool(3);
    std::atomic<int> runs{0};
    ThreadPool::Batch batch = pool.start(100, [&](size_t) { runs++; });
    int own = 0;
    for (int i = 0; i < 1000; ++i) own += i;
    batch.join();
    EXPECT_EQ(own, 499500);
    EXPECT_EQ(runs.load(), 100);
}

// A caller that starts one task and keeps busy until it has run must find a worker running it;
// a batch of one left to join would hold the caller's own work up forever.
TEST(ThreadPool, ALoneTaskRunsWhileTheCallerWorks) {
    ThreadPool pool(2);
    std::atomic<bool> ran{false};
    ThreadPool::Batch batch = pool.start(1, [&](size_t) { ran = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ran && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(ran.load());
    batch.join();
}

// A task that hands out work of its own must not wait on workers that are all waiting too.
TEST(ThreadPool, NestedCallsRunInlineWithoutDeadlock) {
    ThreadPool pool(2);
    std::atomic<int> inner{0};
    pool.run(16, [&](size_t) {
        EXPECT_TRUE(ThreadPool::insideTask());
        const std::thread::id self = std::this_thread::get_id();
        pool.run(8, [&](size_t) {
            EXPECT_EQ(std::this_thread::get_id(), self);
            inner++;
        });
        RowParallelExecutor(pool).runRows(256, [&](int32_t first, int32_t end) { inner += end - first; });
    });
    EXPECT_EQ(inner.load(), 16 * (8 + 256));
    EXPECT_FALSE(ThreadPool::insideTask());
}

TEST(ThreadPool, ARefusedThreadLeavesAWorkingSmallerPool) {
    std::atomic<int> starts{0};
    {
        ThreadPool pool(8, [&](std::function<void()> body) {
            if (++starts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        });
        EXPECT_EQ(pool.threads(), 3u); // two workers and the caller
        std::vector<std::atomic<int>> runs(1000);
        pool.run(runs.size(), [&](size_t i) { runs[i]++; });
        for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
    } // the two workers are joined here, or the test hangs
    EXPECT_EQ(starts.load(), 3);
    ThreadPool none(4, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_EQ(none.threads(), 1u);
    int runs = 0;
    none.run(10, [&](size_t) { ++runs; });
    EXPECT_EQ(runs, 10);
}

// A task that throws, on a worker or on the caller, stops its batch: join rethrows the first
// exception once every started task has finished, nothing else starts, and the pool lives on.
TEST(ThreadPool, AThrowingTaskStopsItsBatchAndJoinRethrows) {
    struct Case {
        unsigned threads;
        size_t throwingTask;
    };
    for (const Case c : {Case{1, 0}, Case{1, 37}, Case{4, 0}, Case{4, 199}}) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", task " + std::to_string(c.throwingTask));
        ThreadPool pool(c.threads);
        constexpr size_t kTasks = 200;
        std::atomic<size_t> started{0}, running{0}, runningAtCatch{kTasks};
        try {
            pool.run(kTasks, [&](size_t i) {
                ++started;
                if (i == c.throwingTask) throw std::runtime_error("task " + std::to_string(i));
                ++running;
                busyFor(std::chrono::microseconds(200));
                --running;
            });
            ADD_FAILURE() << "run returned normally";
        } catch (const std::runtime_error& e) {
            runningAtCatch = running.load();
            EXPECT_EQ(std::string(e.what()), "task " + std::to_string(c.throwingTask));
        }
        EXPECT_EQ(runningAtCatch.load(), 0u) << "join came back while tasks still ran";
        if (c.throwingTask + 1 < kTasks) {
            // Besides those before it, only tasks already running on other threads may have started.
            EXPECT_LE(started.load(), c.throwingTask + 1 + 2 * c.threads);
        }
        std::atomic<int> after{0};
        pool.run(64, [&](size_t) { ++after; });
        EXPECT_EQ(after.load(), 64);
    }
}

TEST(ThreadPool, ExceptionsCrossNestedBatchesAndStartedBatches) {
    ThreadPool pool(3);
    EXPECT_THROW(pool.run(8,
                          [&](size_t outer) {
                              pool.run(4, [&](size_t inner) {
                                  if (outer == 5 && inner == 2) throw std::bad_alloc();
                              });
                          }),
                 std::bad_alloc);

    ThreadPool::Batch batch = pool.start(16, [](size_t i) {
        if (i % 4 == 3) throw std::length_error("too long");
    });
    EXPECT_THROW(batch.join(), std::length_error);
    EXPECT_NO_THROW(batch.join()); // joined once, the batch is gone

    // A batch left to its destructor while its caller unwinds must neither throw nor hang.
    EXPECT_THROW(
        {
            ThreadPool::Batch left = pool.start(16, [](size_t) { throw std::runtime_error("dropped"); });
            throw std::logic_error("caller failed first");
        },
        std::logic_error);
}

// Many callers at once share one set of workers; run under ThreadSanitizer.
TEST(ThreadPool, ConcurrentCallersShareThePool) {
    ThreadPool pool(4);
    constexpr int kCallers = 8;
    std::vector<std::thread> callers;
    std::vector<long> sums(kCallers, 0);
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int round = 0; round < 50; ++round) {
                std::vector<long> parts(64, 0);
                pool.run(parts.size(), [&](size_t i) { parts[i] = long(i) * (c + 1); });
                for (long p : parts) sums[size_t(c)] += p;
            }
        });
    }
    for (std::thread& t : callers) t.join();
    for (int c = 0; c < kCallers; ++c) EXPECT_EQ(sums[size_t(c)], 50L * 2016 * (c + 1));
}

TEST(ThreadPool, SharedPoolIsOneAndSizedToTheHardware) {
    EXPECT_EQ(&ThreadPool::shared(), &ThreadPool::shared());
    const unsigned hardware = std::thread::hardware_concurrency();
    EXPECT_EQ(ThreadPool::shared().threads(), ThreadPool::logicalProcessors());
    // The C++ runtime may count fewer (on Windows, one processor group), never more.
    EXPECT_GE(ThreadPool::logicalProcessors(), hardware > 1 ? hardware : 1u);
}

} // namespace
} // namespace velmora

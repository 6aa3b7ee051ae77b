#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace velmora {

// Fork and join over rows: each call starts its own threads, one contiguous band each, and
// joins them before returning. No pool, no state between calls.
class RowParallelExecutor {
public:
    // Starts one thread for a band. Injectable so tests can make the platform refuse a thread.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    // Below this many rows a pass stays on the calling thread: starting threads would cost more.
    static constexpr int32_t kMinRowsForThreads = 64;

    // hardwareThreads is what the platform reports; 0 (unknown) counts as 1.
    explicit RowParallelExecutor(unsigned hardwareThreads, ThreadStarter starter = {});

    // The executor for this machine.
    static RowParallelExecutor forThisMachine();

    // Runs rowFunction(first, end) over contiguous bands covering [0, n), each row once. The row
    // function must not throw; each thread gets its own copy. If a thread cannot be started,
    // every thread already started is joined and the failure (std::system_error) propagates.
    template <class RowFunction>
    void runRows(int32_t n, const RowFunction& rowFunction) const;

private:
    std::thread start(std::function<void()> band) const;

    unsigned threads_;
    ThreadStarter starter_;
};

namespace detail {
// Owns the threads of one call and joins them all on every way out, exceptions included.
class JoinedThreads {
public:
    explicit JoinedThreads(size_t capacity) { threads_.reserve(capacity); }
    ~JoinedThreads() { joinAll(); }
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;

    // Cannot throw once the capacity is reserved.
    void add(std::thread thread) { threads_.push_back(std::move(thread)); }
    void joinAll() {
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    std::vector<std::thread> threads_;
};
} // namespace detail

template <class RowFunction>
void RowParallelExecutor::runRows(int32_t n, const RowFunction& rowFunction) const {
    if (n < 0) n = 0;
    if (threads_ <= 1 || n < kMinRowsForThreads) {
        rowFunction(int32_t(0), n);
        return;
    }
    // 64-bit so that n + k - 1 cannot wrap for n near 2^31.
    const int64_t k = std::min<int64_t>(threads_, n);
    const int64_t bandHeight = (int64_t(n) + k - 1) / k;
    detail::JoinedThreads threads{size_t(k)};
    for (int64_t i = 0; i < k; ++i) {
        const int64_t first = i * bandHeight;
        const int64_t end = std::min<int64_t>(n, first + bandHeight);
        if (first >= end) break;
        threads.add(start([rowFunction, first, end]() { rowFunction(int32_t(first), int32_t(end)); }));
    }
    threads.joinAll();
}

// Runs rowFunction over [0, n) on this machine's hardware threads.
template <class RowFunction>
void runRows(int32_t n, const RowFunction& rowFunction) {
    RowParallelExecutor::forThisMachine().runRows(n, rowFunction);
}

} // namespace velmora

#pragma once
#include <algorithm>
#include <cstdint>

#include "core/thread_pool.h"

namespace velmora {

// Rows of a pass over the process's thread pool: chunks of contiguous rows, taken by whichever
// thread is free, the calling thread included.
class RowParallelExecutor {
public:
    // Below this many rows a pass stays on the calling thread: handing it out would cost more.
    static constexpr int32_t kMinRowsForThreads = 64;
    // Chunks per thread: enough that a thread held up elsewhere leaves its share to the others.
    static constexpr int32_t kChunksPerThread = 4;

    explicit RowParallelExecutor(ThreadPool& pool) : pool_(&pool) {}

    // The executor on the process's pool.
    static RowParallelExecutor forThisMachine() { return RowParallelExecutor(ThreadPool::shared()); }

    // Runs rowFunction(first, end) over contiguous chunks covering [0, n), each row once, in
    // ascending order within a chunk; chunks run concurrently through one const reference. The
    // row function must not throw.
    template <class RowFunction>
    void runRows(int32_t n, const RowFunction& rowFunction) const;

private:
    ThreadPool* pool_;
};

template <class RowFunction>
void RowParallelExecutor::runRows(int32_t n, const RowFunction& rowFunction) const {
    if (n < 0) n = 0;
    if (n < kMinRowsForThreads) {
        rowFunction(int32_t(0), n);
        return;
    }
    // A one-thread pool takes the pass whole, but through the pool all the same: its time then
    // counts as work that a larger pool shares out.
    const int64_t threads = pool_->threads();
    const int64_t chunksWanted = threads <= 1 ? 1 : threads * kChunksPerThread;
    const int64_t chunkRows = std::max<int64_t>(1, (int64_t(n) + chunksWanted - 1) / chunksWanted);
    const int64_t chunks = (int64_t(n) + chunkRows - 1) / chunkRows;
    pool_->run(size_t(chunks), [&rowFunction, chunkRows, n](size_t chunk) {
        const int64_t first = int64_t(chunk) * chunkRows;
        rowFunction(int32_t(first), int32_t(std::min<int64_t>(n, first + chunkRows)));
    });
}

// Runs rowFunction over [0, n) on the process's pool.
template <class RowFunction>
void runRows(int32_t n, const RowFunction& rowFunction) {
    RowParallelExecutor::forThisMachine().runRows(n, rowFunction);
}

} // namespace velmora

/*
 * Holds a thread count and starts one thread per band of work, through the injected starter when
 * there is one.
 */
#include "core/row_parallel_executor.h"

#include <utility>

namespace velmora {

// hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
RowParallelExecutor::RowParallelExecutor(unsigned hardwareThreads, ThreadStarter starter)
    : threads_(hardwareThreads < 1 ? 1 : hardwareThreads), starter_(std::move(starter)) {}

RowParallelExecutor RowParallelExecutor::forThisMachine() {
    return RowParallelExecutor(std::thread::hardware_concurrency());
}

std::thread RowParallelExecutor::start(std::function<void()> band) const {
    if (starter_) return starter_(std::move(band));
    return std::thread(std::move(band));
}

} // namespace velmora

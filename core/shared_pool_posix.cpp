/*
 * Supplies the process's pool as a function-local static, whose destructor joins the workers at
 * exit.
 */
#include <thread>

#include "core/thread_pool.h"

namespace velmora {

unsigned ThreadPool::logicalProcessors() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when it cannot tell.
    return n > 0 ? n : 1;
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(logicalProcessors());
    return pool;
}

} // namespace velmora

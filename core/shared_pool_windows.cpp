#include <windows.h>

#include "core/thread_pool.h"

namespace velmora {

// Every processor group's, not only the first 64 that the C++ runtime counts.
unsigned ThreadPool::logicalProcessors() {
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n > 0 ? unsigned(n) : 1;
}

// A module's statics are destroyed under the loader lock when the host frees it, and a worker
// cannot exit while that lock is held: joining them there would hang the host. So the module
// that starts the pool stays loaded for the rest of the process, and the pool is never torn
// down; the system ends its threads with the process.
ThreadPool& ThreadPool::shared() {
    static ThreadPool& pool = [] () -> ThreadPool& {
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&ThreadPool::logicalProcessors), &self);
        return *new ThreadPool(logicalProcessors());
    }();
    return pool;
}

} // namespace velmora

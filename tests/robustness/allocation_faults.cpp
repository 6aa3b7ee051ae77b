/*
 * Replaces the global allocation functions so that one chosen allocation can be made to fail. Both
 * operator new and the fresh-array hook draw numbers from one shared counter, and the request
 * whose number equals the armed target is refused. Throwing forms turn that refusal into
 * std::bad_alloc, while nothrow forms return null.
 */
#include "tests/robustness/allocation_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/fresh_array.h"

namespace {

// Constant-initialized, so operator new can already count during other files' static
// initialization.
std::atomic<int64_t> gCount{0};
std::atomic<int64_t> gFailAt{0};

// Counts one allocation; true when it is the one to fail.
bool failThisOne() {
    // The atomic increment gives each request its own number, starting at 1, so a target of 0
    // matches none.
    const int64_t n = gCount.fetch_add(1, std::memory_order_relaxed) + 1;
    return n == gFailAt.load(std::memory_order_relaxed);
}

void* allocate(std::size_t bytes, std::size_t alignment) {
    if (failThisOne()) return nullptr;
    // malloc(0) may return null, which would look like a failure.
    if (bytes == 0) bytes = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
    // aligned_alloc gets a multiple of the alignment: 100 bytes at 64 become 128.
    return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t bytes, std::size_t alignment) {
    void* const p = allocate(bytes, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// The flag exists so that its initializer installs the hook during static initialization.
const bool gFreshArraysHooked = [] {
    velmora::freshArrayFault().store([](std::size_t) { return failThisOne(); });
    return true;
}();

} // namespace

extern "C" void velmoraTestFailAllocation(int64_t n) {
    // Disarming first keeps a concurrent allocation from hitting the old target once the count
    // restarts.
    gFailAt.store(0);
    gCount.store(0);
    gFailAt.store(n);
}

extern "C" int64_t velmoraTestAllocations() { return gCount.load(); }

// Every form of the global allocation functions, on malloc and free.
void* operator new(std::size_t n) { return allocateOrThrow(n, 0); }
void* operator new[](std::size_t n) { return allocateOrThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateOrThrow(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateOrThrow(n, std::size_t(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(n, std::size_t(a)); }
// free accepts memory from both malloc and aligned_alloc, so the delete forms ignore size and
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#pragma once
// Storage for the large arrays a render allocates fresh. On 4 KiB pages each first touch faults,
// and on a virtual machine those faults cost more than the filling: arrays of a megabyte or more
// are mapped on 2 MiB boundaries and advised onto transparent huge pages before the first touch,
// which cuts their faults by 512, edges included. Each such array holds at most one huge page it
// does not fill, and a render holds few at once. (The heap would hand the smaller ones out on
// 4 KiB pages, faulted afresh each frame once it gives them back.)
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#elif defined(_WIN32)
#include "core/fresh_pages_windows.h"
#endif

// Under AddressSanitizer every array comes from calloc, which it guards; mappings of our own
// would hide overruns from it.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_MAP_LARGE_ARRAYS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_MAP_LARGE_ARRAYS 0
#endif
#endif
#if !defined(VELMORA_MAP_LARGE_ARRAYS)
#if defined(__linux__) || defined(_WIN32)
#define VELMORA_MAP_LARGE_ARRAYS 1
#else
#define VELMORA_MAP_LARGE_ARRAYS 0
#endif
#endif

namespace velmora {

constexpr size_t kHugePageBytes = size_t(2) << 20;
constexpr size_t kLeastMappedBytes = size_t(1) << 20;

// Whether an array of `bytes` is mapped rather than taken from the heap; release asks again.
constexpr bool isMapped(size_t bytes) { return bytes >= kLeastMappedBytes && bytes <= SIZE_MAX / 2; }

// Tests that fail chosen allocations in turn hook the fresh arrays here, mapped ones included;
// nothing sets it outside those tests.
using FreshArrayFault = bool (*)(size_t bytes);
inline std::atomic<FreshArrayFault>& freshArrayFault() noexcept {
    static std::atomic<FreshArrayFault> fault{nullptr};
    return fault;
}

// Zeroed storage of `bytes`, or nullptr when memory runs out.
inline void* allocateZeroed(size_t bytes) {
    const FreshArrayFault fault = freshArrayFault().load(std::memory_order_relaxed);
    if (fault != nullptr && fault(bytes)) return nullptr;
#if VELMORA_MAP_LARGE_ARRAYS
    if (isMapped(bytes)) {
#if defined(_WIN32)
        return mapFreshPages(bytes);
#else
        const size_t kept = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
        const size_t mapped = kept + kHugePageBytes;
        void* const p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
        const uintptr_t aligned = (begin + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
        if (aligned > begin) munmap(p, aligned - begin);
        if (begin + mapped > aligned + kept) munmap(reinterpret_cast<void*>(aligned + kept), begin + mapped - (aligned + kept));
#if defined(MADV_HUGEPAGE)
        // Advice only: where the kernel declines, nothing changes but the speed.
        madvise(reinterpret_cast<void*>(aligned), kept, MADV_HUGEPAGE);
#endif
        return reinterpret_cast<void*>(aligned);
#endif
    }
#endif
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

inline void releaseZeroed(void* p, size_t bytes) noexcept {
#if VELMORA_MAP_LARGE_ARRAYS
    if (isMapped(bytes)) {
#if defined(_WIN32)
        unmapFreshPages(p);
#else
        munmap(p, (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1));
#endif
        return;
    }
#else
    (void)bytes;
#endif
    std::free(p);
}

// Storage that arrives zeroed from the system, and a resize that writes nothing into it: an array
// filled once costs one pass, not two, and one that stays zero costs none. Elements a resize adds
// to storage already used hold what was there before.
template <class T>
struct FreshAllocator {
    using value_type = T;

    FreshAllocator() = default;
    template <class U>
    FreshAllocator(const FreshAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* const p = allocateZeroed(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept { releaseZeroed(p, n * sizeof(T)); }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const FreshAllocator&, const FreshAllocator&) { return true; }
    friend bool operator!=(const FreshAllocator&, const FreshAllocator&) { return false; }
};

// A vector on fresh storage: zeros after its first resize, without a pass to write them.
template <class T>
using FreshArray = std::vector<T, FreshAllocator<T>>;

} // namespace velmora

#pragma once
// Sizing for the large arrays a render allocates fresh and fills front to back. On 4 KiB pages
// each first touch faults, and on a virtual machine those faults cost more than the filling;
// asking for transparent huge pages before the first touch cuts them by 512.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ovn_smear {

// Advice only: where the kernel declines, nothing changes but the speed.
inline void adviseHugePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Leaves plain-data elements of a resize unset: for arrays whose every element is written before
// anything reads it, zeroing them first would be one more pass over memory that may be a
// quarter of a gigabyte.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A vector whose resize does not zero: fill every element before reading it.
template <class T>
using FillFirstArray = std::vector<T, DefaultInitAllocator<T>>;

// Storage from calloc, which hands out fresh pages without writing them: an array that stays
// mostly zero costs no pass and, where nothing writes it, no page of its own.
template <class T>
struct ZeroedAllocator : DefaultInitAllocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = ZeroedAllocator<U>;
    };
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = std::calloc(n, sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
};

// A vector of plain data whose resize leaves zeros without writing them.
template <class T>
using ZeroFilledArray = std::vector<T, ZeroedAllocator<T>>;

// v.resize(n) on an empty vector, with the storage advised before the first touch.
template <class T, class Allocator>
void resizeOnHugePages(std::vector<T, Allocator>& v, size_t n) {
    v.reserve(n);
    adviseHugePages(v.data(), n * sizeof(T));
    v.resize(n);
}

// v.assign(first, first + n) on an empty vector, likewise.
template <class T>
void assignOnHugePages(std::vector<T>& v, const T* first, size_t n) {
    v.reserve(n);
    adviseHugePages(v.data(), n * sizeof(T));
    v.assign(first, first + n);
}

} // namespace ovn_smear

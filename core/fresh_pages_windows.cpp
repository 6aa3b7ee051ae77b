/*
 * Backs large arrays with system pages, trying large ones first and falling back to ordinary ones.
 * The privilege is settled once per process, and later mappings reuse the answer.
 */
#include "core/fresh_pages_windows.h"

#include <windows.h>

namespace velmora {

// Turns on the right to lock pages for this process if the account holds it.
bool largePagesGranted() {
    static const bool granted = [] {
        if (GetLargePageMinimum() == 0) return false;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
        TOKEN_PRIVILEGES wanted{};
        wanted.PrivilegeCount = 1;
        wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // AdjustTokenPrivileges reports success even when it enabled nothing, so the last error
        // decides, read before CloseHandle can change it.
        const bool ok = LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege", &wanted.Privileges[0].Luid) &&
                        AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr) &&
                        GetLastError() == ERROR_SUCCESS;  // ERROR_NOT_ALL_ASSIGNED: not granted
        CloseHandle(token);
        return ok;
    }();
    return granted;
}

void* mapFreshPages(size_t bytes) {
    if (largePagesGranted()) {
        const size_t large = GetLargePageMinimum();
        // MEM_LARGE_PAGES needs a multiple of the large page size: with 2 MiB pages, 3 MiB becomes
        // 4 MiB.
        const size_t rounded = (bytes + large - 1) / large * large;
        if (void* p = VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE))
            return p;
    }
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE requires size 0 and frees the whole reservation, so the rounded size need not be
// kept.
void unmapFreshPages(void* p) noexcept { VirtualFree(p, 0, MEM_RELEASE); }

} // namespace velmora

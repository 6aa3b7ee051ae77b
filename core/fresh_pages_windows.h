#pragma once
// Fresh arrays on Windows: pages straight from VirtualAlloc, which hands them out zeroed. Large
// pages are taken only where the account holds the right to lock memory (an administrator
// grants it); without it, or when no large pages are free, ordinary pages serve the same array.
#include <cstddef>

namespace velmora {

// Zeroed pages of at least `bytes`, or nullptr when memory runs out.
void* mapFreshPages(size_t bytes);
void unmapFreshPages(void* p) noexcept;

// Whether this process may take large pages; asked once.
bool largePagesGranted();

} // namespace velmora

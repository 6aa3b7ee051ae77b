#pragma once
#include <cstddef>

namespace velmora {

// Contiguous pieces of [0, n) for a parallel pass: at most `pieces`, at least one element each.
struct Pieces {
    size_t size = 0, count = 0;
    Pieces(size_t n, size_t pieces) : size(n == 0 ? 1 : (n + pieces - 1) / pieces), count(n == 0 ? 0 : (n + size - 1) / size) {}
    size_t begin(size_t piece) const { return piece * size; }
    size_t end(size_t piece, size_t n) const { return piece * size + size < n ? piece * size + size : n; }
};

} // namespace velmora

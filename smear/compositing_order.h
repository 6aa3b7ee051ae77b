#pragma once
#include <cstdint>

#include "core/thread_pool.h"
#include "smear/huge_page_arrays.h"
#include "smear/plan_rules.h"

namespace ovn_smear {

// The moving pixels (their indices y * W + x) in compositing order: ascending depth bucket, raster
// order within a bucket. When pixelDepth is given (W x H) it receives every pixel's cleaned depth,
// 0 where depth is not read. Built on all of the pool's threads; the result does not depend on
// how many there are. Throws std::bad_alloc when memory runs out.
FreshArray<uint32_t> compositingOrder(const PlanInputs& in, velmora::ThreadPool& pool, float* pixelDepth = nullptr);

// Contiguous pieces of [0, n) for a parallel pass: at most `pieces`, at least one element each.
struct Pieces {
    size_t size = 0, count = 0;
    Pieces(size_t n, size_t pieces) : size(n == 0 ? 1 : (n + pieces - 1) / pieces), count(n == 0 ? 0 : (n + size - 1) / size) {}
    size_t begin(size_t piece) const { return piece * size; }
    size_t end(size_t piece, size_t n) const { return piece * size + size < n ? piece * size + size : n; }
};

} // namespace ovn_smear

#pragma once
#include <cstdint>

#include "core/fresh_array.h"
#include "core/pieces.h"
#include "core/thread_pool.h"
#include "smear/plan_rules.h"

namespace ovn_smear {

using velmora::FreshArray;
using velmora::Pieces;

// The moving pixels (their indices y * W + x) in compositing order: ascending depth bucket, raster
// order within a bucket. When pixelDepth is given (W x H) it receives every pixel's cleaned depth,
// 0 where depth is not read. Built on all of the pool's threads; the result does not depend on
// how many there are. Throws std::bad_alloc when memory runs out.
FreshArray<uint32_t> compositingOrder(const PlanInputs& in, velmora::ThreadPool& pool, float* pixelDepth = nullptr);

} // namespace ovn_smear

#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ovn_smear {

// One moving pixel. Copied byte for byte to the device, so its layout is fixed.
struct Source {
    int32_t x;      // column of the source pixel
    int32_t y;      // row of the source pixel, top row 0
    int32_t bucket; // depth bucket, the sort key
    float dx;       // displacement in pixels, scaled and clamped
    float dy;
    float length;   // sqrt(dx^2 + dy^2), never below 0.0001
    float depth;    // adjusted depth in [0, 1]; 0 when depth is not in use
};

static_assert(std::is_standard_layout<Source>::value, "Source crosses to the device");
static_assert(sizeof(Source) == 28, "Source is a 28-byte record");
static_assert(alignof(Source) == 4, "Source is 4-byte aligned");
static_assert(offsetof(Source, x) == 0 && offsetof(Source, y) == 4 && offsetof(Source, bucket) == 8 &&
                  offsetof(Source, dx) == 12 && offsetof(Source, dy) == 16 &&
                  offsetof(Source, length) == 20 && offsetof(Source, depth) == 24,
              "Source field offsets are shared with the device");

} // namespace ovn_smear

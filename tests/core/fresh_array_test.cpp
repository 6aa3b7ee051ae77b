// Fresh arrays come from the system zeroed, on pages of their own from a megabyte up, and go
// back to it the way they came: each must hold at every size, edges included.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "core/fresh_array.h"

namespace velmora {
namespace {

TEST(FreshArray, ArrivesZeroedAndWritableToItsLastElementAtEverySize) {
    for (const size_t bytes : {size_t(8), size_t(4096), kLeastMappedBytes - 4, kLeastMappedBytes,
                               kHugePageBytes + 4, size_t(9) << 20}) {
        SCOPED_TRACE(bytes);
        FreshArray<uint32_t> a;
        a.resize(bytes / sizeof(uint32_t));
        size_t nonZero = 0;
        for (const uint32_t v : a) nonZero += v != 0;
        EXPECT_EQ(nonZero, 0u);
        a.front() = 1;
        a.back() = 2;
        EXPECT_EQ(a.front() + a.back(), 3u);
    }
}

} // namespace
} // namespace velmora

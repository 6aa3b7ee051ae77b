#pragma once
// How a band's planes lie in the thread's scratch. Accumulator rows channel-major, so a run of a
// row's pixels loads as one vector: for row r and channel ch, columns start at
// ((r * 4) + ch) * stride, and the own depths follow, one row each. The row after the band's own
// is where lanes with nothing to do point. Spare columns let a run of the widest lanes, or a whole
// vector of them, start at any column.
#include <cstdint>

namespace ovn_smear {

constexpr int32_t kWidestRun = 8;
constexpr int32_t kWidestVector = 16;
inline int32_t planeRowsOf(int32_t bandRows) { return bandRows + 1; }
inline int32_t strideOf(int32_t width) { return width + kWidestVector; }

} // namespace ovn_smear

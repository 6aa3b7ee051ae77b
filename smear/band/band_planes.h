#pragma once
// A band's working planes, in the thread's scratch: its accumulator and own depths, with the
// loads and stores the trail loops share. Band code: included by the band_<set>.cpp files only,
// inside their target regions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "smear/band/lanes.h"
#include "smear/band/plane_layout.h"
#include "smear/smear_band.h"

namespace ovn_smear {
namespace {

struct BandPlanes {
    float* acc;
    float* own; // own depth, planeRowsOf(rows) x stride
    int32_t stride;
    int32_t y0;   // the frame row of the band's first
    int32_t rows; // the band's, cut by the frame or not; the idle row follows them

    int32_t idleRow() const { return rows; }
};

// The band's rows of the frame into its planes, within `columns`, the spare columns a vector may
// reach past their end zeroed, and on the idle row the columns idle lanes point at.
template <bool Depth>
VELMORA_INLINE void fillBandPlanes(const BandFrame& frame, const BandPlanes& band, int32_t y1, ColumnSpan columns) {
    const PlanInputs& in = frame.inputs;
    const int32_t width = in.width(), stride = band.stride, y0 = band.y0;
    const int32_t idle = band.idleRow();
    for (int32_t r = 0; r < planeRowsOf(band.rows); ++r) {
        float* const acc = band.acc + size_t(r) * 4 * size_t(stride);
        float* const own = band.own + size_t(r) * size_t(stride);
        const bool inside = y0 + r < y1 && r != idle;
        const int32_t from = r == idle ? 0 : columns.first;
        const int32_t to = std::min(stride, r == idle ? kWidestRun : columns.end + kWidestVector);
        // Columns [from, end) are the frame's, the rest zeros.
        const int32_t end = inside ? std::min(to, width) : from;
        const Float4* const colours = frame.colours + size_t(y0 + r) * size_t(width);
        for (int32_t x = from; x < end; ++x) {
            acc[x] = colours[x].x;
            acc[size_t(stride) + size_t(x)] = colours[x].y;
            acc[2 * size_t(stride) + size_t(x)] = colours[x].z;
            acc[3 * size_t(stride) + size_t(x)] = colours[x].w;
        }
        // Apart from the colours: on its own, the clean-up takes several pixels a step.
        if (Depth && in.readsDepth()) {
            const float* const depth = in.depth + size_t(y0 + r) * size_t(width);
            for (int32_t x = from; x < end; ++x) own[x] = cleanDepth(depth[x]);
        } else {
            std::fill(own + from, own + end, 0.0f);
        }
        for (int32_t ch = 0; ch < 4; ++ch) {
            float* const channel = acc + size_t(ch) * size_t(stride);
            std::fill(channel + end, channel + to, 0.0f);
        }
        std::fill(own + end, own + to, 0.0f);
    }
}

// The band's rows [y0, y1) of `out`, within `columns`, from its accumulator.
inline void writeBandRows(const BandPlanes& band, int32_t y1, int32_t width, ColumnSpan columns, Float4* out) {
    const size_t stride = size_t(band.stride);
    for (int32_t y = band.y0; y < y1; ++y) {
        const float* const acc = band.acc + size_t(y - band.y0) * 4 * stride;
        Float4* const row = out + size_t(y) * size_t(width);
        for (int32_t x = columns.first; x < columns.end; ++x) {
            row[x] = Float4{acc[x], acc[stride + size_t(x)], acc[2 * stride + size_t(x)], acc[3 * stride + size_t(x)]};
        }
    }
}

// One vector of P lanes from `at`; the accumulator's four channels from `at`, `stride` apart.
template <int32_t P>
VELMORA_INLINE LaneFloats<P, 1> loadLanes(const float* at) {
    LaneFloats<P, 1> v;
    std::memcpy(&v.v[0], at, sizeof v.v[0]);
    return v;
}

template <int32_t P>
VELMORA_INLINE Accumulator<LaneFloats<P, 1>> loadAccumulator(const float* at, size_t stride) {
    return {loadLanes<P>(at), loadLanes<P>(at + stride), loadLanes<P>(at + 2 * stride), loadLanes<P>(at + 3 * stride)};
}

template <int32_t P>
VELMORA_INLINE void storeAccumulator(float* at, size_t stride, const Accumulator<LaneFloats<P, 1>>& a) {
    std::memcpy(at, &a.r.v[0], sizeof a.r.v[0]);
    std::memcpy(at + stride, &a.g.v[0], sizeof a.g.v[0]);
    std::memcpy(at + 2 * stride, &a.b.v[0], sizeof a.b.v[0]);
    std::memcpy(at + 3 * stride, &a.a.v[0], sizeof a.a.v[0]);
}

} // namespace
} // namespace ovn_smear

#pragma once
// Where a trail can still weigh more than 1e-7, so the CPU renderer can pass over the rest.
// Every bound here is a superset: the per-pixel rule still decides each pixel it is given.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "smear/source.h"

namespace ovn_smear {

// A trail's direction and half length, rounded exactly as compositeSmearPixel rounds them.
struct TrailAxis {
    float ux, uy, half;
};

inline TrailAxis trailAxisOf(const Source& s) {
    return TrailAxis{s.dx / s.length, s.dy / s.length, s.length * 0.5f};
}

// Rows and, per row, columns outside which the rule's weight is certainly zero.
//
// In float the rule gives zero weight where c = |uy*ex - ux*ey| >= 1, and, when the falloff is
// zero at t = 1, where a = |uy*ey + ux*ex| >= half. Against the same sums in exact arithmetic the
// rounded ones err by at most 4 * 2^-24 * max(|ex|, |ey|); a pixel listed with the source lies
// within half + 20 px of it on either axis, so widening both limits by 1e-6 * (half + 64) covers
// the rounding with room to spare. The exact region then follows from
//   |u|^2 ey = uy * along - ux * across  and  |u|^2 ex = ux * along + uy * across.
// Axis-aligned trails (u exactly (+-1, 0) or (0, +-1)) are computed without rounding by the
// rule, so for them the limits are exact and the one-pixel-wide trail stays on its own row or
// column.
class SourceReach {
public:
    // alongLimited: the falloff is zero at t = 1, so the trail ends half a length from its source.
    SourceReach(const Source& s, const TrailAxis& axis, bool alongLimited) : sx_(s.x), sy_(s.y) {
        const double ux = axis.ux, uy = axis.uy;
        const double half = axis.half;
        const double slack = 1e-6 * (half + 64.0);
        alongMax_ = alongLimited ? half + slack : kUnbounded;
        acrossMax_ = 1.0 + slack;
        if (uy == 0.0 && std::fabs(ux) == 1.0) {
            exact_ = kExactRow;
            rowReach_ = 0;
            alongMax_ = alongLimited ? half : kUnbounded;
            return;
        }
        if (ux == 0.0 && std::fabs(uy) == 1.0) {
            exact_ = kExactColumn;
            rowReach_ = alongLimited ? clampReach(std::ceil(half)) : kMaxReach;
            return;
        }
        const double norm2 = ux * ux + uy * uy;
        const double alongPart = uy == 0.0 ? 0.0 : std::fabs(uy) * alongMax_;
        const double reach = (alongPart + std::fabs(ux) * acrossMax_) / norm2;
        rowReach_ = clampReach(std::floor(widen(reach)));
        // Per row, |ux ex + uy ey| < alongMax and |uy ex - ux ey| < acrossMax are each an
        // interval of ex: a centre moving linearly with ey and a fixed half width.
        if (ux != 0.0 && alongMax_ != kUnbounded) {
            alongSlope_ = -uy / ux;
            alongHalf_ = alongMax_ / std::fabs(ux);
        }
        if (uy != 0.0) {
            acrossSlope_ = ux / uy;
            acrossHalf_ = acrossMax_ / std::fabs(uy);
        } else {
            rowReach_ = std::min<int64_t>(rowReach_, clampReach(std::floor(widen(acrossMax_ / std::fabs(ux)))));
        }
    }

    int32_t firstRow() const { return int32_t(std::max<int64_t>(int64_t(sy_) - rowReach_, INT32_MIN)); }
    int32_t lastRow() const { return int32_t(std::min<int64_t>(int64_t(sy_) + rowReach_, INT32_MAX)); }

    // Narrows rows [first, last] to those whose columns may meet [x0, x1]: the columns of a
    // row are an interval sliding linearly with the row, so the rows that meet a column span
    // are an interval too. Leaves first > last when none.
    void narrowRowsToColumns(int32_t x0, int32_t x1, int32_t& first, int32_t& last) const {
        if (exact_ != kGeneral) return;
        narrowRows(acrossSlope_, acrossHalf_, x0, x1, first, last);
        narrowRows(alongSlope_, alongHalf_, x0, x1, first, last);
    }

    // Columns [first, last] of row y that the trail may reach; first > last when none.
    void columns(int32_t y, int32_t& first, int32_t& last) const {
        const double ey = double(int64_t(y) - sy_);
        double lo = -kUnbounded, hi = kUnbounded;
        if (exact_ == kExactRow) {
            if (ey != 0.0) return none(first, last);
            lo = -alongMax_;
            hi = alongMax_;
        } else if (exact_ == kExactColumn) {
            if (std::fabs(ey) > alongMax_) return none(first, last);
            lo = hi = 0.0;
        } else {
            lo = std::max(alongSlope_ * ey - alongHalf_, acrossSlope_ * ey - acrossHalf_);
            hi = std::min(alongSlope_ * ey + alongHalf_, acrossSlope_ * ey + acrossHalf_);
            if (lo > hi + 1e-6) return none(first, last);
            lo = -widen(-lo);
            hi = widen(hi);
        }
        const double fx = double(sx_);
        first = int32_t(std::clamp(std::floor(lo + fx), double(INT32_MIN), double(INT32_MAX)));
        last = int32_t(std::clamp(std::ceil(hi + fx), double(INT32_MIN), double(INT32_MAX)));
    }

private:
    enum Exact { kGeneral, kExactRow, kExactColumn };
    static constexpr double kUnbounded = std::numeric_limits<double>::infinity();
    static constexpr int64_t kMaxReach = int64_t(1) << 32;

    // Outward by far more than the double rounding of the bounds themselves.
    static double widen(double v) { return v + std::fabs(v) * 1e-12 + 1e-9; }
    static int64_t clampReach(double v) { return v >= double(kMaxReach) ? kMaxReach : int64_t(v); }
    static void none(int32_t& first, int32_t& last) {
        first = 1;
        last = 0;
    }
    // Rows ey where [slope ey - half, slope ey + half] meets [x0 - sx, x1 - sx].
    void narrowRows(double slope, double half, int32_t x0, int32_t x1, int32_t& first, int32_t& last) const {
        if (slope == 0.0 || half == kUnbounded) return;
        const double b1 = (double(int64_t(x0) - sx_) - half) / slope;
        const double b2 = (double(int64_t(x1) - sx_) + half) / slope;
        const double lo = -widen(-std::min(b1, b2)) + double(sy_);
        const double hi = widen(std::max(b1, b2)) + double(sy_);
        if (lo > double(first)) first = int32_t(std::min(std::floor(lo), double(INT32_MAX)));
        if (hi < double(last)) last = int32_t(std::max(std::ceil(hi), double(INT32_MIN)));
    }

    int32_t sx_, sy_;
    double alongMax_ = kUnbounded, acrossMax_ = kUnbounded;
    int64_t rowReach_ = kMaxReach;
    // Unbounded constraints keep a zero slope and an infinite half width.
    double alongSlope_ = 0.0, alongHalf_ = kUnbounded;
    double acrossSlope_ = 0.0, acrossHalf_ = kUnbounded;
    Exact exact_ = kGeneral;
};

} // namespace ovn_smear

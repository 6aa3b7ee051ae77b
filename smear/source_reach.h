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

// Per row, the source-relative columns outside which the rule's weight is certainly zero.
//
// In float the rule gives zero weight where c = |uy*ex - ux*ey| >= 1, and, when the falloff is
// zero at t = 1, where a = |uy*ey + ux*ex| >= half. Against the same sums in exact arithmetic
// the rounded ones err by at most 4 * 2^-24 * max(|ex|, |ey|); a pixel of a tile listing the
// source lies within half + 20 px of it on either axis, so widening both limits by
// 1e-6 * (half + 64) covers the rounding with room to spare. Each limit is then a band of ex
// sliding linearly with ey:
//   |ex - (ux/uy) ey| < across / |uy|   and   |ex + (uy/ux) ey| < along / |ux|,
// a constant-width interval per row, cheap enough to evaluate for every row of a tile at once.
// Axis-aligned trails (u exactly (+-1, 0) or (0, +-1)) are computed without rounding by the
// rule, so their limits are exact and a one-pixel-wide trail stays on its own row or column.
// Valid for offsets within half + 64 px on both axes, which covers every tile listing the source.
class SourceReach {
public:
    SourceReach() = default; // reaches everywhere

    // alongLimited: the falloff is zero at t = 1, so the trail ends half a length from its source.
    SourceReach(const TrailAxis& axis, bool alongLimited) {
        const double ux = axis.ux, uy = axis.uy;
        const double half = axis.half;
        const double slack = 1e-6 * (half + 64.0);
        const double across = 1.0 + slack;
        const double along = alongLimited ? half + slack : kUnbounded;
        if (uy == 0.0 && std::fabs(ux) == 1.0) {
            rowLimit_ = 0.0; // c = |ey| exactly
            alongHalf_ = alongLimited ? half : kUnbounded; // a = |ex| exactly
            return;
        }
        if (ux == 0.0 && std::fabs(uy) == 1.0) {
            acrossHalf_ = 0.0; // c = |ex| exactly
            rowLimit_ = alongLimited ? half : kUnbounded; // a = |ey| exactly
            return;
        }
        // One of |ux|, |uy| is at least 0.7, so at most one of the reciprocals is infinite.
        const double invUx = 1.0 / ux, invUy = 1.0 / uy;
        const double reachY = half + 64.0;
        if (uy == 0.0) {
            rowLimit_ = widen(across * std::fabs(invUx), 0.0);
        } else {
            acrossSlope_ = ux * invUy;
            acrossHalf_ = widen(across * std::fabs(invUy), std::fabs(acrossSlope_) * reachY);
        }
        if (ux == 0.0) {
            if (alongLimited) rowLimit_ = widen(along * std::fabs(invUy), 0.0);
        } else if (alongLimited) {
            alongSlope_ = -uy * invUx;
            alongHalf_ = widen(along * std::fabs(invUx), std::fabs(alongSlope_) * reachY);
            // |u|^2 ey = uy a - ux c, and |u|^2 is 1 within 1e-6: rows past this bound hold no
            // weighted pixel, so a tile walk can skip their span arithmetic altogether.
            if (uy != 0.0) {
                const double rowReach = (std::fabs(uy) * along + std::fabs(ux) * across) * (1.0 + 1e-6) + 1e-6;
                rowLimit_ = std::min(rowLimit_, rowReach);
            }
        }
    }

    // The reaches of several axes at once, each lane's the bits the constructor gives it: the
    // divisions of a batch of sources go through the vector units together. D is a GCC vector of
    // doubles; reachAt(i) gives where lane i's reach goes, or null for a lane of no source. Lanes
    // whose axis has a zero component take the constructor's own way.
    template <class D, class ReachAt>
    static void ofAxes(const D& ux, const D& uy, const D& half, bool alongLimited, const ReachAt& reachAt) {
        using Bits = decltype(ux < uy);
        constexpr int32_t kLanes = int32_t(sizeof(D) / sizeof(double));
        const auto abs = [](const D& v) { return (D)((Bits)v & (Bits{} + INT64_MAX)); };
        const D slack = 1e-6 * (half + 64.0);
        const D across = 1.0 + slack;
        const D along = alongLimited ? half + slack : D{} + kUnbounded;
        const D invUx = 1.0 / ux, invUy = 1.0 / uy;
        const D reachY = half + 64.0;
        const D acrossSlope = ux * invUy;
        const D acrossHalf = widen(across * abs(invUy), abs(acrossSlope) * reachY);
        const D alongSlope = -uy * invUx;
        const D alongHalf = widen(along * abs(invUx), abs(alongSlope) * reachY);
        const D rowReach = (abs(uy) * along + abs(ux) * across) * (1.0 + 1e-6) + 1e-6;
        for (int32_t i = 0; i < kLanes; ++i) {
            SourceReach* const r = reachAt(i);
            if (r == nullptr) continue;
            if (ux[i] == 0.0 || uy[i] == 0.0) {
                *r = SourceReach(TrailAxis{float(ux[i]), float(uy[i]), float(half[i])}, alongLimited);
                continue;
            }
            r->acrossSlope_ = acrossSlope[i];
            r->acrossHalf_ = acrossHalf[i];
            r->alongSlope_ = alongLimited ? alongSlope[i] : 0.0;
            r->alongHalf_ = alongLimited ? alongHalf[i] : kUnbounded;
            r->rowLimit_ = alongLimited ? rowReach[i] : kUnbounded;
        }
    }

    // Source-relative columns [lo, hi] of the row ey (source-relative) that the trail may reach;
    // lo > hi when none. D is double, or a GCC vector of doubles for several rows at once.
    template <class D>
    void span(const D& ey, D& lo, D& hi) const {
        const D across = ey * acrossSlope_, along = ey * alongSlope_;
        const D acrossLo = across - acrossHalf_, alongLo = along - alongHalf_;
        const D acrossHi = across + acrossHalf_, alongHi = along + alongHalf_;
        lo = acrossLo > alongLo ? acrossLo : alongLo;
        hi = acrossHi < alongHi ? acrossHi : alongHi;
        // ey is finite, so ey * 0 + inf is an infinity of D's shape.
        lo = ((ey > rowLimit_) | (ey < -rowLimit_)) ? ey * 0.0 + kUnbounded : lo;
    }

    // Rows beyond this source-relative distance are never reached.
    double rowLimit() const { return rowLimit_; }

    // No row's span holds more columns than this (infinite where unbounded).
    double widestSpan() const { return 2.0 * std::min(acrossHalf_, alongHalf_) + 1.0; }

private:
    static constexpr double kUnbounded = std::numeric_limits<double>::infinity();

    // Outward by far more than the double rounding of slope * ey +- half, where |slope * ey|
    // stays below `slopeReach`.
    template <class D>
    static D widen(const D& half, const D& slopeReach) { return half + 1e-9 * (half + slopeReach + 1.0); }

    // Unbounded limits keep a zero slope and an infinite half width.
    double acrossSlope_ = 0.0, acrossHalf_ = kUnbounded;
    double alongSlope_ = 0.0, alongHalf_ = kUnbounded;
    double rowLimit_ = kUnbounded;
};

} // namespace ovn_smear

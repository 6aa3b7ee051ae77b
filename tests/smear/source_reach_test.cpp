// The spans the CPU engine visits: they must hold every pixel the rule weighs, and little more.
#include "smear/source_reach.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/float4.h"
#include "smear/composite.h"

namespace ovn_smear {
namespace {

using velmora::Float4;

// Every pixel to which the rule gives a source any weight lies inside its row's span. Checked
// against the rule itself (not the span's own algebra) for directions at which rounding bites.
TEST(SourceReach, ContainsEveryPixelTheRuleWeights) {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const CompositeSettings settings{false, 1.0f, kCurveLinear, 0.0f};
    const Float4 white{1, 1, 1, 1};
    const auto colourAt = [&](int32_t, int32_t) { return white; };
    const int32_t tileList[] = {0};
    // Exact axes, one component a hair off an axis, the diagonals, a steep and a shallow slope
    // between them, and any direction.
    const auto direction = [&](int32_t kind, float& dx, float& dy) {
        const float hair = (unit(random) - 0.5f) * 1e-4f;
        switch (kind) {
        case 0: dx = 1.0f; dy = 0.0f; break;
        case 1: dx = 0.0f; dy = -1.0f; break;
        case 2: dx = 1.0f; dy = hair; break;
        case 3: dx = hair; dy = 1.0f; break;
        case 4: dx = -0.70710678f; dy = 0.70710678f; break;
        case 5: dx = 0.3f; dy = -0.95393920f; break;
        case 6: dx = 0.95393920f; dy = 0.3f; break;
        default: dx = std::cos(angle(random)); dy = std::sin(angle(random)); break;
        }
    };
    int32_t weighted = 0;
    for (int round = 0; round < 4000; ++round) {
        // Sub-pixel, short and long trails.
        const float scale = round % 3 == 0 ? unit(random) * 2.0f : unit(random) * (round % 2 ? 20.0f : 140.0f);
        float dx, dy;
        direction(round % 9, dx, dy);
        dx *= scale;
        dy *= scale;
        const float stored = std::sqrt(dy * dy + dx * dx);
        if (stored < 0.0001f) continue;
        const Source src{1000, 2000, 0, dx, dy, stored, 0.0f};
        const SourceReach reach(trailAxisOf(src), true);
        const int32_t span = int32_t(stored * 0.5f) + 3;
        for (int32_t ey = -span; ey <= span; ++ey) {
            double lo, hi;
            reach.span(double(ey), lo, hi);
            for (int32_t ex = -span; ex <= span; ++ex) {
                const Float4 got = compositeSmearPixel<HostArithmetic>(src.x + ex, src.y + ey, 0.0f, Float4{0, 0, 0, 0},
                                                                      colourAt, &src, tileList, 0, 1, settings);
                if (got.w == 0.0f) continue;
                ++weighted;
                ASSERT_TRUE(double(ex) >= lo && double(ex) <= hi)
                    << "trail (" << dx << ", " << dy << ") weighs " << got.w << " at offset (" << ex << ", " << ey
                    << "), outside its row's span [" << lo << ", " << hi << "]";
            }
        }
    }
    EXPECT_GT(weighted, 10000);
}

// The spans are worth having: a diagonal trail's row span is a few pixels wide, not its box,
// and an axis-aligned trail stays on its own row or column.
TEST(SourceReach, SpansHugTheTrail) {
    struct Case {
        const char* name;
        float dx, dy;
        int32_t ey;
        double widest;
    };
    const Case cases[] = {
        {"diagonal, centre row", 45.254834f, 45.254834f, 0, 2.0 * 1.4142136 + 0.01},
        {"diagonal, off-centre row", -45.254834f, 45.254834f, 10, 2.0 * 1.4142136 + 0.01},
        {"horizontal, own row", 32.0f, 0.0f, 0, 32.0},
        {"horizontal, next row", 32.0f, 0.0f, 1, -1.0},
        {"vertical, a row within", 0.0f, -20.0f, 7, 0.0},
        {"vertical, past its end", 0.0f, -20.0f, 11, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Source src{50, 50, 0, c.dx, c.dy, std::sqrt(c.dy * c.dy + c.dx * c.dx), 0.0f};
        double lo, hi;
        SourceReach(trailAxisOf(src), true).span(double(c.ey), lo, hi);
        if (c.widest < 0.0) {
            EXPECT_GT(lo, hi);
        } else {
            EXPECT_LE(hi - lo, c.widest);
        }
    }
    // A diagonal trail of half length 32 ends 0.707 * 33 rows from its source, so a walk need
    // not evaluate rows past that.
    const Source diagonal{50, 50, 0, 45.254834f, -45.254834f, 64.0f, 0.0f};
    EXPECT_LT(SourceReach(trailAxisOf(diagonal), true).rowLimit(), 23.5);
}

// Reaches worked out two at a time hold the constructor's bits, lane by lane: exact axes and a
// zero component take its own way, lanes of no source are left alone.
TEST(SourceReach, AxesAtOnceGiveTheConstructorsBits) {
    using Doubles = double __attribute__((vector_size(16)));
    std::mt19937 random(5);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f), length(0.0001f, 300.0f);
    struct Axis {
        float dx, dy;
    };
    std::vector<Axis> axes = {{1, 0}, {-3, 0}, {0, 1}, {0, -0.5f}, {1e-30f, 2}, {45.25f, -45.25f}, {0.3f, 0.95f}};
    for (int i = 0; i < 200; ++i) {
        const float a = angle(random), l = length(random);
        axes.push_back({std::cos(a) * l, std::sin(a) * l});
    }
    for (const bool alongLimited : {true, false}) {
        for (size_t first = 0; first < axes.size(); first += 2) {
            Doubles ux{}, uy{}, half{};
            SourceReach want[2], got[2];
            for (int32_t i = 0; i < 2; ++i) {
                const Axis& a = axes[(first + size_t(i)) % axes.size()];
                const float l = std::sqrt(a.dy * a.dy + a.dx * a.dx);
                const TrailAxis axis{a.dx / l, a.dy / l, l * 0.5f};
                want[i] = SourceReach(axis, alongLimited);
                ux[i] = axis.ux;
                uy[i] = axis.uy;
                half[i] = axis.half;
            }
            // The last lane of the list stands for no source.
            const bool last = first + 2 > axes.size();
            if (last) std::memcpy(&got[1], &want[1], sizeof got[1]);
            SourceReach::ofAxes(ux, uy, half, alongLimited, [&](int32_t i) { return last && i == 1 ? nullptr : &got[i]; });
            for (int32_t i = 0; i < 2; ++i) {
                SCOPED_TRACE(testing::Message() << "axis " << first + size_t(i) << (alongLimited ? ", limited" : ""));
                EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof got[i]), 0);
            }
        }
    }
}

} // namespace
} // namespace ovn_smear

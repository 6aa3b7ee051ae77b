// The culled, vectorised walk against the per-pixel rule applied to every listed source.
#include "smear/tile_walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "smear/cpu_renderer.h"
#include "smear/source_reach.h"

namespace ovn_smear {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Equal bits, or NaN on both sides (a NaN's payload is not part of the rule).
bool sameValue(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Every instruction set this processor can run, so that each is held to the rule.
std::vector<TileWalkIsa> runnableIsas() {
    std::vector<TileWalkIsa> isas;
    for (TileWalkIsa isa : {TileWalkIsa::kSse2, TileWalkIsa::kAvx2, TileWalkIsa::kAvx512}) {
        if (int32_t(isa) <= int32_t(widestTileWalkIsa())) isas.push_back(isa);
    }
    return isas;
}

// Empty when equal; otherwise the first differing pixel and the count.
std::string firstDifference(const std::vector<Float4>& got, const std::vector<Float4>& want, int32_t width) {
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const Float4 g = got[i], w = want[i];
        if (sameValue(g.x, w.x) && sameValue(g.y, w.y) && sameValue(g.z, w.z) && sameValue(g.w, w.w)) continue;
        if (differing++ == 0) first = i;
    }
    if (differing == 0) return {};
    std::ostringstream s;
    s.precision(9);
    s << differing << " pixels differ; first at (" << first % size_t(width) << ", " << first / size_t(width)
      << "): got " << got[first].x << " " << got[first].y << " " << got[first].z << " " << got[first].w
      << ", want " << want[first].x << " " << want[first].y << " " << want[first].z << " " << want[first].w;
    return s.str();
}

// The rule over every source of every pixel's tile, with no culling, one thread.
std::vector<Float4> referenceRender(const SmearPlan& plan, const std::vector<Float4>& colours, int32_t width,
                                    int32_t height, const CompositeSettings& settings) {
    std::vector<Float4> out(colours.size());
    const auto colourAt = [&](int32_t sx, int32_t sy) { return colours[size_t(sy) * size_t(width) + size_t(sx)]; };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const size_t tile = size_t(y / kTileSize) * size_t(plan.tilesX) + size_t(x / kTileSize);
            out[i] = compositeSmearPixel<HostArithmetic>(x, y, plan.pixelDepth[i], colours[i], colourAt,
                                                         plan.sources.data(), plan.tileSources.data(),
                                                         plan.tileOffsets[tile], plan.tileOffsets[tile + 1], settings);
        }
    }
    return out;
}

// A frame that exercises the edges of the culling: exact axis-aligned trails, nearly axis-aligned
// ones, diagonals, sub-pixel and long trails, still pixels, and colours outside [0, 1].
struct RandomFrame {
    int32_t width, height;
    std::vector<Float4> colours;
    std::vector<float> vx, vy, depth;

    RandomFrame(std::mt19937& random, int32_t w, int32_t h)
        : width(w), height(h), colours(size_t(w) * size_t(h)), vx(colours.size()), vy(colours.size()),
          depth(colours.size()) {
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_real_distribution<float> signedUnit(-1.0f, 1.0f);
        std::uniform_int_distribution<int32_t> kind(0, 7);
        for (size_t i = 0; i < colours.size(); ++i) {
            const float alpha = kind(random) == 0 ? 0.0f : unit(random) * 1.6f - 0.2f;
            colours[i] = Float4{unit(random) * 2.0f - 0.5f, unit(random), unit(random), alpha};
            const float length = unit(random) * (kind(random) == 0 ? 40.0f : 12.0f);
            switch (kind(random)) {
            case 0: vx[i] = vy[i] = 0.0f; break;
            case 1: vx[i] = length * (unit(random) < 0.5f ? -1.0f : 1.0f); vy[i] = 0.0f; break;
            case 2: vx[i] = 0.0f; vy[i] = length * (unit(random) < 0.5f ? -1.0f : 1.0f); break;
            case 3: vx[i] = length; vy[i] = signedUnit(random) * 1e-3f; break;
            case 4: vx[i] = vy[i] = length * 0.70710678f * (unit(random) < 0.5f ? -1.0f : 1.0f); break;
            case 5: vx[i] = signedUnit(random) * 0.6f; vy[i] = signedUnit(random) * 0.6f; break;
            default: vx[i] = signedUnit(random) * length; vy[i] = signedUnit(random) * length; break;
            }
            // Few depth levels, so that equal depths (which the test never holds back) are common.
            depth[i] = float(int32_t(unit(random) * 5.0f)) * 0.2f + (kind(random) == 0 ? 0.003f : 0.0f);
        }
    }
};

TEST(TileWalk, MatchesTheRuleOnRandomFramesForEveryCurveDepthAndInstructionSet) {
    const std::vector<TileWalkIsa> isas = runnableIsas();
    struct Case {
        int32_t curve;
        bool depth;
        float strength, tolerance;
    };
    const Case cases[] = {
        {kCurveExponential, false, 0.35f, 0.005f}, {kCurveExponential, true, 0.35f, 0.005f},
        {kCurveLinear, false, 1.0f, 0.0f},         {kCurveLinear, true, 1.0f, 0.0f},
        {kCurveQuadratic, true, 0.8f, 0.3f},       {kCurveCubic, false, 1.7f, 0.1f},
        {kCurveCubic, true, 0.5f, 0.1f},           {0, true, 0.35f, 0.005f},
        {9, false, 0.0f, 0.005f},                  {kCurveExponential, true, 1.0f, -1.0f},
    };
    std::mt19937 random(911);
    std::uniform_int_distribution<int32_t> size(1, 53);
    for (int round = 0; round < 12; ++round) {
        // Odd sizes, tiles cut by the frame edge, and one frame taller than a strip.
        const int32_t width = round == 0 ? 1 : size(random);
        const int32_t height = round == 1 ? 131 : size(random);
        const RandomFrame frame(random, width, height);
        for (const Case& c : cases) {
            const SmearPlan plan = buildSmearPlan(width, height, frame.vx.data(), frame.vy.data(),
                                                  frame.depth.data(), c.depth, 256, 1.0f);
            const CompositeSettings settings{c.depth, c.strength, c.curve, c.tolerance};
            ASSERT_TRUE(tileWalkApplies(settings, width, height));
            const std::vector<Float4> want = referenceRender(plan, frame.colours, width, height, settings);
            for (TileWalkIsa isa : isas) {
                SCOPED_TRACE(testing::Message() << "frame " << width << " x " << height << ", curve " << c.curve
                                                << ", depth " << c.depth << ", strength " << c.strength
                                                << ", isa " << int(isa));
                std::vector<Float4> got(want.size(), Float4{kNaN, kNaN, kNaN, kNaN});
                const TileWalk walk{width, height, frame.colours.data(), &plan, settings, got.data()};
                // In uneven bands, as the row executor may cut them.
                walkTileRowsWith(isa, walk, 0, height / 3);
                walkTileRowsWith(isa, walk, height / 3, height);
                ASSERT_EQ(firstDifference(got, want, width), "");
            }
        }
    }
}

// The vectorised exponential must give the library's expf bits, not merely be close: sweep a
// dense sample of every binade of t in [0, 1], both ends included.
TEST(TileWalk, ExponentialFalloffMatchesTheLibraryBitForBit) {
    std::vector<float> t;
    for (uint32_t bits = 0; bits <= 0x3f800000u; bits += 61) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        t.push_back(v);
    }
    t.push_back(1.0f);
    while (t.size() % 8 != 0) t.push_back(0.5f);
    const std::vector<TileWalkIsa> isas = runnableIsas();
    for (TileWalkIsa isa : isas) {
        std::vector<float> f(t.size());
        exponentialFalloffs(isa, t.data(), f.data(), t.size());
        for (size_t i = 0; i < t.size(); ++i) {
            const float want = smearFalloff<HostArithmetic>(kCurveExponential, t[i]);
            ASSERT_TRUE(std::memcmp(&f[i], &want, sizeof want) == 0)
                << "isa " << int(isa) << ", t = " << t[i] << ": got " << f[i] << ", want " << want;
        }
    }
}

// Settings under which a zero weight is not zero (NaN strength or tolerance): the renderer must
// then take every listed source, NaN pixels included.
TEST(TileWalk, RendererFallsBackWhereCullingWouldChangePixels) {
    std::mt19937 random(5);
    const RandomFrame frame(random, 37, 29);
    struct Case {
        const char* name;
        float strength, tolerance;
    };
    const Case cases[] = {{"NaN strength", kNaN, 0.005f}, {"NaN tolerance", 0.35f, kNaN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::RenderSettings settings;
        settings.depthConnected = true;
        settings.composite.smearStrength = c.strength;
        settings.composite.depthTolerance = c.tolerance;
        settings.vectors.maxDisplacement = 1.0f;
        settings.blurMultiplier = 1.0f;
        settings.depthBuckets = 256;
        const CompositeSettings composite{true, c.strength, settings.composite.smearCurve, c.tolerance};
        EXPECT_FALSE(tileWalkApplies(composite, frame.width, frame.height));
        const SmearPlan plan = buildSmearPlan(frame.width, frame.height, frame.vx.data(), frame.vy.data(),
                                              frame.depth.data(), true, 256, 1.0f);
        const std::vector<Float4> want = referenceRender(plan, frame.colours, frame.width, frame.height, composite);
        std::vector<Float4> got(want.size());
        ASSERT_EQ(renderSmearOnCpu(settings, frame.colours.data(), frame.vx.data(), frame.vy.data(),
                                   frame.depth.data(), frame.width, frame.height, got.data(), frame.width,
                                   frame.height, {}),
                  kCpuRendered);
        EXPECT_EQ(firstDifference(got, want, frame.width), "");
    }
}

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

} // namespace
} // namespace ovn_smear

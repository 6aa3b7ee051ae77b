/*
 * Checks the planner that turns per-pixel vectors and depth into sources sorted by depth bucket,
 * plus an index of the sources touching each 16 x 16 tile. Random frames are tested against rules
 * the plan must obey, then against referencePlan, a slow planner whose result must match. Both
 * checks take the footprint from boxTiles, so a change to the footprint rule has to be made there
 * too; the hand-written sets in FootprintTiles pin it independently. Index windows are compared
 * with slices of the reference index. Smaller tests fix the edge values: cleaning, thresholds,
 * bucket limits, row arithmetic and the cap on index entries.
 */
#include "smear/smear_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <set>
#include <vector>

namespace ovn_smear {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The tiles whose index lists source s.
std::set<int64_t> listedTiles(const SmearPlan& plan, int32_t s) {
    // Tile t owns the entries from tileOffsets[t] up to, but not including, tileOffsets[t + 1],
    // which is why there is one offset more than there are tiles. A set hides a source listed
    // twice in one tile; the strictly rising order checked in InvariantsHoldOnRandomFrames rules
    // that out.
    std::set<int64_t> tiles;
    for (size_t t = 0; t + 1 < plan.tileOffsets.size(); ++t) {
        for (uint64_t e = plan.tileOffsets[t]; e < plan.tileOffsets[t + 1]; ++e) {
            if (plan.tileSources[e] == s) tiles.insert(int64_t(t));
        }
    }
    return tiles;
}

// Tiles touched by the box that reaches half the displacement plus one pixel around the source.
std::set<int64_t> boxTiles(const Source& s, int32_t width, int32_t height, int32_t tilesX) {
    // The sign of the displacement does not matter, since the trail is centred on the source. With
    // x 20 and dx 10, hx is 5, so the box runs from floor(20 - 5 - 1) = 14 to ceil(5 + 20 + 1) =
    // 26 and touches tile columns 0 and 1.
    const float hx = std::fabs(s.dx) * 0.5f, hy = std::fabs(s.dy) * 0.5f;
    const int32_t left = std::max(int32_t(std::floor(float(s.x) - hx - 1.0f)), 0);
    const int32_t right = std::min(int32_t(std::ceil(hx + float(s.x) + 1.0f)), width - 1);
    const int32_t top = std::max(int32_t(std::floor(float(s.y) - hy - 1.0f)), 0);
    const int32_t bottom = std::min(int32_t(std::ceil(hy + float(s.y) + 1.0f)), height - 1);
    std::set<int64_t> tiles;
    // The box is already cut to the frame, so the coordinates are not negative and the integer
    // division rounds down. Tiles are numbered row by row, tilesX to a row.
    for (int32_t ty = top / 16; ty <= bottom / 16; ++ty) {
        for (int32_t tx = left / 16; tx <= right / 16; ++tx) tiles.insert(int64_t(ty) * tilesX + tx);
    }
    return tiles;
}

// Tests the plan's structure on small random frames: offsets that partition the index, sources in
// strict order, and each source listed in exactly the tiles of its box.
TEST(BuildSmearPlan, InvariantsHoldOnRandomFrames) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        std::uniform_int_distribution<int32_t> size(1, 70);
        const int32_t width = size(random), height = size(random);
        const size_t pixels = size_t(width) * size_t(height);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_real_distribution<float> vector(-1.0f, 1.0f);
        std::vector<float> vx(pixels), vy(pixels), depth(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            const float kind = unit(random);
            vx[i] = kind < 0.3f ? 0.0f : vector(random);
            // About three pixels in ten are still, and one in ten has a NaN in y alone, so it may
            // still move by its x. Depths run from -0.2 to 1.2, with some infinite, so that both
            // ends of the clamp are used.
            vy[i] = kind < 0.3f ? 0.0f : (kind < 0.4f ? kNaN : vector(random));
            depth[i] = kind > 0.95f ? kInf : unit(random) * 1.4f - 0.2f;
        }
        const bool depthEnabled = round % 3 != 0;
        const int32_t buckets = round % 2 ? 256 : 131072;
        // The scale cycles through 0, 12, 24, 36 and 48. At 0 no pixel moves, which also puts an
        // empty index through the checks below.
        const float scale = float(round % 5) * 12.0f;
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << width << " x " << height);
        const SmearPlan plan = buildSmearPlan(width, height, vx.data(), vy.data(), depth.data(), depthEnabled,
                                              buckets, scale);

        const int32_t tilesX = (width + 15) / 16;
        ASSERT_EQ(plan.tilesX, tilesX);
        ASSERT_EQ(plan.pixelDepth.size(), pixels);
        ASSERT_EQ(plan.tileOffsets.size(), size_t(tilesX) * size_t((height + 15) / 16) + 1);
        EXPECT_EQ(plan.tileOffsets.front(), 0u);
        EXPECT_EQ(plan.tileOffsets.back(), plan.tileSources.size());
        for (size_t t = 0; t + 1 < plan.tileOffsets.size(); ++t) {
            // Offsets may be equal, as a tile can be empty, but must not fall. Within a tile the
            // source numbers rise strictly, so no source is listed twice and walking a list
            // follows the sources' sorted order.
            ASSERT_LE(plan.tileOffsets[t], plan.tileOffsets[t + 1]);
            for (uint64_t e = plan.tileOffsets[t] + 1; e < plan.tileOffsets[t + 1]; ++e) {
                ASSERT_LT(plan.tileSources[e - 1], plan.tileSources[e]) << "tile " << t;
            }
        }

        // Exactly the moving pixels, ordered by bucket and then raster order.
        size_t moving = 0;
        // Counts the moving pixels afresh from the planes. A non-finite component counts as 0 on
        // its own, without stopping the other one; the clamp to 1e6 is left out because no
        // displacement here exceeds 48 per axis.
        for (size_t i = 0; i < pixels; ++i) {
            const float dx = std::isfinite(vx[i]) ? scale * vx[i] : 0.0f;
            const float dy = std::isfinite(vy[i]) ? scale * vy[i] : 0.0f;
            moving += std::sqrt(dx * dx + dy * dy) >= 0.0001f ? 1 : 0;
        }
        ASSERT_EQ(plan.sources.size(), moving);
        for (size_t s = 0; s < plan.sources.size(); ++s) {
            const Source& src = plan.sources[s];
            const size_t i = size_t(src.y) * size_t(width) + size_t(src.x);
            // The depth is held twice, once per pixel and once in the source, and the two must be
            // the same value.
            EXPECT_EQ(plan.pixelDepth[i], src.depth);
            EXPECT_GE(src.depth, 0.0f);
            EXPECT_LE(src.depth, 1.0f);
            if (!depthEnabled) {
                EXPECT_EQ(src.bucket, 0);
            }
            if (s > 0) {
                const Source& before = plan.sources[s - 1];
                // The comparison is strict all the way down to x, so two sources at the same pixel
                // would fail it as well as two in the wrong order.
                const bool ordered = before.bucket < src.bucket ||
                                     (before.bucket == src.bucket && (before.y < src.y || (before.y == src.y && before.x < src.x)));
                ASSERT_TRUE(ordered) << "source " << s;
            }
            EXPECT_EQ(listedTiles(plan, int32_t(s)), boxTiles(src, width, height, tilesX)) << "source " << s;
        }
    }
}

// The planner written the obvious way: collect, stable-sort by bucket, then list every source in
// every tile of its box. The fast planner must produce these four arrays byte for byte.
SmearPlan referencePlan(int32_t width, int32_t height, const float* vx, const float* vy, const float* depth,
                        bool depthEnabled, int32_t bucketCount, float scale) {
    // Takes the rules one at a time, in the plainest form. The vector planes must be present,
    // because they are read without a null check; the depth plane is read only when depth is
    // enabled.
    SmearPlan plan;
    const int32_t tilesX = (width + 15) / 16, tilesY = (height + 15) / 16;
    plan.tilesX = tilesX;
    // Requests outside the range are moved to its ends: 100 buckets become 256, and 1,000,000
    // become 262,144.
    const int32_t buckets = std::clamp(bucketCount, 256, 262144);
    // Applied after scaling, so a product that overflows to infinity becomes 0, while a large
    // finite one is held at 1e6.
    const auto clean = [](float v) { return std::isfinite(v) ? std::clamp(v, -1e6f, 1e6f) : 0.0f; };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            float d = depthEnabled ? depth[i] : 0.0f;
            // The finite test comes first, so positive infinity becomes 0 and not 1. A finite
            // depth of 7 becomes 1, and a negative one 0.
            d = (!std::isfinite(d) || d < 0.0f) ? 0.0f : std::min(d, 1.0f);
            // Stored before the length test, so still pixels have a depth in the plan too.
            plan.pixelDepth.push_back(d);
            const float dx = clean(scale * vx[i]), dy = clean(scale * vy[i]);
            const float length = std::sqrt(dx * dx + dy * dy);
            if (length < 0.0001f) continue;
            // With 256 buckets, depth 0.501 gives 128.256 and so bucket 128. Depth 1 gives 256,
            // one past the end, which the minimum brings back to 255.
            const int32_t bucket = std::min(int32_t(d * float(buckets)), buckets - 1);
            plan.sources.push_back(Source{x, y, bucket, dx, dy, length, d});
        }
    }
    // The scan above added the sources in raster order, and a stable sort keeps that order among
    // equal buckets. An unstable one could shuffle them and change the compositing order.
    std::stable_sort(plan.sources.begin(), plan.sources.end(),
                     [](const Source& a, const Source& b) { return a.bucket < b.bucket; });
    std::vector<std::vector<int32_t>> lists(size_t(tilesX) * size_t(tilesY));
    for (size_t s = 0; s < plan.sources.size(); ++s) {
        // Sources are visited in rising order, so each tile's list comes out sorted without a sort
        // of its own.
        for (int64_t t : boxTiles(plan.sources[s], width, height, tilesX)) lists[size_t(t)].push_back(int32_t(s));
    }
    // The leading 0 makes the first tile start at entry 0; each later offset is the running total
    // after one tile's list.
    plan.tileOffsets.push_back(0);
    for (const auto& list : lists) {
        plan.tileSources.insert(plan.tileSources.end(), list.begin(), list.end());
        plan.tileOffsets.push_back(plan.tileSources.size());
    }
    return plan;
}

// Compares object bytes, which is stricter than ==: 0 and -0 differ, and a NaN equals itself when
// its bits match. Element types must therefore have no padding with unset bytes. The empty case is
// settled first, since data() may then be null and memcmp must not be given that.
template <class T, class A>
bool sameBytes(const std::vector<T, A>& a, const std::vector<T, A>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Built window by window under a budget of about a third of the whole index (never below its
// largest tile row), the windows cover the frame in order and each is its slice of the whole index.
void expectWindowsSliceTheIndex(const SmearPlan& whole, int32_t width, int32_t height, velmora::ThreadPool& pool) {
    // The ASSERT macros return from this function alone, so a failure here does not stop the
    // calling test's loop. They also require the function to return void.
    const int32_t tilesX = whole.tilesX, tilesY = tileRowsOf(height);
    uint64_t largestRow = 0;
    for (int32_t ty = 0; ty < tilesY; ++ty) {
        largestRow = std::max(largestRow, whole.tileOffsets[size_t(ty + 1) * size_t(tilesX)] -
                                              whole.tileOffsets[size_t(ty) * size_t(tilesX)]);
    }
    // A window is made of whole tile rows, so the budget has to hold the largest one. The 1 keeps
    // it above zero on a frame where nothing moves.
    const uint64_t budget = std::max<uint64_t>({1, largestRow, whole.tileOffsets.back() / 3});
    int32_t expectedFirst = 0;
    for (const TileRows rows : tileIndexWindows(whole, width, height, budget, pool)) {
        // Each window must start where the last one ended and hold at least one row, which leaves
        // no gap and no overlap.
        ASSERT_EQ(rows.first, expectedFirst);
        ASSERT_GT(rows.end, rows.first);
        expectedFirst = rows.end;
        const TileIndexWindow window = buildTileIndexWindow(whole, width, height, rows, budget, pool);
        const size_t firstTile = size_t(rows.first) * size_t(tilesX), endTile = size_t(rows.end) * size_t(tilesX);
        ASSERT_EQ(window.tileOffsets.size(), endTile - firstTile + 1);
        EXPECT_LE(window.tileOffsets.back(), budget);
        // A window's offsets count from its own first entry. If the whole index reaches the
        // window's first tile at entry 500, the window's offset 0 stands for 500, and its sources
        // are compared from there.
        const uint64_t base = whole.tileOffsets[firstTile];
        // Runs through endTile itself, so that the closing offset, and with it the window's entry
        // count, is checked too.
        for (size_t t = firstTile; t <= endTile; ++t) ASSERT_EQ(window.tileOffsets[t - firstTile] + base, whole.tileOffsets[t]);
        for (size_t e = 0; e < window.tileSources.size(); ++e) ASSERT_EQ(window.tileSources[e], whole.tileSources[base + e]);
    }
    // Without this, windows that stopped before the last tile row would pass.
    EXPECT_EQ(expectedFirst, tilesY);
}

// Runs the planner with one, two and five threads against a single reference plan, so a result
// that depended on how the work is divided would show up as a difference.
TEST(BuildSmearPlan, MatchesAReferencePlannerByteForByte) {
    velmora::ThreadPool one(1), two(2), five(5);
    velmora::ThreadPool* const pools[] = {&one, &two, &five};
    std::mt19937 random(7);
    const int32_t bucketCounts[] = {1, 256, 1000, 4096, 131072, 262144, 1 << 30};
    const float scales[] = {0.5f, 6.0f, 40.0f, 400.0f}; // sub-pixel to many tiles long
    for (int round = 0; round < 60; ++round) {
        std::uniform_int_distribution<int32_t> size(1, 97);
        const int32_t width = size(random), height = size(random);
        const size_t pixels = size_t(width) * size_t(height);
        const bool depthEnabled = round % 2 == 0;
        // The bucket count changes each round and the scale every seven rounds, so 28 rounds go
        // through all pairs of the two and 60 rounds meet each pair at least twice.
        const int32_t buckets = bucketCounts[round % 7];
        const float scale = scales[(round / 7) % 4];
        std::uniform_real_distribution<float> unit(0.0f, 1.0f), vector(-1.0f, 1.0f);
        // A few depth levels, so buckets tie and raster order within them shows.
        std::uniform_int_distribution<int32_t> level(0, 5);
        // Every third frame pans, so that long runs of sources share a footprint.
        const bool pan = round % 3 == 1;
        const float panX = vector(random), panY = vector(random);
        std::vector<float> vx(pixels), vy(pixels), depth(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            const float kind = unit(random);
            // In a panning frame about one pixel in twenty is still and the rest share one x,
            // which breaks the long runs at random places. In other frames a pixel with kind from
            // 0.25 to 0.4 has an x but a zero y, giving level trails.
            vx[i] = kind < (pan ? 0.05f : 0.25f) ? 0.0f : (pan ? panX : vector(random));
            // The few NaNs appear in panning frames as well, where they leave a pixel with the
            // shared x and no y.
            vy[i] = kind < (pan ? 0.05f : 0.4f) ? 0.0f : (kind > 0.97f ? kNaN : (pan ? panY : vector(random)));
            // Half the pixels take one of six levels from 0 to 1, the top one landing in the last
            // bucket. The rest spread from -0.1 to 1.1, apart from those at negative infinity,
            // which must read as 0.
            depth[i] = kind > 0.95f ? -kInf : (kind < 0.5f ? float(level(random)) * 0.2f : unit(random) * 1.2f - 0.1f);
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << width << " x " << height << ", "
                                        << buckets << " buckets, scale " << scale << (pan ? ", pan" : ""));
        const SmearPlan slow =
            referencePlan(width, height, vx.data(), vy.data(), depth.data(), depthEnabled, buckets, scale);
        // However many threads build it.
        for (velmora::ThreadPool* pool : pools) {
            SCOPED_TRACE(testing::Message() << pool->threads() << " threads");
            const SmearPlan fast = buildSmearPlan(width, height, vx.data(), vy.data(), depth.data(), depthEnabled,
                                                  buckets, scale, *pool);
            EXPECT_EQ(fast.tilesX, slow.tilesX);
            // Compared as bytes, so the sign of a zero displacement has to match the reference as
            // well.
            EXPECT_TRUE(sameBytes(fast.sources, slow.sources)) << fast.sources.size() << " vs " << slow.sources.size();
            EXPECT_TRUE(sameBytes(fast.pixelDepth, slow.pixelDepth));
            EXPECT_EQ(fast.tileOffsets, slow.tileOffsets);
            EXPECT_EQ(fast.tileSources, slow.tileSources);
        }
        expectWindowsSliceTheIndex(slow, width, height, two);
    }
}

// Covers three ways to have no motion: zero vectors, a zero scale, and null vector planes, which
// the planner must accept.
TEST(BuildSmearPlan, NothingMovesWithoutDisplacement) {
    const std::vector<float> ones(40 * 20, 1.0f), zeros(40 * 20, 0.0f);
    struct Case {
        const char* name;
        const float *vx, *vy;
        float scale;
    };
    const Case cases[] = {
        {"zero vectors", zeros.data(), zeros.data(), 32.0f},
        {"scale 0", ones.data(), ones.data(), 0.0f},
        {"absent planes", nullptr, nullptr, 32.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SmearPlan plan = buildSmearPlan(40, 20, c.vx, c.vy, nullptr, false, 256, c.scale);
        EXPECT_TRUE(plan.sources.empty());
        EXPECT_TRUE(plan.tileSources.empty());
        // The offsets must exist even without sources: 40 x 20 pixels make 3 x 2 tiles, hence
        // seven offsets, all 0.
        EXPECT_EQ(plan.tileOffsets, std::vector<uint64_t>(3 * 2 + 1, 0));
    }
}

// Plan of a single pixel at (x, y) on a width x height frame.
SmearPlan planOfOnePixel(int32_t width, int32_t height, int32_t x, int32_t y, float dx, float dy,
                         float depth = 0.0f, bool depthEnabled = false, int32_t buckets = 256) {
    // The planes start at zero, so every other pixel is still and the plan has one source at most.
    // The scale is 1, which makes dx and dy the displacement in pixels before cleaning.
    std::vector<float> vx(size_t(width) * size_t(height)), vy(vx.size()), d(vx.size());
    const size_t i = size_t(y) * size_t(width) + size_t(x);
    vx[i] = dx;
    vy[i] = dy;
    d[i] = depth;
    return buildSmearPlan(width, height, vx.data(), vy.data(), d.data(), depthEnabled, buckets, 1.0f);
}

TEST(BuildSmearPlan, BucketsAndDepthOfASource) {
    // Here buckets is the count as requested, before it is clamped, while bucket and storedDepth
    // are what the plan must hold.
    struct Case {
        int32_t buckets;
        float depth;
        int32_t bucket;
        float storedDepth;
    };
    // The requests of 100 and 1,000,000 show the clamp through the bucket: 0.5 * 256 is 128, and
    // 0.5 * 262,144 is 131,072. A request inside the range is used as it is, so 300 gives 150.
    const Case cases[] = {
        {256, 0.5f, 128, 0.5f},      {256, 0.501f, 128, 0.501f}, {256, 1.0f, 255, 1.0f},
        {256, -0.2f, 0, 0.0f},       {256, kNaN, 0, 0.0f},       {256, kInf, 0, 0.0f},
        {256, -kInf, 0, 0.0f},       {256, 7.0f, 255, 1.0f},     {100, 0.5f, 128, 0.5f},
        {300, 0.5f, 150, 0.5f},      {1000000, 0.5f, 131072, 0.5f}, {1000000, 1.0f, 262143, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buckets << " buckets, depth " << c.depth);
        // The displacement of 2 is there to make the pixel a source; without it there would be no
        // bucket to look at.
        const SmearPlan plan = planOfOnePixel(8, 8, 3, 4, 2.0f, 0.0f, c.depth, true, c.buckets);
        ASSERT_EQ(plan.sources.size(), 1u);
        EXPECT_EQ(plan.sources[0].bucket, c.bucket);
        EXPECT_EQ(plan.sources[0].depth, c.storedDepth);
        EXPECT_EQ(plan.pixelDepth[4 * 8 + 3], c.storedDepth);
    }
    // Depth not in use: everything reads 0, whatever the plane says.
    const SmearPlan off = planOfOnePixel(8, 8, 3, 4, 2.0f, 0.0f, 0.9f, false);
    EXPECT_EQ(off.sources[0].bucket, 0);
    EXPECT_EQ(off.sources[0].depth, 0.0f);
    EXPECT_EQ(off.pixelDepth[4 * 8 + 3], 0.0f);
}

// Each component is cleaned by itself and the length is taken afterwards. A NaN beside a 3
// therefore still moves by 3, two infinities do not move at all, and 5e6 is cut to 1e6.
TEST(BuildSmearPlan, DisplacementIsCleanedAndThresholded) {
    struct Case {
        float vx, vy;
        bool moves;
        float dx, dy;
    };
    // The nearest float under the threshold, so the first two cases show that a length equal to
    // the threshold moves and the next one down does not.
    const float justBelow = std::nextafter(0.0001f, 0.0f);
    const Case cases[] = {
        {0.0001f, 0.0f, true, 0.0001f, 0.0f},
        {justBelow, 0.0f, false, 0, 0},
        {0.0f, -0.0001f, true, 0.0f, -0.0001f},
        {kNaN, 3.0f, true, 0.0f, 3.0f},
        {kInf, -kInf, false, 0, 0},
        {5e6f, -3e9f, true, 1e6f, -1e6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vector " << c.vx << ", " << c.vy);
        const SmearPlan plan = planOfOnePixel(8, 8, 3, 4, c.vx, c.vy);
        ASSERT_EQ(plan.sources.size(), c.moves ? 1u : 0u);
        if (!c.moves) continue;
        EXPECT_EQ(plan.sources[0].dx, c.dx);
        EXPECT_EQ(plan.sources[0].dy, c.dy);
        // The length must come from the cleaned displacement, not from the vector given: for the
        // last case it is the root of 2e12.
        EXPECT_EQ(plan.sources[0].length, std::sqrt(c.dy * c.dy + c.dx * c.dx));
    }
}

// The scans ask whether a pixel moves without a root; they must agree with the root on every
// displacement near the threshold, whatever its direction.
TEST(BuildSmearPlan, MovingTestWithoutARootAgreesWithTheRoot) {
    // The two checks below fix this as the smallest float whose root reaches kMinLength. A root
    // never falls as its argument grows, so comparing a squared length with it gives the same
    // answer as comparing the root with kMinLength.
    const float least = leastMovingSquaredLength();
    EXPECT_GE(std::sqrt(least), kMinLength);
    EXPECT_LT(std::sqrt(std::nextafter(least, 0.0f)), kMinLength);
    float vx = 0.0f, vy = 0.0f;
    PlanInputs in;
    in.setSize(1, 1);
    // The inputs point at the two locals, so assigning vx and vy in the loop changes what movesAt
    // and motionAt read, with no need to set up the inputs again.
    in.vectorX = &vx;
    in.vectorY = &vy;
    in.displacementScale = 1.0f;
    // Each direction is within about 0.00002 of unit length, while a thousand float steps change
    // the length by about 0.00007 of itself, so the sweep passes the threshold in all five.
    const float directions[][2] = {{1.0f, 0.0f}, {0.0f, -1.0f}, {0.6f, 0.8f}, {-0.7071f, 0.7071f}, {0.1f, 0.995f}};
    for (const auto& d : directions) {
        // Every float of length from a thousand below the threshold to a thousand above it.
        float length = kMinLength;
        for (int i = 0; i < 1000; ++i) length = std::nextafter(length, 0.0f);
        // Starts a thousand floats below kMinLength and moves up one float at a time, reaching
        // kMinLength itself at i = 1000.
        for (int i = 0; i < 2000; ++i, length = std::nextafter(length, 1.0f)) {
            vx = d[0] * length;
            vy = d[1] * length;
            ASSERT_EQ(movesAt(in, 0, least), motionAt(in, 0).moves()) << vx << ", " << vy;
        }
    }
}

// Sources find their row by a multiply and a shift: it must be the quotient for every width and
// every index a plane can have, the multiples of the width and their neighbours above all.
TEST(BuildSmearPlan, RowOfAnIndexIsItsQuotientByTheWidth) {
    // Indices stay below 2^31, so the largest one tested is 2,147,483,647.
    const int64_t kIndices = int64_t(1) << 31;
    const int32_t widths[] = {1, 2, 3, 7, 15, 16, 17, 960, 1919, 1920, 3840, 4095, 4097, 8191, 65537, 999983,
                              (1 << 20) + 1, (1 << 30) - 1, (1 << 30) + 1, 2147483646, 2147483647};
    for (const int32_t width : widths) {
        const RowOfIndex rowOf(width);
        // Indices outside the range are dropped here, so the loops can ask for neighbours freely:
        // row 0 with offset -1 gives -1, and the row after the last may lie past the end.
        const auto check = [&](int64_t index) {
            if (index < 0 || index >= kIndices) return;
            ASSERT_EQ(rowOf(uint32_t(index)), uint32_t(index / width)) << "width " << width << ", index " << index;
        };
        // Every multiple of the width below 2^31 where there are few, the last rows' otherwise.
        const int64_t rows = (kIndices - 1) / width;
        // Steps by more than one row when there are over 100,000. Width 1 has 2,147,483,647 rows,
        // so the step is 21,474 and about 100,000 rows are tried.
        for (int64_t row = 0; row <= rows; row += rows > 100000 ? rows / 100000 : 1) {
            for (const int64_t off : {-1, 0, 1}) check(row * width + off);
        }
        // For wide planes this starts at a negative row, whose indices check drops. The product is
        // 64-bit, so it does not overflow.
        for (int64_t row = rows - 1000; row <= rows + 1; ++row) {
            // The offset width - 1 is the last index of a row, the one nearest to being rounded up
            // into the next.
            for (const int64_t off : {int64_t(-1), int64_t(0), int64_t(1), int64_t(width) - 1}) check(row * width + off);
        }
        check(kIndices - 1);
    }
}

TEST(BuildSmearPlan, FootprintTiles) {
    struct Case {
        const char* name;
        int32_t width, height, x, y;
        float dx, dy;
        std::set<int64_t> tiles;
    };
    // The last two cases differ by one pixel: with dx 4, a source at x 13 reaches 2 + 13 + 1 = 16,
    // the first column of tile 1, while one at x 12 stops at 15. In the third case the box is x 22
    // to 54 and y 26 to 48, cut to 39 both ways, which leaves tile columns and rows 1 and 2 of a
    // grid three tiles wide.
    const Case cases[] = {
        // Box x 14..26, y 2..4 on a 64 x 64 frame (4 tile columns).
        {"x 20, y 3, dx 10", 64, 64, 20, 3, 10.0f, 0.0f, {0, 1}},
        {"box starts left of and above the frame", 64, 64, 1, 1, -9.0f, -40.0f, {0, 4}},
        {"box ends past the right and bottom edges", 40, 40, 38, 37, 30.0f, 20.0f, {4, 5, 7, 8}},
        {"box edge exactly on a tile boundary", 64, 16, 13, 5, 4.0f, 0.0f, {0, 1}},
        {"box one pixel short of the boundary", 64, 16, 12, 5, 4.0f, 0.0f, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SmearPlan plan = planOfOnePixel(c.width, c.height, c.x, c.y, c.dx, c.dy);
        ASSERT_EQ(plan.sources.size(), 1u);
        EXPECT_EQ(listedTiles(plan, 0), c.tiles);
    }
}

TEST(BuildSmearPlan, CompositingOrderInSharedTiles) {
    // Raster order within a bucket; a higher bucket after every lower one, in every shared tile.
    const int32_t width = 48, height = 32;
    std::vector<float> vx(size_t(width * height)), vy(vx.size()), depth(vx.size());
    // A displacement of 30 along x reaches 16 pixels to each side and one row above and below, so
    // the trails overlap in the tiles between them.
    auto put = [&](int32_t x, int32_t y, float d) {
        vx[size_t(y * width + x)] = 30.0f;
        depth[size_t(y * width + x)] = d;
    };
    put(20, 2, 0.9f);  // near, first in raster order
    put(10, 12, 0.1f); // far
    put(30, 12, 0.1f); // far, same bucket, later in the row
    put(5, 20, 0.1f);  // far, later row
    const SmearPlan plan = buildSmearPlan(width, height, vx.data(), vy.data(), depth.data(), true, 256, 1.0f);
    ASSERT_EQ(plan.sources.size(), 4u);
    // With 256 buckets, depth 0.1 falls in bucket 25 and depth 0.9 in bucket 230, so the near
    // source comes last although it is first in raster order.
    const int32_t expected[][2] = {{10, 12}, {30, 12}, {5, 20}, {20, 2}};
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(plan.sources[s].x, expected[s][0]);
        EXPECT_EQ(plan.sources[s].y, expected[s][1]);
    }
    // Tile (1, 0) is reached by the near source and by the far sources of row 12.
    const size_t tile = 1;
    const std::vector<int32_t> list(plan.tileSources.begin() + int64_t(plan.tileOffsets[tile]),
                                    plan.tileSources.begin() + int64_t(plan.tileOffsets[tile + 1]));
    // Source 2, at (5, 20), covers rows 19 to 21, all in the second tile row, so it is missing
    // here. Source 3 is the near one and comes last, composited after the far ones.
    EXPECT_EQ(list, (std::vector<int32_t>{0, 1, 3}));
}

// Sources at the centre of a 4096 x 4096 frame whose trails cover all 65,536 tiles; `extra`
// adds one more source covering a single tile.
SmearPlan planCoveringEveryTile(int32_t coveringSources, bool extra) {
    const int32_t size = 4096;
    std::vector<float> vx(size_t(size) * size_t(size), 0.0f), vy(vx.size(), 0.0f);
    // Places the sources in rows of 64 from (2016, 2048). Half of 8192 is 4096 pixels to each
    // side, which passes every edge of the frame from anywhere in that block.
    for (int32_t s = 0; s < coveringSources; ++s) {
        const size_t i = size_t(2048 + s / 64) * size + size_t(2016 + s % 64);
        vx[i] = 8192.0f;
        vy[i] = 8192.0f;
    }
    // This pixel lies well away from the block, so it adds a source and does not replace one.
    if (extra) vx[size_t(4000) * size + 8] = 1.0f;
    return buildSmearPlan(size, size, vx.data(), vy.data(), nullptr, false, 256, 1.0f);
}

TEST(BuildSmearPlan, TileIndexCapAcceptsExactlyTwoToThe27Entries) {
    const SmearPlan plan = planCoveringEveryTile(2048, false);
    // 2,048 sources times 65,536 tiles is 2^27 entries, so a plan exactly at the cap must still be
    // built in full.
    EXPECT_EQ(plan.tileSources.size(), kMaxTileEntries);
    EXPECT_EQ(plan.tileOffsets.back(), kMaxTileEntries);
}

TEST(BuildSmearPlan, TileIndexCapRefusesOneEntryMore) {
    // Going over the cap must end in an exception, not in an index cut short.
    EXPECT_THROW(planCoveringEveryTile(2048, true), std::bad_alloc);
}

TEST(BuildSmearPlan, HugeTrailsAreRefusedBeforeCounting) {
    // 2048 x 2048 pixels all moving 4,000 px: 2^36 tile entries. Walking them would take hours.
    const int32_t size = 2048;
    const std::vector<float> vx(size_t(size) * size, 4000.0f), vy(vx.size(), 0.0f);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(buildSmearPlan(size, size, vx.data(), vy.data(), nullptr, false, 256, 1.0f), std::bad_alloc);
    // The exception alone would not tell an early refusal from one after a long count, so the time
    // is limited too. The clock starts once the planes are filled and covers the planner's call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

} // namespace
} // namespace ovn_smear

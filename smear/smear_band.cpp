#include "smear/smear_band.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "smear/lanes.h"
#include "smear/source_reach.h"
#include "smear/trail_shapes.h"

namespace ovn_smear {
namespace {

// Accumulator rows channel-major, so a run of a row's pixels loads as one vector: for row r and
// channel ch, columns start at ((r * 4) + ch) * stride. Row kBandRows is scratch that lanes with
// nothing to do point at. Spare columns let a run of the widest lanes, or a whole vector of
// them, start at any column.
constexpr int32_t kWidestRun = 8;
constexpr int32_t kWidestVector = 16;
int32_t strideOf(int32_t width) { return width + kWidestVector; }
constexpr int32_t kScratchRow = kTileSize;
constexpr int32_t kRowsHeld = kTileSize + 1;

// Where each run of a step starts: run i covers P / 2 consecutive columns from column[i] on
// row[i] (band-relative). Runs of one source never overlap.
template <int32_t P, int32_t K>
struct LaneRuns {
    static constexpr int32_t kRuns = 2 * K, kWidth = P / 2;
    int32_t row[kRuns], column[kRuns];
    int32_t count = 0;
};

struct BandState {
    float* acc;
    float* own; // own depth, kRowsHeld x stride
    int32_t stride;
    int32_t y0;
};

// How the depth test meets the lanes of a vector, d being each lane's own depth less the
// source's.
enum class DepthMeets : uint8_t {
    kNoneNearer,  // it changes no weight: the rule is laid without it
    kSome,
    kAllHeldBack, // every weight becomes exactly zero: the vector is left out
};

// Held back wholly are exactly the vectors whose every lane the rule gives a weight of exactly
// zero: every lane's d already makes the smoothstep's factor 0, or without a tolerance holds it;
// and where spans are exact the trail's weight is finite, so 0 times it is 0. d >= tolerance
// makes d / tolerance at least 1 however it rounds; where only the quotient rounds up to 1, the
// vector is laid and the rule gives it its zeros.
template <class Vec>
VELMORA_INLINE DepthMeets depthMeets(const typename Vec::Floats& d, float tolerance) {
    using I = typename Vec::Ints;
    const I nearer = Vec::keep(d > 0.0f ? I{} - 1 : I{});
    if (!lanes::anyLane(nearer)) return DepthMeets::kNoneNearer;
    const I kept = tolerance > 0.0f ? Vec::keep(d < tolerance ? I{} - 1 : I{}) : ~nearer;
    return lanes::anyLane(kept) ? DepthMeets::kSome : DepthMeets::kAllHeldBack;
}

// Runs 2i and 2i + 1 of a plane (offset `plane` floats from a row's start) fill register i.
template <int32_t P, int32_t K>
VELMORA_INLINE LaneFloats<P, K> loadRuns(const float* const (&at)[2 * K]) {
    using Vec = lanes::Vectors<P>;
    LaneFloats<P, K> v;
    #pragma GCC unroll 8
    for (int32_t i = 0; i < K; ++i) {
        typename Vec::Run lo, hi;
        std::memcpy(&lo, at[2 * i], sizeof lo);
        std::memcpy(&hi, at[2 * i + 1], sizeof hi);
        v.v[i] = Vec::join(lo, hi);
    }
    return v;
}

template <int32_t P, int32_t K>
VELMORA_INLINE void storeRuns(float* const (&at)[2 * K], const LaneFloats<P, K>& v) {
    using Vec = lanes::Vectors<P>;
    #pragma GCC unroll 8
    for (int32_t i = 0; i < K; ++i) {
        const typename Vec::Run lo = Vec::low(v.v[i]), hi = Vec::high(v.v[i]);
        std::memcpy(at[2 * i], &lo, sizeof lo);
        std::memcpy(at[2 * i + 1], &hi, sizeof hi);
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

// Where a step's runs lie in the band: each run's own depths and its four accumulator channels.
template <int32_t P, int32_t K>
struct StepPixels {
    static constexpr int32_t kRuns = 2 * K;
    const float* own[kRuns];
    float* channel[4][kRuns];

    VELMORA_INLINE StepPixels(const BandState& band, const LaneRuns<P, K>& runs) {
        const size_t stride = size_t(band.stride);
        #pragma GCC unroll 8
        for (int32_t r = 0; r < kRuns; ++r) {
            own[r] = band.own + size_t(runs.row[r]) * stride + size_t(runs.column[r]);
            float* const acc = band.acc + size_t(runs.row[r]) * 4 * stride + size_t(runs.column[r]);
            for (int32_t ch = 0; ch < 4; ++ch) channel[ch][r] = acc + size_t(ch) * stride;
        }
    }
    VELMORA_INLINE LaneFloats<P, K> ownDepth() const { return loadRuns<P, K>(own); }
    VELMORA_INLINE Accumulator<LaneFloats<P, K>> accumulator() const {
        return {loadRuns<P, K>(channel[0]), loadRuns<P, K>(channel[1]), loadRuns<P, K>(channel[2]),
                loadRuns<P, K>(channel[3])};
    }
    VELMORA_INLINE void store(const Accumulator<LaneFloats<P, K>>& acc) const {
        storeRuns<P, K>(channel[0], acc.r);
        storeRuns<P, K>(channel[1], acc.g);
        storeRuns<P, K>(channel[2], acc.b);
        storeRuns<P, K>(channel[3], acc.a);
    }
};

// The rule for one source over the runs; lanes past lastColumn (the footprint's, within the
// frame) or on the scratch row stay as they are.
template <LaneIsa Isa, int32_t P, int32_t K, bool Exact>
VELMORA_INLINE void layRuns(const BandState& band, const LaneRuns<P, K>& runs, const TrailTerms& s,
                            const Float4& colour, int32_t lastColumn, const RuleSettings& p) {
    using Vec = lanes::Vectors<P>;
    using Run = typename Vec::Run;
    using V = LaneFloats<P, K>;
    // Offsets as floats, exact below 2^24.
    V ex, ey;
    LaneMask<P, K> live;
    const Run last = Run{} + float(lastColumn - s.x);
    #pragma GCC unroll 8
    for (int32_t i = 0; i < K; ++i) {
        const int32_t a = 2 * i, b = 2 * i + 1;
        ex.v[i] = Vec::kRunOffsets + Vec::join(Run{} + float(runs.column[a] - s.x), Run{} + float(runs.column[b] - s.x));
        ey.v[i] = Vec::join(Run{} + float(runs.row[a] + band.y0 - s.y), Run{} + float(runs.row[b] + band.y0 - s.y));
        live.m[i] = Vec::keep(ex.v[i] <= Vec::join(last, last) ? typename Vec::Ints{} - 1 : typename Vec::Ints{}) &
                    (runs.row[b] == kScratchRow ? (runs.row[a] == kScratchRow ? typename Vec::Ints{} : Vec::kFirstRun)
                                                : typename Vec::Ints{} - 1);
    }
    const StepPixels<P, K> pixels(band, runs);
    Accumulator<V> acc = pixels.accumulator();
    const auto colourAt = [&colour](int32_t, int32_t) __attribute__((always_inline)) { return colour; };
    laySource<HostLaneArithmetic<Isa>, Exact>(acc, ex, ey, pixels.ownDepth(), live, s, colourAt, p);
    pixels.store(acc);
}

// Queues a run; a full step goes to the rule.
template <LaneIsa Isa, int32_t P, int32_t K, bool Exact>
VELMORA_INLINE void pushRun(LaneRuns<P, K>& runs, int32_t row, int32_t column, const BandState& band,
                            const TrailTerms& s, const Float4& colour, int32_t lastColumn, const RuleSettings& p) {
    runs.row[runs.count] = row;
    runs.column[runs.count] = column;
    if (++runs.count < LaneRuns<P, K>::kRuns) return;
    layRuns<Isa, P, K, Exact>(band, runs, s, colour, lastColumn, p);
    runs.count = 0;
}

// The runs left at the end of a source, in a step of one register where they fit (a short
// trail along a row has two), the rest of the step pointing at the scratch row.
template <LaneIsa Isa, int32_t P, int32_t K, bool Exact>
VELMORA_INLINE void flushRuns(LaneRuns<P, K>& runs, const BandState& band, const TrailTerms& s, const Float4& colour,
                              int32_t lastColumn, const RuleSettings& p) {
    if constexpr (K > 1) {
        if (runs.count <= 2) {
            LaneRuns<P, 1> one;
            one.row[0] = runs.row[0];
            one.column[0] = runs.column[0];
            one.row[1] = runs.count == 2 ? runs.row[1] : kScratchRow;
            one.column[1] = runs.count == 2 ? runs.column[1] : 0;
            layRuns<Isa, P, 1, Exact>(band, one, s, colour, lastColumn, p);
            return;
        }
    }
    while (runs.count < LaneRuns<P, K>::kRuns) {
        runs.row[runs.count] = kScratchRow;
        runs.column[runs.count] = 0;
        ++runs.count;
    }
    layRuns<Isa, P, K, Exact>(band, runs, s, colour, lastColumn, p);
}

// What the row loop needs of one source of a band's list.
struct EntrySetup {
    TrailTerms terms;
    Float4 colour;
    SourceReach reach;
    int32_t firstColumn, lastColumn; // within the frame and the piece
    int32_t firstRow = 1, lastRow = 0; // within the band; none until set
    TrailShape* shape = nullptr; // its weights, when the trail's shape is held
    float dx; // the displacement across, which the footprint's columns follow
    uint32_t pixel;
    // Sources laid with this one: the pixels right of it that follow it in the list and move by
    // the same bits, where its trail keeps to its row.
    uint32_t run = 1;
};

// Whether pixel i moves by the same bits as the pixel left of it.
inline bool movesAsLeft(const PlanInputs& in, size_t i) {
    const auto same = [i](const float* plane) {
        uint32_t a, b;
        std::memcpy(&a, plane + i - 1, sizeof a);
        std::memcpy(&b, plane + i, sizeof b);
        return a == b;
    };
    return (in.vectorX == nullptr || same(in.vectorX)) && (in.vectorY == nullptr || same(in.vectorY));
}

// Works out a shape's rows and weights, with the rule's own arithmetic on the same offsets as
// layRuns gives it, so the weights read back are the bits the rule would compute. Rows and
// columns reach as far as any footprint's tiles can from the source; a trail that does not fit
// a slot is marked too large and laid as any other.
template <LaneIsa Isa, int32_t P>
VELMORA_INLINE void buildShapeOf(TrailShape& shape, const TrailTerms& terms, const Source& src, const RuleSettings& p) {
    using F = typename lanes::Vectors<P>::Floats;
    shape.axis = TrailAxis{terms.ux, terms.uy, terms.half};
    shape.state = TrailShape::State::kTooLarge;
    // A footprint's tiles reach less than a tile past the trail's box, which lies within half the
    // displacement and a pixel of the source.
    const auto tileReach = [](float h) { return double(std::ceil(h)) + double(kTileSize) + 2.0; };
    const double rows = std::min(shape.reach.rowLimit(), tileReach(std::fabs(src.dy) * 0.5f));
    const double columns = tileReach(std::fabs(src.dx) * 0.5f);
    if (!(rows < double(TrailShapes::kRows / 2 + 1)) || !(columns < double(TrailShapes::kWeights))) return;
    shape.rowReach = int32_t(rows);
    shape.widest = 0;
    shape.leftmost = 0;
    shape.rightmost = -1;
    shape.columnReach = int32_t(columns);
    F iota;
    for (int32_t i = 0; i < P; ++i) iota[i] = float(i);
    const TrailTerms at{0, 0, terms.ux, terms.uy, terms.half, 0.0f};
    // Zeros before the first row too: a vector may start up to a vector's width left of a row.
    std::fill(shape.weights, shape.weights + kWidestVector, 0.0f);
    size_t used = kWidestVector;
    for (int32_t ey = -shape.rowReach; ey <= shape.rowReach; ++ey) {
        ShapeRow& row = shape.rows[ey + shape.rowReach];
        row = ShapeRow{1, 0, uint32_t(used)};
        double lo, hi;
        shape.reach.span(double(ey), lo, hi);
        lo = std::max(lo, -columns);
        hi = std::min(hi, columns);
        if (!(lo <= hi)) continue;
        row.first = int32_t(std::ceil(lo));
        row.last = int32_t(std::floor(hi));
        if (row.first > row.last) continue;
        const size_t n = size_t(row.last - row.first + 1), lanesUsed = (n + P - 1) / P * P;
        // A vector starting at the last column reads kWidestVector weights from it.
        const size_t length = lanesUsed + kWidestVector;
        if (used + length > TrailShapes::kWeights) return;
        float* const weights = shape.weights + used;
        for (size_t i = 0; i < lanesUsed; i += P) {
            LaneFloats<P, 1> offsetX, offsetY;
            offsetX.v[0] = iota + float(row.first + int32_t(i));
            offsetY.v[0] = F{} + float(ey);
            const LaneFloats<P, 1> w = trailWeight<HostLaneArithmetic<Isa>>(acrossOf(offsetX, offsetY, at), offsetX,
                                                                            offsetY, at, p);
            std::memcpy(weights + i, &w.v[0], sizeof w.v[0]);
        }
        // Past the reach the rule weighs nothing above 1e-7, and a pixel never takes its own trail.
        std::fill(weights + n, weights + length, 0.0f);
        if (ey == 0 && row.first <= 0 && row.last >= 0) weights[-row.first] = 0.0f;
        used += length;
        shape.widest = std::max(shape.widest, int32_t(n));
        shape.leftmost = shape.rightmost < shape.leftmost ? row.first : std::min(shape.leftmost, row.first);
        shape.rightmost = std::max(shape.rightmost, row.last);
    }
    shape.state = TrailShape::State::kBuilt;
}

// Out of line, once per instruction set: the setup of every source calls it, rarely.
#define VELMORA_AVX512 "avx512f,avx512vl,avx512bw,avx512dq"
#define VELMORA_BUILD_SHAPE_ARGS TrailShape &shape, const TrailTerms &terms, const Source &src, const RuleSettings &p
__attribute__((target(VELMORA_AVX512), noinline, cold)) void buildShapeAvx512(VELMORA_BUILD_SHAPE_ARGS) {
    buildShapeOf<LaneIsa::kAvx512, 16>(shape, terms, src, p);
}
__attribute__((target("avx2,fma"), noinline, cold)) void buildShapeAvx2(VELMORA_BUILD_SHAPE_ARGS) {
    buildShapeOf<LaneIsa::kAvx2, 8>(shape, terms, src, p);
}
__attribute__((noinline, cold)) void buildShapeSse2(VELMORA_BUILD_SHAPE_ARGS) {
    buildShapeOf<LaneIsa::kSse2, 8>(shape, terms, src, p);
}
#undef VELMORA_BUILD_SHAPE_ARGS

template <LaneIsa Isa>
VELMORA_INLINE void buildShape(TrailShape& shape, const TrailTerms& terms, const Source& src, const RuleSettings& p) {
    if constexpr (Isa == LaneIsa::kAvx512) {
        buildShapeAvx512(shape, terms, src, p);
    } else if constexpr (Isa == LaneIsa::kAvx2) {
        buildShapeAvx2(shape, terms, src, p);
    } else {
        buildShapeSse2(shape, terms, src, p);
    }
}

// Whether a band's sources share displacements: of a few spread over its list, whether a quarter
// repeat one met before.
inline bool movesAlike(const PlanInputs& in, const uint32_t* list, size_t count) {
    constexpr size_t kSamples = 32;
    if (count < 2 * kSamples) return count > 0;
    uint64_t keys[kSamples];
    size_t repeats = 0;
    for (size_t i = 0; i < kSamples; ++i) {
        const Motion m = motionAt(in, list[i * (count - 1) / (kSamples - 1)]);
        keys[i] = shapeKeyOf(m.dx, m.dy);
        for (size_t j = 0; j < i; ++j) {
            if (keys[j] == keys[i]) {
                ++repeats;
                break;
            }
        }
    }
    return repeats * 4 >= kSamples;
}

// Sets up `e` in place; a source of a held shape leaves its reach unwritten. `left` is the
// setup of the entry before, when its last source is the pixel left of this one.
template <LaneIsa Isa, bool Exact>
VELMORA_INLINE void setUp(const BandFrame& frame, uint32_t pixel, const EntrySetup* left, int32_t y0, int32_t y1,
                          ColumnSpan columns, bool alongLimited, TrailShapes* shapes, uint64_t batch,
                          const RuleSettings& p, EntrySetup& e) {
    const PlanInputs& in = frame.inputs;
    // Next to a source of a held shape and moving by the same bits, as along a pan or a rigid
    // object: the same shape over the same rows, only the columns move on. Along a slanting pan
    // most of a band's list goes this way, and the full setup below is most of a short trail's
    // cost.
    e.pixel = pixel;
    e.run = 1;
    if (Exact && left != nullptr && left->shape != nullptr && left->terms.x + int32_t(left->run) < in.width() &&
        movesAsLeft(in, pixel)) {
        const int32_t x = left->terms.x + int32_t(left->run);
        int32_t tx0, tx1;
        footprintTilesOf(x, left->dx, in.width(), tx0, tx1);
        const int32_t firstColumn = std::max(tx0 * kTileSize, columns.first);
        const int32_t lastColumn = std::min(std::min(tx1 * kTileSize + kTileSize - 1, in.width() - 1), columns.end - 1);
        TrailShape* const shape = left->shape;
        if (firstColumn <= lastColumn && firstColumn - x >= -shape->columnReach &&
            lastColumn - x <= shape->columnReach) {
            e.terms = left->terms;
            e.terms.x = x;
            e.terms.depth = depthAt(in, pixel);
            e.colour = frame.colours[pixel];
            e.firstColumn = firstColumn;
            e.lastColumn = lastColumn;
            e.firstRow = left->firstRow;
            e.lastRow = left->lastRow;
            e.shape = shape;
            e.dx = left->dx;
            shapes->hold(*shape, batch);
            return;
        }
    }
    // The length only once it is read: a held shape already has its axis.
    Source src = unrootedSourceAt(in, pixel);
    const Footprint fp = footprintOf(src, in.width(), in.height());
    e.shape = nullptr;
    e.dx = src.dx;
    e.firstColumn = std::max(fp.tx0 * kTileSize, columns.first);
    e.lastColumn = std::min(std::min(fp.tx1 * kTileSize + kTileSize - 1, in.width() - 1), columns.end - 1);
    if (e.firstColumn > e.lastColumn) { // another piece's: no rows, and no divisions
        e.firstRow = 1;
        e.lastRow = 0;
        return;
    }
    TrailShape* const shape = Exact && shapes != nullptr ? shapes->find(shapeKeyOf(src.dx, src.dy), batch) : nullptr;
    const bool held = shape != nullptr && shape->state == TrailShape::State::kBuilt;
    if (held) {
        // The same displacement rounds to the same axis.
        e.terms = TrailTerms{src.x, src.y, shape->axis.ux, shape->axis.uy, shape->axis.half, src.depth};
    } else {
        src.length = Displacement{src.dx, src.dy}.length();
        e.terms = trailTermsOf(src);
        e.reach = SourceReach(TrailAxis{e.terms.ux, e.terms.uy, e.terms.half}, alongLimited);
        if (shape != nullptr && shape->state == TrailShape::State::kSeen) {
            shape->reach = e.reach;
            buildShape<Isa>(*shape, e.terms, src, p);
        }
    }
    const SourceReach& reach = held ? shape->reach : e.reach;
    e.colour = frame.colours[pixel];
    e.firstRow = std::max(fp.ty0 * kTileSize, y0);
    e.lastRow = std::min(fp.ty1 * kTileSize + kTileSize - 1, y1 - 1);
    // Only the rows the trail reaches: one for a trail along a row (every trail of a pan).
    if (Exact && reach.rowLimit() < double(kTileSize) * 2.0 + double(in.height())) {
        const int32_t limit = int32_t(reach.rowLimit());
        e.firstRow = std::max(e.firstRow, src.y - limit);
        e.lastRow = std::min(e.lastRow, src.y + limit);
    }
    if (shape != nullptr && shape->state == TrailShape::State::kBuilt && e.firstRow - src.y >= -shape->rowReach &&
        e.lastRow - src.y <= shape->rowReach && e.firstColumn - src.x >= -shape->columnReach &&
        e.lastColumn - src.x <= shape->columnReach) {
        e.shape = shape;
    } else if (held) {
        e.reach = shape->reach; // laid as any other trail
    }
}

// One source over the rows of the band it reaches, in runs of P / 2 columns.
template <LaneIsa Isa, int32_t P, int32_t K, bool Depth, bool Exact>
VELMORA_INLINE void layTrail(const BandState& band, const EntrySetup& setup, int32_t y0, const RuleSettings& p) {
    const TrailTerms& terms = setup.terms;
    const int32_t firstColumn = setup.firstColumn, lastColumn = setup.lastColumn;
    LaneRuns<P, K> runs;
    for (int32_t y = setup.firstRow; y <= setup.lastRow; ++y) {
        int32_t c0 = firstColumn, c1 = lastColumn;
        if (Exact) {
            double lo, hi;
            setup.reach.span(double(y - terms.y), lo, hi);
            lo = std::max(lo, double(firstColumn - terms.x));
            hi = std::min(hi, double(lastColumn - terms.x));
            if (!(lo <= hi)) continue;
            c0 = terms.x + int32_t(std::ceil(lo));
            c1 = terms.x + int32_t(std::floor(hi));
        }
        for (int32_t c = c0; c <= c1; c += LaneRuns<P, K>::kWidth) {
            if (Depth && Exact) {
                lanes::EightFloats own;
                std::memcpy(&own, band.own + size_t(y - y0) * size_t(band.stride) + size_t(c), sizeof own);
                if (depthMeets<lanes::Vectors<8>>(own - terms.depth, p.tolerance) == DepthMeets::kAllHeldBack) continue;
            }
            pushRun<Isa, P, K, Exact>(runs, y - y0, c, band, terms, setup.colour, lastColumn, p);
        }
    }
    if (runs.count > 0) flushRuns<Isa, P, K, Exact>(runs, band, terms, setup.colour, lastColumn, p);
}

// The same over a trail of a held shape, whose rows' spans and weights come from the shape. A
// row's span is laid in whole vectors from its first column, straight from the band's planes:
// lanes past the row's span read weights of zero, lanes past lastColumn are masked.
template <LaneIsa Isa, int32_t P, bool Depth>
VELMORA_INLINE void layShapedTrail(const BandState& band, const EntrySetup& setup, int32_t y0,
                                   const RuleSettings& settings) {
    using Vec = lanes::Vectors<P>;
    using I = typename Vec::Ints;
    using V = LaneFloats<P, 1>;
    // Copies: the accumulator's stores are floats, as some of these are, and every vector would
    // load them again.
    const TrailTerms terms = setup.terms;
    const Float4 colour = setup.colour;
    const RuleSettings p = settings;
    const TrailShape& shape = *setup.shape;
    const size_t stride = size_t(band.stride);
    const auto colourAt = [colour](int32_t, int32_t) __attribute__((always_inline)) { return colour; };
    RuleSettings inFront = p;
    inFront.depthEnabled = false;
    // One vector from column c, whose weights start at `weights`; lanes past c1 are masked where
    // the entry's columns cut a row short. Past a row's own last column its weights are zeros,
    // which the rule leaves out.
    const auto layVector = [&](const float* own, float* acc, int32_t c, const float* weights, int32_t c1,
                               bool cut) __attribute__((always_inline)) {
        const V ownDepth = Depth ? loadLanes<P>(own + c) : V{};
        // The depth test is most of each lane's chain of dependent steps: left out where it
        // changes nothing, which is where most trails pass.
        const DepthMeets meets =
            Depth ? depthMeets<Vec>(ownDepth.v[0] - terms.depth, p.tolerance) : DepthMeets::kNoneNearer;
        if (meets == DepthMeets::kAllHeldBack) return;
        LaneMask<P, 1> live;
        live.m[0] = cut ? Vec::keep(Vec::kLaneIndex <= (I{} + (c1 - c)) ? I{} - 1 : I{}) : I{} - 1;
        Accumulator<V> a = loadAccumulator<P>(acc + c, stride);
        const V w = loadLanes<P>(weights);
        if (meets == DepthMeets::kNoneNearer) {
            layWeight<HostLaneArithmetic<Isa>>(a, w, ownDepth, live, terms, colourAt, inFront);
        } else {
            layWeight<HostLaneArithmetic<Isa>>(a, w, ownDepth, live, terms, colourAt, p);
        }
        storeAccumulator<P>(acc + c, stride, a);
    };
    // The columns [c0, c1] of one row, from the weights of its first column firstAt on.
    const auto layRow = [&](const float* own, float* acc, int32_t c0, int32_t c1, int32_t firstAt,
                            const float* weights, bool cut) __attribute__((always_inline)) {
        for (int32_t c = c0; c <= c1; c += P) layVector(own, acc, c, weights + (c - firstAt), c1, cut);
    };
    // Row by row, the pointers stepping on rather than worked out again.
    const ShapeRow* row = &shape.row(setup.firstRow - terms.y);
    const float* own = band.own + size_t(setup.firstRow - y0) * stride;
    float* acc = band.acc + size_t(setup.firstRow - y0) * 4 * stride;
    // Mostly the entry's columns hold every row whole, and the rows need no cutting; a steep
    // trail's rows then take one vector each.
    if (setup.firstColumn <= terms.x + shape.leftmost && terms.x + shape.rightmost <= setup.lastColumn) {
        if (shape.widest <= P) {
            for (int32_t y = setup.firstRow; y <= setup.lastRow; ++y, ++row, own += stride, acc += 4 * stride) {
                if (row->first > row->last) continue;
                layVector(own, acc, terms.x + row->first, shape.weights + row->at, 0, false);
            }
            return;
        }
        for (int32_t y = setup.firstRow; y <= setup.lastRow; ++y, ++row, own += stride, acc += 4 * stride) {
            const int32_t firstAt = terms.x + row->first;
            layRow(own, acc, firstAt, terms.x + row->last, firstAt, shape.weights + row->at, false);
        }
        return;
    }
    for (int32_t y = setup.firstRow; y <= setup.lastRow; ++y, ++row, own += stride, acc += 4 * stride) {
        const int32_t firstAt = terms.x + row->first;
        layRow(own, acc, std::max(setup.firstColumn, firstAt), std::min(setup.lastColumn, terms.x + row->last),
               firstAt, shape.weights + row->at, true);
    }
}

// Out of line, once per instruction set: inlined, it slowed the other trails' loops more than
// its calls cost.
#define VELMORA_SHAPED_TRAIL_ARGS const BandState &band, const EntrySetup &setup, int32_t y0, const RuleSettings &p
template <int32_t P, bool Depth>
__attribute__((target(VELMORA_AVX512), noinline)) void shapedTrailAvx512(VELMORA_SHAPED_TRAIL_ARGS) {
    layShapedTrail<LaneIsa::kAvx512, P, Depth>(band, setup, y0, p);
}
template <int32_t P, bool Depth>
__attribute__((target("avx2,fma"), noinline)) void shapedTrailAvx2(VELMORA_SHAPED_TRAIL_ARGS) {
    layShapedTrail<LaneIsa::kAvx2, P, Depth>(band, setup, y0, p);
}
template <int32_t P, bool Depth>
__attribute__((noinline)) void shapedTrailSse2(VELMORA_SHAPED_TRAIL_ARGS) {
    layShapedTrail<LaneIsa::kSse2, P, Depth>(band, setup, y0, p);
}
template <LaneIsa Isa, int32_t P, bool Depth>
VELMORA_INLINE void shapedTrailOn(VELMORA_SHAPED_TRAIL_ARGS) {
    if constexpr (Isa == LaneIsa::kAvx512) {
        shapedTrailAvx512<P, Depth>(band, setup, y0, p);
    } else if constexpr (Isa == LaneIsa::kAvx2) {
        shapedTrailAvx2<P, Depth>(band, setup, y0, p);
    } else {
        shapedTrailSse2<P, Depth>(band, setup, y0, p);
    }
}
#undef VELMORA_SHAPED_TRAIL_ARGS

// Sources side by side in one row and moving alike along it: their trails keep to the row and
// share one shape. Each vector of the row takes, in list order, the sources whose spans meet
// it, its pixels held in registers throughout: one load and one store per vector rather than
// per source. Lanes past the piece or the frame compute what no one reads.
template <LaneIsa Isa, bool Depth>
VELMORA_INLINE void layRowRun(const BandFrame& frame, const BandState& band, const EntrySetup& head,
                              ColumnSpan columns, const RuleSettings& settings) {
    constexpr int32_t P = 8;
    using Vec = lanes::Vectors<P>;
    using V = LaneFloats<P, 1>;
    const RuleSettings p = settings;
    RuleSettings inFront = p;
    inFront.depthEnabled = false;
    const ShapeRow row = head.shape->row(0);
    // weights[ex] is the shape's weight ex columns from its source, zero within a vector's
    // width past either end of the row.
    const float* const weights = head.shape->weights + row.at - row.first;
    const int32_t x0 = head.terms.x, y = head.terms.y, last = int32_t(head.run) - 1;
    const int32_t c0 = std::max(x0 + row.first, std::max(columns.first, 0));
    const int32_t c1 = std::min(x0 + last + row.last, std::min(columns.end, frame.inputs.width()) - 1);
    const size_t stride = size_t(band.stride);
    float* const acc = band.acc + size_t(y - band.y0) * 4 * stride;
    const float* const own = band.own + size_t(y - band.y0) * stride;
    LaneMask<P, 1> live;
    live.m[0] = typename Vec::Ints{} - 1;
    // The sources' own depths, cleaned, are the band's where its plane holds their columns.
    const bool ownHoldsSources =
        x0 >= columns.first && x0 + last < std::min(columns.end + kWidestVector, frame.inputs.width());
    const auto sourceDepth = [&](int32_t i, uint32_t pixel) __attribute__((always_inline)) {
        return ownHoldsSources ? own[x0 + i] : depthAt(frame.inputs, pixel);
    };
    for (int32_t c = c0; c <= c1; c += P) {
        Accumulator<V> a = loadAccumulator<P>(acc + c, stride);
        const V ownDepth = Depth ? loadLanes<P>(own + c) : V{};
        const int32_t first = std::max(0, c - x0 - row.last), end = std::min(last, c + P - 1 - x0 - row.first);
        for (int32_t i = first; i <= end; ++i) {
            const uint32_t pixel = head.pixel + uint32_t(i);
            const Float4 colour = frame.colours[pixel];
            const auto colourAt = [colour](int32_t, int32_t) __attribute__((always_inline)) { return colour; };
            const TrailTerms source{x0 + i, y, 0.0f, 0.0f, 0.0f, Depth ? sourceDepth(i, pixel) : 0.0f};
            const V w = loadLanes<P>(weights + (c - x0 - i));
            const DepthMeets meets = Depth ? depthMeets<Vec>(ownDepth.v[0] - source.depth, p.tolerance)
                                           : DepthMeets::kNoneNearer;
            if (meets == DepthMeets::kAllHeldBack) continue;
            if (meets == DepthMeets::kNoneNearer) {
                layWeight<HostLaneArithmetic<Isa>>(a, w, ownDepth, live, source, colourAt, inFront);
            } else {
                layWeight<HostLaneArithmetic<Isa>>(a, w, ownDepth, live, source, colourAt, p);
            }
        }
        storeAccumulator<P>(acc + c, stride, a);
    }
}

// Out of line, once per instruction set, as the shaped trails are: inlined, it slowed the loops
// of trails of every other kind.
#define VELMORA_ROW_RUN_ARGS \
    const BandFrame &frame, const BandState &band, const EntrySetup &head, ColumnSpan columns, const RuleSettings &p
template <bool Depth>
__attribute__((target(VELMORA_AVX512), noinline)) void rowRunAvx512(VELMORA_ROW_RUN_ARGS) {
    layRowRun<LaneIsa::kAvx512, Depth>(frame, band, head, columns, p);
}
template <bool Depth>
__attribute__((target("avx2,fma"), noinline)) void rowRunAvx2(VELMORA_ROW_RUN_ARGS) {
    layRowRun<LaneIsa::kAvx2, Depth>(frame, band, head, columns, p);
}
template <bool Depth>
__attribute__((noinline)) void rowRunSse2(VELMORA_ROW_RUN_ARGS) {
    layRowRun<LaneIsa::kSse2, Depth>(frame, band, head, columns, p);
}
template <LaneIsa Isa, bool Depth>
VELMORA_INLINE void rowRunOn(VELMORA_ROW_RUN_ARGS) {
    if constexpr (Isa == LaneIsa::kAvx512) {
        rowRunAvx512<Depth>(frame, band, head, columns, p);
    } else if constexpr (Isa == LaneIsa::kAvx2) {
        rowRunAvx2<Depth>(frame, band, head, columns, p);
    } else {
        rowRunSse2<Depth>(frame, band, head, columns, p);
    }
}
#undef VELMORA_ROW_RUN_ARGS

// Out of line, once per instruction set and variant of the rule: inlined into the band's loop
// over its list, the step's registers went to that loop's state.
#define VELMORA_TRAIL_ARGS const BandState &band, const EntrySetup &setup, int32_t y0, const RuleSettings &settings
template <int32_t P, int32_t K, int32_t Curve, bool Depth, bool Exact>
__attribute__((target(VELMORA_AVX512), noinline)) void trailAvx512(VELMORA_TRAIL_ARGS) {
    RuleSettings p = settings;
    p.curve = Curve;
    layTrail<LaneIsa::kAvx512, P, K, Depth, Exact>(band, setup, y0, p);
}
template <int32_t P, int32_t K, int32_t Curve, bool Depth, bool Exact>
__attribute__((target("avx2,fma"), noinline)) void trailAvx2(VELMORA_TRAIL_ARGS) {
    RuleSettings p = settings;
    p.curve = Curve;
    layTrail<LaneIsa::kAvx2, P, K, Depth, Exact>(band, setup, y0, p);
}
template <int32_t P, int32_t K, int32_t Curve, bool Depth, bool Exact>
__attribute__((noinline)) void trailSse2(VELMORA_TRAIL_ARGS) {
    RuleSettings p = settings;
    p.curve = Curve;
    layTrail<LaneIsa::kSse2, P, K, Depth, Exact>(band, setup, y0, p);
}
template <LaneIsa Isa, int32_t P, int32_t K, int32_t Curve, bool Depth, bool Exact>
VELMORA_INLINE void trailOn(VELMORA_TRAIL_ARGS) {
    if constexpr (Isa == LaneIsa::kAvx512) {
        trailAvx512<P, K, Curve, Depth, Exact>(band, setup, y0, settings);
    } else if constexpr (Isa == LaneIsa::kAvx2) {
        trailAvx2<P, K, Curve, Depth, Exact>(band, setup, y0, settings);
    } else {
        trailSse2<P, K, Curve, Depth, Exact>(band, setup, y0, settings);
    }
}
#undef VELMORA_TRAIL_ARGS

// One source over the band, by the loop that suits its trail.
template <LaneIsa Isa, int32_t P, int32_t K, int32_t Curve, bool Depth, bool Exact>
VELMORA_INLINE void layTrailOf(const BandState& band, const EntrySetup& setup, int32_t y0, const RuleSettings& p) {
    if (Exact && setup.shape != nullptr) {
        // Eight lanes where every row of the shape fits them.
        if (P > 8 && setup.shape->widest <= 8) {
            shapedTrailOn<Isa, 8, Depth>(band, setup, y0, p);
        } else {
            shapedTrailOn<Isa, P, Depth>(band, setup, y0, p);
        }
    } else if (P > 8 && std::fabs(setup.terms.uy) > 0.5f) {
        // A trail steeper than 30 degrees crosses a row in at most four columns: runs of four
        // fill the lanes far better than runs of eight.
        trailOn<Isa, 8, 2 * K, Curve, Depth, Exact>(band, setup, y0, p);
    } else {
        trailOn<Isa, P, K, Curve, Depth, Exact>(band, setup, y0, p);
    }
}

// Exact: the settings are finite, so pixels outside a trail's reach take nothing from it and
// only the reach is visited. Otherwise (a NaN strength or tolerance) a source weighs on every
// pixel of its footprint, as the rule over a tile list gives it, and the whole footprint is.
template <LaneIsa Isa, int32_t P, int32_t K, int32_t Curve, bool Depth, bool Exact>
VELMORA_INLINE void smearBandRows(const BandFrame& frame, int32_t bandIndex, ColumnSpan columns, const uint32_t* list,
                                  size_t count, float* scratch, Float4* out) {
    const PlanInputs& in = frame.inputs;
    const int32_t width = in.width();
    const int32_t y0 = bandIndex * kTileSize, y1 = std::min(in.height(), y0 + kTileSize);
    const int32_t stride = strideOf(width);
    BandState band{scratch, scratch + size_t(kRowsHeld) * 4 * size_t(stride), stride, y0};

    // The piece's columns, the spare ones a run may reach past its end, and on the scratch row
    // the columns idle lanes point at.
    for (int32_t r = 0; r < kRowsHeld; ++r) {
        float* const acc = band.acc + size_t(r) * 4 * size_t(stride);
        float* const own = band.own + size_t(r) * size_t(stride);
        const bool inside = y0 + r < y1 && r != kScratchRow;
        const int32_t from = r == kScratchRow ? 0 : columns.first;
        const int32_t to = std::min(stride, r == kScratchRow ? kWidestRun : columns.end + kWidestVector);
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

    RuleSettings p = ruleSettingsOf(frame.settings);
    p.curve = Curve;
    p.depthEnabled = Depth;
    // Where the falloff reaches zero at the trail's ends, nothing lies beyond them.
    const bool alongLimited = smearFalloff<velmora::HostArithmetic>(Curve, 1.0f) == 0.0f;

    // Invariant: every pixel of the band holds its own colour with the sources before `entry`
    // laid over it in list order, less only those whose weight there is exactly zero. A source
    // touches each pixel at most once, so its runs may go in any order, several at a time.
    // Sources are set up a batch at a time: the setup of one is a long chain of divisions and
    // roots, and the processor overlaps a batch's chains where it cannot look past a row loop.
    constexpr size_t kBatch = 32;
    EntrySetup batch[kBatch];
    // Only where the band's sources move alike: elsewhere the lookups would cost every source.
    TrailShapes* const shapes = Exact && movesAlike(in, list, count)
                                    ? &TrailShapes::in(band.own + size_t(kRowsHeld) * size_t(stride))
                                    : nullptr;
    const EntrySetup* left = nullptr;
    uint64_t batchNumber = 0;
    for (size_t entry = 0; entry < count;) {
        ++batchNumber;
        // The list jumps about the frame (depth order first): the next batch's pixels load
        // while this one's trails are laid.
        for (size_t e = entry + kBatch; e < std::min(count, entry + 2 * kBatch); ++e) {
            const size_t i = list[e];
            if (in.vectorX) __builtin_prefetch(in.vectorX + i);
            if (in.vectorY) __builtin_prefetch(in.vectorY + i);
            if (Depth && in.depth) __builtin_prefetch(in.depth + i);
            __builtin_prefetch(frame.colours + i);
        }
        size_t filled = 0;
        for (; filled < kBatch && entry < count; ++filled) {
            EntrySetup& e = batch[filled];
            const uint32_t pixel = list[entry];
            setUp<Isa, Exact>(frame, pixel, left != nullptr && pixel == left->pixel + left->run ? left : nullptr, y0,
                              y1, columns, alongLimited, shapes, batchNumber, p, e);
            if (Exact && e.shape != nullptr && e.shape->rowReach == 0) {
                while (entry + e.run < count && list[entry + e.run] == pixel + e.run &&
                       e.terms.x + int32_t(e.run) < width && movesAsLeft(in, pixel + e.run)) {
                    ++e.run;
                }
            }
            entry += e.run;
            left = &e;
        }
        for (size_t slot = 0; slot < filled; ++slot) {
            const EntrySetup& setup = batch[slot];
            if (setup.firstRow > setup.lastRow) continue;
            if (Exact && setup.shape != nullptr && setup.shape->rowReach == 0) {
                rowRunOn<Isa, Depth>(frame, band, setup, columns, p);
                continue;
            }
            layTrailOf<Isa, P, K, Curve, Depth, Exact>(band, setup, y0, p);
        }
    }

    for (int32_t y = y0; y < y1; ++y) {
        const float* const acc = band.acc + size_t(y - y0) * 4 * size_t(stride);
        Float4* const row = out + size_t(y) * size_t(width);
        for (int32_t x = columns.first; x < columns.end; ++x) {
            row[x] = Float4{acc[x], acc[size_t(stride) + size_t(x)], acc[2 * size_t(stride) + size_t(x)],
                            acc[3 * size_t(stride) + size_t(x)]};
        }
    }
}

// The same source compiled three times; the processor picks at run time. No fused multiply-add
// in any: the targets add vector width only, and contraction is off everywhere. With AVX-512 the
// sixteen lanes fill one register, and the exponential's table lookup is one instruction.

// Registers of lanes per step: the rule is one long chain of dependent steps, and the processor
// overlaps a few independent ones far better than it looks ahead into the next call.
constexpr int32_t kAvx512Registers = 2;
constexpr int32_t kNarrowRegisters = 2;

// One function per instruction set and variant of the rule: inlined all into one, they take the
// compiler many minutes under the sanitizers.
#define VELMORA_BAND_ROWS_ARGS \
    const BandFrame &f, int32_t band, ColumnSpan columns, const uint32_t *list, size_t count, float *scratch, \
        Float4 *out
#define VELMORA_BAND_ROWS f, band, columns, list, count, scratch, out
template <int32_t Curve, bool Depth, bool Exact>
__attribute__((target(VELMORA_AVX512), noinline)) void rowsAvx512(VELMORA_BAND_ROWS_ARGS) {
    smearBandRows<LaneIsa::kAvx512, 16, kAvx512Registers, Curve, Depth, Exact>(VELMORA_BAND_ROWS);
}
template <int32_t Curve, bool Depth, bool Exact>
__attribute__((target("avx2,fma"), noinline)) void rowsAvx2(VELMORA_BAND_ROWS_ARGS) {
    smearBandRows<LaneIsa::kAvx2, 8, kNarrowRegisters, Curve, Depth, Exact>(VELMORA_BAND_ROWS);
}
template <int32_t Curve, bool Depth, bool Exact>
__attribute__((noinline)) void rowsSse2(VELMORA_BAND_ROWS_ARGS) {
    smearBandRows<LaneIsa::kSse2, 8, kNarrowRegisters, Curve, Depth, Exact>(VELMORA_BAND_ROWS);
}

template <LaneIsa Isa, int32_t Curve, bool Depth, bool Exact>
void rowsOn(VELMORA_BAND_ROWS_ARGS) {
    if constexpr (Isa == LaneIsa::kAvx512) {
        rowsAvx512<Curve, Depth, Exact>(VELMORA_BAND_ROWS);
    } else if constexpr (Isa == LaneIsa::kAvx2) {
        rowsAvx2<Curve, Depth, Exact>(VELMORA_BAND_ROWS);
    } else {
        rowsSse2<Curve, Depth, Exact>(VELMORA_BAND_ROWS);
    }
}

template <LaneIsa Isa, bool Depth, bool Exact>
void smearBandForCurve(VELMORA_BAND_ROWS_ARGS) {
    switch (f.settings.smearCurve) {
    case kCurveQuadratic: return rowsOn<Isa, kCurveQuadratic, Depth, Exact>(VELMORA_BAND_ROWS);
    case kCurveCubic: return rowsOn<Isa, kCurveCubic, Depth, Exact>(VELMORA_BAND_ROWS);
    case kCurveExponential: return rowsOn<Isa, kCurveExponential, Depth, Exact>(VELMORA_BAND_ROWS);
    default: return rowsOn<Isa, kCurveLinear, Depth, Exact>(VELMORA_BAND_ROWS);
    }
}

// Weights a source does not reach are exact zeros only where strength and tolerance are not NaN
// (a NaN weighs on every pixel it meets), and pixel offsets convert to float exactly.
bool exactSpansApply(const CompositeSettings& s, int32_t width, int32_t height) {
    constexpr int32_t kExactOffsets = int32_t(1) << 24;
    if (std::isnan(s.smearStrength)) return false;
    if (s.depthEnabled && std::isnan(s.depthTolerance)) return false;
    return width <= kExactOffsets && height <= kExactOffsets;
}

template <LaneIsa Isa>
void smearBandForSettings(VELMORA_BAND_ROWS_ARGS) {
    const bool exact = exactSpansApply(f.settings, f.inputs.width(), f.inputs.height());
    if (f.settings.depthEnabled) {
        if (exact) return smearBandForCurve<Isa, true, true>(VELMORA_BAND_ROWS);
        return smearBandForCurve<Isa, true, false>(VELMORA_BAND_ROWS);
    }
    if (exact) return smearBandForCurve<Isa, false, true>(VELMORA_BAND_ROWS);
    return smearBandForCurve<Isa, false, false>(VELMORA_BAND_ROWS);
}
void smearBandAvx512(VELMORA_BAND_ROWS_ARGS) { smearBandForSettings<LaneIsa::kAvx512>(VELMORA_BAND_ROWS); }
void smearBandAvx2(VELMORA_BAND_ROWS_ARGS) { smearBandForSettings<LaneIsa::kAvx2>(VELMORA_BAND_ROWS); }
void smearBandSse2(VELMORA_BAND_ROWS_ARGS) { smearBandForSettings<LaneIsa::kSse2>(VELMORA_BAND_ROWS); }
#undef VELMORA_BAND_ROWS
#undef VELMORA_BAND_ROWS_ARGS

template <LaneIsa Isa, int32_t P>
VELMORA_INLINE void exponentialFalloffsOf(const float* t, float* f, size_t n) {
    constexpr int32_t N = P;
    for (size_t i = 0; i < n; i += N) {
        // A short last step reads and writes through a full one.
        float tIn[N] = {}, fOut[N];
        const size_t count = std::min(n - i, size_t(N));
        std::memcpy(tIn, t + i, count * sizeof(float));
        LaneFloats<P, 1> tv;
        std::memcpy(&tv.v, tIn, sizeof tv.v);
        const LaneFloats<P, 1> fv = smearFalloff<HostLaneArithmetic<Isa>>(kCurveExponential, tv);
        std::memcpy(fOut, &fv.v, sizeof fv.v);
        std::memcpy(f + i, fOut, count * sizeof(float));
    }
}

__attribute__((target(VELMORA_AVX512))) void exponentialFalloffsAvx512(const float* t, float* f, size_t n) {
    exponentialFalloffsOf<LaneIsa::kAvx512, 16>(t, f, n);
}

__attribute__((target("avx2,fma"))) void exponentialFalloffsAvx2(const float* t, float* f, size_t n) {
    exponentialFalloffsOf<LaneIsa::kAvx2, 8>(t, f, n);
}

void exponentialFalloffsSse2(const float* t, float* f, size_t n) { exponentialFalloffsOf<LaneIsa::kSse2, 8>(t, f, n); }

} // namespace

size_t bandScratchFloats(int32_t width) {
    return size_t(kRowsHeld) * 5 * size_t(strideOf(width)) + TrailShapes::scratchFloats();
}

LaneIsa widestLaneIsa() {
    // __builtin_cpu_supports also asks whether the system saves the wider registers.
    static const LaneIsa isa = [] {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")) {
            return LaneIsa::kAvx512;
        }
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? LaneIsa::kAvx2 : LaneIsa::kSse2;
    }();
    return isa;
}

void smearBandWith(LaneIsa isa, const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources,
                   size_t count, float* scratch, Float4* out) {
    switch (isa) {
    case LaneIsa::kAvx512: return smearBandAvx512(frame, band, columns, sources, count, scratch, out);
    case LaneIsa::kAvx2: return smearBandAvx2(frame, band, columns, sources, count, scratch, out);
    default: return smearBandSse2(frame, band, columns, sources, count, scratch, out);
    }
}

void smearBand(const BandFrame& frame, int32_t band, ColumnSpan columns, const uint32_t* sources, size_t count,
               float* scratch, Float4* out) {
    smearBandWith(widestLaneIsa(), frame, band, columns, sources, count, scratch, out);
}

void exponentialFalloffs(LaneIsa isa, const float* t, float* f, size_t n) {
    switch (isa) {
    case LaneIsa::kAvx512: return exponentialFalloffsAvx512(t, f, n);
    case LaneIsa::kAvx2: return exponentialFalloffsAvx2(t, f, n);
    default: return exponentialFalloffsSse2(t, f, n);
    }
}

} // namespace ovn_smear

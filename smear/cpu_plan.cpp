#include "smear/cpu_plan.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "smear/compositing_order.h"

namespace ovn_smear {
namespace {

// tileShift: bands are 2^tileShift tile rows.
VELMORA_INLINE BandSpan bandSpanOf(const PlanInputs& in, uint32_t pixel, int32_t tileShift) {
    const Footprint fp = footprintOf(unrootedSourceAt(in, pixel), in.width(), in.height());
    return BandSpan{fp.ty0 >> tileShift, fp.ty1 >> tileShift};
}

} // namespace

PlanInputs cpuPlanInputs(const velmora::RenderSettings& settings, const float* vectorX, const float* vectorY,
                         const float* depth, int32_t width, int32_t height) {
    const bool moving = vectorX != nullptr && vectorY != nullptr;
    PlanInputs in;
    in.setSize(width, height);
    in.vectorX = moving ? vectorX : nullptr;
    in.vectorY = moving ? vectorY : nullptr;
    in.depthEnabled = settings.depthConnected && depth != nullptr;
    in.depth = in.depthEnabled ? depth : nullptr;
    in.bucketCount = settings.depthBuckets;
    in.displacementScale = settings.displacementScale();
    return in;
}

int32_t bandRowsFor(int32_t width, int32_t height, unsigned threads) {
    constexpr int64_t kWidestPlanes = int64_t(kTallestBand) * 2048;
    for (int32_t rows = kTallestBand; rows > kTileSize; rows /= 2) {
        const int64_t bandsPerThread = rows == kTallestBand ? 16 : 8;
        const bool enoughBands = (int64_t(height) + rows - 1) / rows >= bandsPerThread * int64_t(threads);
        if (enoughBands && int64_t(rows) * width <= kWidestPlanes) return rows;
    }
    return kTileSize;
}

CpuSmearPlan buildCpuSmearPlan(const PlanInputs& in, velmora::ThreadPool& pool, int32_t bandRows) {
    if (bandRows != kTileSize && bandRows != 2 * kTileSize && bandRows != kTallestBand) {
        throw std::invalid_argument("bands of one, two or four tile rows");
    }
    const int32_t tileShift = bandRows == kTileSize ? 0 : bandRows == 2 * kTileSize ? 1 : 2;
    CpuSmearPlan plan;
    plan.inputs = in;
    plan.bandRows = bandRows;
    plan.bands = int32_t((int64_t(in.height()) + bandRows - 1) / bandRows);
    plan.order = compositingOrder(in, pool);
    const size_t sources = plan.order.size();
    plan.pieces = Pieces(sources, size_t(pool.threads()) * 4);
    const size_t bands = size_t(plan.bands);
    // Per piece a difference array over bands, summed in place.
    plan.pieceBandEntries.assign(plan.pieces.count * (bands + 1), 0);
    plan.bandSpans.resize(sources);
    pool.run(plan.pieces.count, [&](size_t piece) {
        constexpr size_t kAhead = 32;
        uint64_t* const entries = plan.pieceBandEntries.data() + piece * (bands + 1);
        // Neighbours in the order mostly cross the same bands: a run of them is counted in a
        // register, not by each waiting on the last one's store.
        BandSpan run{0, -1};
        uint64_t runLength = 0;
        // The next pixel along a row, moving down by the same bits, crosses the same bands: most
        // sources follow their left neighbour in the order.
        BandSpan span{0, -1};
        uint32_t left = UINT32_MAX, leftDy = 0, rowEnd = 0;
        for (size_t s = plan.pieces.begin(piece), end = plan.pieces.end(piece, sources); s < end; ++s) {
            const uint32_t pixel = plan.order[s];
            // The order jumps about the frame wherever depth varies: the displacement of a source
            // further on loads while this one is counted (the turbulent field's plan 20 % quicker).
            if (in.vectorY != nullptr && s + kAhead < end) __builtin_prefetch(in.vectorY + plan.order[s + kAhead]);
            uint32_t dy = 0;
            if (in.vectorY != nullptr) std::memcpy(&dy, in.vectorY + pixel, sizeof dy);
            if (pixel != left + 1 || pixel >= rowEnd || dy != leftDy) {
                span = bandSpanOf(in, pixel, tileShift);
                rowEnd = (in.rowOf(pixel) + 1) * uint32_t(in.width());
            }
            left = pixel;
            leftDy = dy;
            plan.bandSpans[s] = span;
            if (span != run) {
                entries[run.first] += runLength;
                entries[size_t(run.last + 1)] -= runLength;
                run = span;
                runLength = 0;
            }
            ++runLength;
        }
        entries[run.first] += runLength;
        entries[size_t(run.last + 1)] -= runLength;
        for (size_t b = 1; b <= bands; ++b) entries[b] += entries[b - 1];
    });
    // Drop each piece's spare last slot: piece-major with `bands` per piece.
    for (size_t piece = 1; piece < plan.pieces.count; ++piece) {
        std::copy_n(plan.pieceBandEntries.begin() + ptrdiff_t(piece * (bands + 1)), bands,
                    plan.pieceBandEntries.begin() + ptrdiff_t(piece * bands));
    }
    plan.pieceBandEntries.resize(plan.pieces.count * bands);
    return plan;
}

// Two cells a thread at least: at 64 threads a 1080-row frame's 68 bands alone leave 60 threads
// idle through a second round. Each slice sets up again the sources that cross it (on the
// disc-over-box frame four slices cost a quarter more work), so bands are cut only where threads
// would otherwise wait.
int32_t bandSlicesFor(int32_t bands, int32_t width, unsigned threads) {
    constexpr int64_t kCellsPerThread = 2, kNarrowestSlice = 128;
    const int64_t wanted = (kCellsPerThread * int64_t(threads) + bands - 1) / bands;
    return int32_t(std::clamp<int64_t>(wanted, 1, std::max<int64_t>(1, width / kNarrowestSlice)));
}

int32_t bandWindowEnd(const CpuSmearPlan& plan, int32_t firstBand, uint64_t budgetEntries) {
    uint64_t total = 0;
    int32_t end = firstBand;
    while (end < plan.bands) {
        uint64_t band = 0;
        for (size_t piece = 0; piece < plan.pieces.count; ++piece) {
            band += plan.pieceBandEntries[piece * size_t(plan.bands) + size_t(end)];
        }
        if (end > firstBand && total + band > budgetEntries) break;
        total += band;
        ++end;
    }
    return end;
}

void fillBandLists(const CpuSmearPlan& plan, int32_t firstBand, int32_t endBand, BandLists& lists,
                   velmora::ThreadPool& pool) {
    const size_t windowBands = size_t(endBand - firstBand);
    const size_t pieceCount = plan.pieces.count;
    // Where each piece writes in each band: band-major, pieces in order, so every list comes out
    // in compositing order.
    std::vector<uint64_t> cursors(pieceCount * windowBands);
    lists.offsets.assign(windowBands + 1, 0);
    uint64_t next = 0;
    for (size_t b = 0; b < windowBands; ++b) {
        lists.offsets[b] = next;
        for (size_t piece = 0; piece < pieceCount; ++piece) {
            cursors[piece * windowBands + b] = next;
            next += plan.pieceBandEntries[piece * size_t(plan.bands) + size_t(firstBand) + b];
        }
    }
    lists.offsets[windowBands] = next;
    lists.firstBand = firstBand;
    lists.endBand = endBand;
    if (lists.sources.size() < next) {
        lists.sources = FreshArray<uint32_t>();
        lists.sources.resize(size_t(next));
    }
    const size_t sources = plan.order.size();
    pool.run(pieceCount, [&](size_t piece) {
        uint64_t* const cursor = cursors.data() + piece * windowBands;
        uint32_t* const out = lists.sources.data();
        // A run of sources crossing the same bands goes into each of their lists as one copy.
        for (size_t s = plan.pieces.begin(piece), end = plan.pieces.end(piece, sources), next; s < end; s = next) {
            const BandSpan span = plan.bandSpans[s];
            next = s + 1;
            while (next < end && plan.bandSpans[next] == span) ++next;
            for (int32_t b = std::max(span.first, firstBand), last = std::min(span.last, endBand - 1); b <= last; ++b) {
                uint64_t& at = cursor[size_t(b - firstBand)];
                std::copy(plan.order.data() + s, plan.order.data() + next, out + at);
                at += next - s;
            }
        }
    });
}

} // namespace ovn_smear

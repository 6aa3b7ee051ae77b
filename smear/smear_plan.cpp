#include "smear/smear_plan.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "core/fresh_array.h"
#include "smear/compositing_order.h"
#include "smear/plan_rules.h"

namespace ovn_smear {
namespace {

using velmora::ThreadPool;

// Per-tile entry counts of a run of sources, through a 2D difference array: four updates per
// footprint and none per tile entry. Neighbouring sources mostly share a footprint, so a run of
// equal ones is added at once. Every footprint's size is known as it is added: an oversized
// index is refused before anything walks the tiles of every (possibly enormous) footprint.
// Runs inside pool tasks, so it flags an oversized index rather than throwing.
class TileCounter {
public:
    TileCounter(int32_t tilesX, int64_t tilesY, uint64_t maxEntries)
        : tilesX_(tilesX), tilesY_(tilesY), stride_(size_t(tilesX) + 1), diff_(stride_ * (size_t(tilesY) + 1), 0),
          maxEntries_(maxEntries) {}

    void add(const Footprint& fp) {
        entries_ += fp.tileCount();
        if (runLength_ > 0 && fp == run_) {
            ++runLength_;
            return;
        }
        flush();
        run_ = fp;
        runLength_ = 1;
    }

    bool oversized() const { return entries_ > maxEntries_; }

    // This run's entries per tile as T + 1 prefix sums; the counter is spent. Only when not oversized.
    void prefixSums(uint64_t* offsets) {
        flush();
        for (int64_t ty = 0; ty < tilesY_; ++ty) {
            for (size_t tx = 0; tx < stride_; ++tx) {
                const size_t i = size_t(ty) * stride_ + tx;
                if (tx > 0) diff_[i] += diff_[i - 1];
                if (ty > 0) diff_[i] += diff_[i - stride_] - (tx > 0 ? diff_[i - stride_ - 1] : 0);
            }
        }
        offsets[0] = 0;
        uint64_t total = 0;
        for (int64_t ty = 0; ty < tilesY_; ++ty) {
            for (int32_t tx = 0; tx < tilesX_; ++tx) {
                total += uint64_t(diff_[size_t(ty) * stride_ + size_t(tx)]);
                offsets[size_t(ty) * size_t(tilesX_) + size_t(tx) + 1] = total;
            }
        }
        diff_ = std::vector<int64_t>();
    }

private:
    void flush() {
        if (runLength_ == 0) return;
        diff_[size_t(run_.ty0) * stride_ + size_t(run_.tx0)] += runLength_;
        diff_[size_t(run_.ty0) * stride_ + size_t(run_.tx1) + 1] -= runLength_;
        diff_[(size_t(run_.ty1) + 1) * stride_ + size_t(run_.tx0)] -= runLength_;
        diff_[(size_t(run_.ty1) + 1) * stride_ + size_t(run_.tx1) + 1] += runLength_;
        runLength_ = 0;
    }

    int32_t tilesX_;
    int64_t tilesY_;
    size_t stride_;
    std::vector<int64_t> diff_;
    uint64_t maxEntries_;
    uint64_t entries_ = 0;
    Footprint run_{};
    int64_t runLength_ = 0;
};

// Writes source indices into the lists of the tiles their footprints cover, in the order given,
// which must be compositing order. Consecutive sources with one footprint go to each of its
// tiles as one run of indices.
class TilePlacer {
public:
    // cursor: where this run's entries of each tile start; advanced as they are written.
    TilePlacer(uint64_t* cursor, int32_t tilesX, int32_t* tileSources)
        : cursor_(cursor), tilesX_(size_t(tilesX)), tileSources_(tileSources) {}

    void place(const Footprint& fp, int32_t source) {
        if (runLength_ > 0 && fp == run_ && source == runFirst_ + runLength_) {
            ++runLength_;
            return;
        }
        flush();
        run_ = fp;
        runFirst_ = source;
        runLength_ = 1;
    }

    void flush() {
        // Locals, not members: the entries written are int32_t like the run's fields, so the
        // compiler would otherwise reload those after every entry.
        const int32_t first = runFirst_, length = runLength_;
        if (length == 0) return;
        int32_t* const tileSources = tileSources_;
        for (int32_t ty = run_.ty0; ty <= run_.ty1; ++ty) {
            uint64_t* const row = cursor_ + size_t(ty) * tilesX_;
            for (int32_t tx = run_.tx0; tx <= run_.tx1; ++tx) {
                int32_t* const list = tileSources + row[tx];
                for (int32_t k = 0; k < length; ++k) list[k] = first + k;
                row[tx] += uint64_t(length);
            }
        }
        runLength_ = 0;
    }

private:
    uint64_t* cursor_;
    size_t tilesX_;
    int32_t* tileSources_;
    Footprint run_{};
    int32_t runFirst_ = 0, runLength_ = 0;
};

} // namespace

SmearPlan buildSmearPlan(int32_t width, int32_t height, const float* vectorX, const float* vectorY,
                         const float* depth, bool depthEnabled, int32_t bucketCount,
                         float displacementScale) {
    return buildSmearPlan(width, height, vectorX, vectorY, depth, depthEnabled, bucketCount, displacementScale,
                          ThreadPool::shared());
}

SmearPlan buildSmearPlan(int32_t width, int32_t height, const float* vectorX, const float* vectorY,
                         const float* depth, bool depthEnabled, int32_t bucketCount, float displacementScale,
                         ThreadPool& pool) {
    SmearPlan plan = buildSmearPlanSources(width, height, vectorX, vectorY, depth, depthEnabled, bucketCount,
                                           displacementScale, pool);
    if (width > 0 && height > 0) buildWholeTileIndex(plan, width, height, kMaxTileEntries, pool);
    return plan;
}

void buildWholeTileIndex(SmearPlan& plan, int32_t width, int32_t height, uint64_t maxEntries, ThreadPool& pool) {
    TileIndexWindow whole =
        buildTileIndexWindow(plan, width, height, TileRows{0, tileRowsOf(height)}, maxEntries, pool);
    plan.tileOffsets = std::move(whole.tileOffsets);
    plan.tileSources = std::move(whole.tileSources);
}

SmearPlan buildSmearPlanSources(int32_t width, int32_t height, const float* vectorX, const float* vectorY,
                                const float* depth, bool depthEnabled, int32_t bucketCount,
                                float displacementScale, ThreadPool& pool) {
    SmearPlan plan;
    if (width <= 0 || height <= 0) {
        plan.tileOffsets.assign(1, 0);
        return plan;
    }
    plan.tilesX = int32_t((int64_t(width) + kTileSize - 1) / kTileSize);
    plan.pixelDepth.resize(size_t(width) * size_t(height));

    PlanInputs in;
    in.setSize(width, height);
    in.vectorX = vectorX;
    in.vectorY = vectorY;
    in.depth = depth;
    in.depthEnabled = depthEnabled;
    in.bucketCount = bucketCount;
    in.displacementScale = displacementScale;
    const bool readDepth = in.readsDepth();
    const int32_t buckets = in.buckets();
    // Without depth every pixel's depth stays the zero it was allocated as.
    const FreshArray<uint32_t> order = compositingOrder(in, pool, readDepth ? plan.pixelDepth.data() : nullptr);
    const size_t sourceCount = order.size();
    plan.sources.resize(sourceCount);

    const Pieces pieces(sourceCount, size_t(pool.threads()) * 4);
    pool.run(pieces.count, [&](size_t piece) {
        const size_t first = pieces.begin(piece), end = pieces.end(piece, sourceCount);
        if (!readDepth) { // raster order
            for (size_t s = first; s < end; ++s) plan.sources[s] = sourceAt(in, order[s], 0);
            return;
        }
        // The order jumps about the frame wherever depth varies: where it jumps, the planes of a
        // source further on load while this one is read (the turbulent field's sources a fifth
        // quicker). Elsewhere the processor sees the next pixels coming.
        constexpr size_t kAhead = 32;
        for (size_t s = first; s < end; ++s) {
            const size_t pixel = order[s];
            if (s + kAhead < end && order[s + kAhead] != order[s + kAhead - 1] + 1) {
                const size_t ahead = order[s + kAhead];
                if (in.vectorX != nullptr) __builtin_prefetch(in.vectorX + ahead);
                if (in.vectorY != nullptr) __builtin_prefetch(in.vectorY + ahead);
                __builtin_prefetch(in.depth + ahead);
                __builtin_prefetch(plan.pixelDepth.data() + ahead);
            }
            plan.sources[s] = sourceAt(in, pixel, bucketOf(plan.pixelDepth[pixel], buckets));
        }
    });
    return plan;
}

int32_t tileRowsOf(int32_t height) { return height <= 0 ? 0 : int32_t((int64_t(height) + kTileSize - 1) / kTileSize); }

std::vector<TileRows> tileIndexWindows(const SmearPlan& plan, int32_t width, int32_t height, uint64_t maxEntries,
                                       ThreadPool& pool) {
    const int32_t tilesY = tileRowsOf(height);
    const size_t sourceCount = plan.sources.size();
    // Entries per tile row through a difference array, one per run of sources.
    const Pieces pieces(sourceCount, size_t(pool.threads()) * 4);
    std::vector<int64_t> diff(pieces.count * (size_t(tilesY) + 1), 0);
    pool.run(pieces.count, [&](size_t piece) {
        int64_t* const rows = diff.data() + piece * (size_t(tilesY) + 1);
        for (size_t s = pieces.begin(piece), end = pieces.end(piece, sourceCount); s < end; ++s) {
            const Footprint fp = footprintOf(plan.sources[s], width, height);
            rows[fp.ty0] += fp.tx1 - fp.tx0 + 1;
            rows[fp.ty1 + 1] -= fp.tx1 - fp.tx0 + 1;
        }
    });
    std::vector<TileRows> windows;
    TileRows window{0, 0, 0};
    int64_t running = 0;
    for (int32_t ty = 0; ty < tilesY; ++ty) {
        for (size_t piece = 0; piece < pieces.count; ++piece) running += diff[piece * (size_t(tilesY) + 1) + size_t(ty)];
        const uint64_t rowEntries = uint64_t(running);
        // A single row past the budget cannot be split further.
        if (rowEntries > maxEntries) throw std::bad_alloc();
        if (window.entries + rowEntries > maxEntries) {
            windows.push_back(window);
            window = TileRows{ty, ty, 0};
        }
        window.end = ty + 1;
        window.entries += rowEntries;
    }
    if (window.end > window.first) windows.push_back(window);
    return windows;
}

TileIndexWindow buildTileIndexWindow(const SmearPlan& plan, int32_t width, int32_t height, TileRows rows,
                                     uint64_t maxEntries, ThreadPool& pool) {
    TileIndexWindow window;
    window.rows = rows;
    const int32_t tilesX = plan.tilesX;
    const int64_t tilesY = rows.end - rows.first;
    const size_t tileCount = size_t(int64_t(tilesX) * tilesY);
    const size_t sourceCount = plan.sources.size();
    // The footprint of source s within the window's rows, shifted to the window; false when it
    // misses them.
    const auto windowFootprint = [&](size_t s, Footprint& fp) {
        fp = footprintOf(plan.sources[s], width, height);
        if (fp.ty1 < rows.first || fp.ty0 >= rows.end) return false;
        fp.ty0 = std::max(fp.ty0, rows.first) - rows.first;
        fp.ty1 = std::min(fp.ty1, rows.end - 1) - rows.first;
        return true;
    };

    if (tileCount == 0) {
        window.tileOffsets.assign(1, 0);
        return window;
    }
    // The tile index in parallel over contiguous runs of sources: each run counts its entries
    // per tile, and writes them, in source order, after those of the runs before it. Every
    // tile's list therefore comes out in compositing order, as one pass over all sources gives
    // it. The runs' counters are T each, so fewer runs on frames of many tiles.
    const size_t maxPieces = std::max<size_t>(1, std::min<size_t>(size_t(pool.threads()) * 2, (size_t(1) << 24) / (tileCount + 1)));
    const Pieces pieces(sourceCount, maxPieces);
    std::vector<uint64_t> pieceOffsets(pieces.count * (tileCount + 1));
    std::vector<char> oversized(pieces.count, 0);
    pool.run(pieces.count, [&](size_t piece) {
        TileCounter counter(tilesX, tilesY, maxEntries);
        Footprint fp{};
        for (size_t s = pieces.begin(piece), end = pieces.end(piece, sourceCount); s < end; ++s) {
            if (!windowFootprint(s, fp)) continue;
            counter.add(fp);
            if (counter.oversized()) {
                oversized[piece] = 1;
                return;
            }
        }
        counter.prefixSums(pieceOffsets.data() + piece * (tileCount + 1));
    });
    if (std::find(oversized.begin(), oversized.end(), 1) != oversized.end()) throw std::bad_alloc();

    // Tile t's list starts after every entry of the tiles before it, and each run's share of it
    // after the shares of the runs before.
    window.tileOffsets.assign(tileCount + 1, 0);
    for (size_t piece = 0; piece < pieces.count; ++piece) {
        const uint64_t* const offsets = pieceOffsets.data() + piece * (tileCount + 1);
        for (size_t t = 0; t <= tileCount; ++t) window.tileOffsets[t] += offsets[t];
        if (window.tileOffsets[tileCount] > maxEntries) throw std::bad_alloc();
    }
    std::vector<uint64_t> cursors(pieces.count * tileCount);
    for (size_t t = 0; t < tileCount; ++t) {
        uint64_t next = window.tileOffsets[t];
        for (size_t piece = 0; piece < pieces.count; ++piece) {
            const uint64_t* const offsets = pieceOffsets.data() + piece * (tileCount + 1);
            cursors[piece * tileCount + t] = next;
            next += offsets[t + 1] - offsets[t];
        }
    }
    pieceOffsets = std::vector<uint64_t>();

    window.tileSources.resize(size_t(window.tileOffsets[tileCount]));
    // A plan holds fewer than 2^31 pixels, so source indices fit int32_t.
    pool.run(pieces.count, [&](size_t piece) {
        TilePlacer placer(cursors.data() + piece * tileCount, tilesX, window.tileSources.data());
        Footprint fp{};
        for (size_t s = pieces.begin(piece), end = pieces.end(piece, sourceCount); s < end; ++s) {
            if (windowFootprint(s, fp)) placer.place(fp, int32_t(s));
        }
        placer.flush();
    });
    return window;
}

} // namespace ovn_smear

#include "smear/compositing_order.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ovn_smear {
namespace {

constexpr uint32_t kStill = UINT32_MAX;
constexpr size_t kCacheLineCounters = 64 / sizeof(uint32_t);

// Where both vector planes are there, without a branch, so the compiler works several pixels a
// step: one at a time, the scans waited on each pixel's conversions.
template <bool ReadDepth>
void bucketsOf(const PlanInputs& in, size_t first, size_t count, float leastMoving, uint32_t* buckets) {
    const int32_t bucketCount = in.buckets();
    const float* const vx = in.vectorX + first;
    const float* const vy = in.vectorY + first;
    const float* const depth = ReadDepth ? in.depth + first : nullptr;
    const float scale = in.displacementScale;
    for (size_t k = 0; k < count; ++k) {
        const Displacement d{cleanDisplacement(scale * vx[k]), cleanDisplacement(scale * vy[k])};
        const uint32_t bucket = ReadDepth ? uint32_t(bucketOf(cleanDepth(depth[k]), bucketCount)) : 0;
        buckets[k] = d.squaredLength() >= leastMoving ? bucket : kStill;
    }
}

// The buckets of pixels [first, first + count), or kStill where a pixel does not move; the
// pixels' depths too where `pixelDepth` asks.
void bucketsOf(const PlanInputs& in, size_t first, size_t count, float leastMoving, uint32_t* buckets,
               float* pixelDepth) {
    const bool readDepth = in.readsDepth();
    if (in.vectorX != nullptr && in.vectorY != nullptr) {
        if (readDepth) {
            bucketsOf<true>(in, first, count, leastMoving, buckets);
        } else {
            bucketsOf<false>(in, first, count, leastMoving, buckets);
        }
    } else {
        for (size_t k = 0; k < count; ++k) {
            const size_t i = first + k;
            buckets[k] = movesAt(in, i, leastMoving) ? (readDepth ? uint32_t(bucketOf(depthAt(in, i), in.buckets())) : 0)
                                                     : kStill;
        }
    }
    if (pixelDepth != nullptr) {
        for (size_t k = 0; k < count; ++k) pixelDepth[first + k] = depthAt(in, first + k);
    }
}

// Calls visit(i, bucket) for each moving pixel i of [first, end), in raster order, given every
// pixel's bucket.
template <class Visit>
void forEachMovingPixel(const uint32_t* buckets, size_t first, size_t end, Visit visit) {
    for (size_t i = first; i < end; ++i) {
        if (buckets[i] != kStill) visit(i, size_t(buckets[i]));
    }
}

} // namespace

namespace {

// The same order for a frame of fewer pixels than buckets (a proxy, say, with the finest depth
// buckets), where sweeping every bucket's counters costs more than sorting the moving pixels.
FreshArray<uint32_t> sortedOrder(const PlanInputs& in, size_t pixels, float leastMoving, float* pixelDepth) {
    FreshArray<uint32_t> pixelBuckets(pixels);
    bucketsOf(in, 0, pixels, leastMoving, pixelBuckets.data(), pixelDepth);
    size_t moving = 0;
    forEachMovingPixel(pixelBuckets.data(), 0, pixels, [&](size_t, size_t) { ++moving; });
    FreshArray<uint32_t> order(moving);
    size_t next = 0;
    forEachMovingPixel(pixelBuckets.data(), 0, pixels, [&](size_t i, size_t) { order[next++] = uint32_t(i); });
    // Stable: raster order within a bucket.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return pixelBuckets[a] < pixelBuckets[b]; });
    return order;
}

} // namespace

FreshArray<uint32_t> compositingOrder(const PlanInputs& in, velmora::ThreadPool& pool, float* pixelDepth) {
    const size_t width = size_t(in.width()), rows = size_t(in.height());
    const bool readDepth = in.readsDepth();
    const size_t buckets = readDepth ? size_t(in.buckets()) : 1;
    if (width * rows < buckets) return sortedOrder(in, width * rows, leastMovingSquaredLength(), pixelDepth);
    // A stable counting sort in parallel: each piece of rows counts its sources per bucket, every
    // (bucket, piece) gets its slot range in that order, and each piece then writes its sources
    // into its own ranges. Ties keep raster order whatever the pieces. The counters are pieces x
    // buckets, and the passes over them cost in proportion: beyond one piece a thread, pieces are
    // held to what memory allows and to one per eight pixels a bucket. The counters arrive zeroed
    // from the system, and each piece's first touch is its own count, on its own thread.
    const size_t threads = size_t(pool.threads());
    const size_t worthwhile = std::max(threads, width * rows / (8 * buckets));
    const size_t maxPieces = std::max<size_t>(1, std::min({threads * 4, (size_t(1) << 23) / buckets, worthwhile}));
    const Pieces pieces(rows, maxPieces);
    // Each piece's counters start a cache line past the end of the last one's: at the finest
    // depth buckets they lay 512 KiB apart, a multiple of every cache's set stride, and the passes
    // that read one bucket of every piece met all the pieces' lines in one set of each cache,
    // evicting one another beyond eight pieces (15 threads: the 540p frame's smear 15 % quicker).
    const size_t countersApart = buckets + kCacheLineCounters;
    FreshArray<uint32_t> slots(pieces.count * countersApart);
    const float leastMoving = leastMovingSquaredLength();

    // Each pixel's bucket is worked out once, for the counts, and read back to place it.
    // Neighbouring pixels mostly share a bucket (without depth every source falls in one): the
    // count of a stretch of them stays in a register, where one counter in memory would make each
    // pixel wait on the last one's store.
    FreshArray<uint32_t> pixelBuckets(width * rows);
    pool.run(pieces.count, [&](size_t piece) {
        uint32_t* const counts = slots.data() + piece * countersApart;
        size_t stretchBucket = 0;
        uint32_t stretch = 0;
        const size_t first = pieces.begin(piece) * width, end = pieces.end(piece, rows) * width;
        bucketsOf(in, first, end - first, leastMoving, pixelBuckets.data() + first, pixelDepth);
        forEachMovingPixel(pixelBuckets.data(), first, end, [&](size_t, size_t bucket) {
            if (bucket != stretchBucket) {
                counts[stretchBucket] += stretch;
                stretchBucket = bucket;
                stretch = 0;
            }
            ++stretch;
        });
        counts[stretchBucket] += stretch;
    });

    // Slot starts: bucket-major, pieces in order within a bucket. Bucket ranges in parallel, a
    // short serial scan over their totals between.
    const Pieces ranges(buckets, size_t(pool.threads()) * 4);
    std::vector<uint64_t> rangeTotals(ranges.count + 1, 0);
    pool.run(ranges.count, [&](size_t r) {
        uint64_t total = 0;
        for (size_t b = ranges.begin(r), end = ranges.end(r, buckets); b < end; ++b) {
            for (size_t p = 0; p < pieces.count; ++p) total += slots[p * countersApart + b];
        }
        rangeTotals[r + 1] = total;
    });
    for (size_t r = 1; r <= ranges.count; ++r) rangeTotals[r] += rangeTotals[r - 1];
    FreshArray<uint32_t> order(static_cast<size_t>(rangeTotals[ranges.count]));
    pool.run(ranges.count, [&](size_t r) {
        uint64_t next = rangeTotals[r];
        for (size_t b = ranges.begin(r), end = ranges.end(r, buckets); b < end; ++b) {
            for (size_t p = 0; p < pieces.count; ++p) {
                const uint32_t count = slots[p * countersApart + b];
                slots[p * countersApart + b] = uint32_t(next);
                next += count;
            }
        }
    });

    pool.run(pieces.count, [&](size_t piece) {
        uint32_t* const cursor = slots.data() + piece * countersApart;
        size_t stretchBucket = 0;
        uint32_t next = cursor[0];
        forEachMovingPixel(pixelBuckets.data(), pieces.begin(piece) * width, pieces.end(piece, rows) * width,
                           [&](size_t i, size_t bucket) {
                               if (bucket != stretchBucket) {
                                   cursor[stretchBucket] = next;
                                   stretchBucket = bucket;
                                   next = cursor[bucket];
                               }
                               order[next++] = uint32_t(i);
                           });
    });
    return order;
}

} // namespace ovn_smear

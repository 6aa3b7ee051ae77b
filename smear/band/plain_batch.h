#pragma once
// Where the plain trails of a batch of entries are held between their passes (plain_trail.h): the
// pixels they reach, listed end to end, and the runs of columns those pixels are laid in. In the
// thread's scratch, after the planes and the shapes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "smear/band/plane_layout.h"

namespace ovn_smear {

// Up to a run's width of consecutive columns from `column` on band row `row`, whose weights
// start at `weightAt`; `lanes` of them are the trail's.
struct PlainRun {
    int32_t row, column, weightAt, lanes;
};

struct PlainBatch {
    static constexpr int32_t kPixels = 2048, kRuns = 1024;
    // The weights pass reads and writes whole vectors to a run's width past the last pixel (two of
    // the widest at most), and a run writes its widest run from there.
    static constexpr int32_t kSpare = 2 * kWidestVector;
    static constexpr int32_t kLanes = kPixels + kSpare;
    // Per pixel: how far across and (unsigned) along its source's axis it lies, and the axis's
    // half length, as the rule rounds them; then its weight.
    alignas(64) float across[kLanes];
    alignas(64) float along[kLanes];
    alignas(64) float half[kLanes];
    alignas(64) float weight[kLanes];
    PlainRun runs[kRuns];
    int32_t pixels = 0, count = 0;
    // How often the depth test hid a run wholly of late: where it rarely does, the test costs
    // more than the runs it leaves out, and is skipped for a while.
    int32_t cullTests = 0, cullsHidden = 0, cullsSkipped = 0;

    // Whether to test the next run, whose test then goes to `hidden`.
    bool testsDepth() {
        if (cullsSkipped > 0) {
            --cullsSkipped;
            return false;
        }
        return true;
    }
    void tested(bool hidden) {
        ++cullTests;
        cullsHidden += int32_t(hidden);
        if (cullTests == kCullProbe) {
            if (cullsHidden * 16 < kCullProbe) cullsSkipped = kCullPause;
            cullTests = cullsHidden = 0;
        }
    }
    static constexpr int32_t kCullProbe = 256, kCullPause = 4096;

    // Empty again, once its trails are laid.
    void clear() {
        pixels = 0;
        count = 0;
    }

    // Room for `pixels` more pixels in `runs` more runs.
    bool holds(int64_t morePixels, int64_t moreRuns) const {
        return pixels + morePixels <= kPixels && count + moreRuns <= kRuns;
    }

    static constexpr size_t scratchFloats() { return (sizeof(PlainBatch) + alignof(PlainBatch)) / sizeof(float) + 1; }

    // The batch, empty, in `scratch` of scratchFloats() floats. Its arrays hold whatever the
    // scratch held: every lane is written before it is read.
    static PlainBatch& in(float* scratch) {
        void* at = scratch;
        size_t space = scratchFloats() * sizeof(float);
        std::align(alignof(PlainBatch), sizeof(PlainBatch), at, space);
        return *new (at) PlainBatch;
    }

    // Zeros in the pixels' lanes from the last pixel up to `end`, which vectors read past it.
    void clearPast(int32_t end) {
        for (float* lanes : {across, along, half}) std::fill(lanes + pixels, lanes + end, 0.0f);
    }
};

} // namespace ovn_smear

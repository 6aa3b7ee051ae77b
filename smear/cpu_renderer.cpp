#include "smear/cpu_renderer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "core/fresh_array.h"
#include "core/row_parallel_executor.h"
#include "smear/cpu_plan.h"
#include "smear/smear_band.h"

namespace ovn_smear {
namespace {

constexpr int32_t kStripRows = 128;

bool abortRequested(const velmora::AbortQuery& abortQuery) { return abortQuery && abortQuery(); }

// Hands out the cells (slices of bands, band-major) of one window to the pool's threads. Cells
// open only from the calling thread, right after it has asked the host whether to stop: each
// poll opens the cells up to a strip past the next, so no more than a strip's work starts
// between two polls. A caller that composites too comes back between its own cells, and the
// others find open cells as long as a strip keeps them busy meanwhile; with more of them than
// a strip has cells, the caller coordinates instead, asking again as each cell starts, so that
// every thread keeps finding one.
class BandGate {
public:
    BandGate(int32_t next, int32_t opened, int32_t end, int32_t frameCells, int32_t stripCells, bool coordinates)
        : next_(next), opened_(opened), end_(end), frameCells_(frameCells), stripCells_(stripCells),
          coordinates_(coordinates) {}

    // The next cell for a pool thread; -1 when there is none left or the window stopped.
    int32_t take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || next_ >= end_ || next_ < opened_; });
        if (stopped_ || next_ >= end_) return -1;
        if (coordinates_) taken_.notify_one();
        return next_++;
    }

    // For a coordinating caller: opens cells as they start until every cell of the window has
    // started, or until the host asks to stop (then `aborted`).
    void coordinate(const velmora::AbortQuery& abortQuery, bool& aborted) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopped_ && next_ < end_) {
            if (opened_ < frameCells_ && opened_ < next_ + stripCells_ && !askThenOpen(lock, abortQuery, aborted)) {
                return;
            }
            const int32_t started = next_;
            taken_.wait(lock, [&] { return stopped_ || next_ >= end_ || next_ != started; });
        }
    }

    // The next cell for the calling thread, which opens cells as it goes; -1 when there is none
    // left or the host asked to stop (then `aborted`).
    int32_t takeOnCaller(const velmora::AbortQuery& abortQuery, bool& aborted) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_ || next_ >= end_) return -1;
        if (opened_ < frameCells_ && (!askThenOpen(lock, abortQuery, aborted) || next_ >= end_)) return -1;
        return next_++;
    }

    // Strips opened so far, in cells: the next window carries on from here.
    int32_t opened() const { return opened_; }

    // Wakes the pool's threads for good: once the caller has taken its last cell, or as soon as a
    // cell failed, so that the others stop taking cells.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
        taken_.notify_all();
    }

private:
    // Asks the host, `lock` released meanwhile, then opens the cells up to a strip past the next
    // unless every cell of the window has started; false, the window stopped, when the host asks
    // to stop.
    bool askThenOpen(std::unique_lock<std::mutex>& lock, const velmora::AbortQuery& abortQuery, bool& aborted) {
        lock.unlock();
        const bool stop = abortRequested(abortQuery);
        lock.lock();
        if (stop) {
            stopped_ = true;
            aborted = true;
            changed_.notify_all();
            return false;
        }
        if (next_ < end_) {
            opened_ = std::max(opened_, next_ + stripCells_);
            changed_.notify_all();
        }
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_, taken_;
    int32_t next_, opened_, end_, frameCells_, stripCells_;
    const bool coordinates_;
    bool stopped_ = false;
};

} // namespace

CpuRenderResult renderSmearOnCpu(const velmora::RenderSettings& settings, const Float4* sourceCopy,
                                 const float* vectorX, const float* vectorY, const float* adjustedDepth,
                                 int32_t width, int32_t height, Float4* outputBuffer, int32_t outputWidth,
                                 int32_t outputHeight, const velmora::AbortQuery& abortQuery) {
    return renderSmearOnCpu(settings, sourceCopy, vectorX, vectorY, adjustedDepth, width, height, outputBuffer,
                            outputWidth, outputHeight, abortQuery, CpuEngineLimits{});
}

CpuRenderResult renderSmearOnCpu(const velmora::RenderSettings& settings, const Float4* sourceCopy,
                                 const float* vectorX, const float* vectorY, const float* adjustedDepth,
                                 int32_t width, int32_t height, Float4* outputBuffer, int32_t outputWidth,
                                 int32_t outputHeight, const velmora::AbortQuery& abortQuery,
                                 const CpuEngineLimits& limits) {
    // Plane indices are 32-bit in the plans and on the device: 2^31 pixels or more is not a frame.
    if (sourceCopy == nullptr || width <= 0 || height <= 0 || outputBuffer == nullptr ||
        outputWidth != width || outputHeight != height || int64_t(width) * height >= (int64_t(1) << 31)) {
        return kCpuInvalidInput;
    }
    velmora::ThreadPool& pool = limits.pool != nullptr ? *limits.pool : velmora::ThreadPool::shared();
    const uint64_t budget = limits.bandEntryBudget != 0 ? limits.bandEntryBudget : kBandEntryBudget;
    const size_t pixels = size_t(width) * size_t(height);

    // The caller's planes are read in place: they stay unchanged for the call.
    const PlanInputs in = cpuPlanInputs(settings, vectorX, vectorY, adjustedDepth, width, height);

    if (abortRequested(abortQuery)) return kCpuAborted;

    try {
        const bool shared = pool.threads() > 1 && !velmora::ThreadPool::insideTask();
        const size_t threads = shared ? size_t(pool.threads()) : 1;
        const int32_t bandRows = limits.bandRows > 0 ? limits.bandRows : bandRowsFor(width, height, unsigned(threads));
        const CpuSmearPlan plan = buildCpuSmearPlan(in, pool, bandRows);
        // Unless the caller keeps the output only once rendered, the frame goes to an array of
        // its own, and to the output buffer once nothing can stop the render.
        FreshArray<Float4> ownFrame(limits.outputKeptOnlyIfRendered ? 0 : pixels);
        Float4* const result = limits.outputKeptOnlyIfRendered ? outputBuffer : ownFrame.data();
        BandFrame frame;
        frame.inputs = in;
        frame.colours = sourceCopy;
        frame.settings = settings.composite;
        frame.settings.depthEnabled = in.depthEnabled;
        frame.probe = limits.bandProbe;
        frame.bandRows = bandRows;

        const int32_t slices = limits.bandSlices > 0 ? std::min(limits.bandSlices, width)
                                                     : bandSlicesFor(plan.bands, width, unsigned(threads));
        // No more threads than cells: on a small frame the scratch areas and wake-ups of threads
        // that find nothing to take cost more than the compositing.
        const size_t helpers = std::min(threads, size_t(plan.bands) * size_t(slices)) - 1;
        // Coordinating costs the caller's own compositing: it pays where helpers would otherwise
        // wait for the caller to come back, more of them than a strip's cells.
        const int32_t stripCells = kStripRows / bandRows * slices;
        const bool coordinates = helpers > size_t(stripCells);
        // One scratch area per thread that may composite; a thread takes one for a whole window.
        const size_t scratchFloats = bandScratchFloats(width, bandRows);
        const size_t callerAreas = coordinates ? 0 : 1;
        FreshArray<float> scratch(scratchFloats * (helpers + callerAreas));

        BandLists lists;
        int32_t opened = 0;
        for (int32_t firstBand = 0; firstBand < plan.bands;) {
            const int32_t endBand = bandWindowEnd(plan, firstBand, budget);
            fillBandLists(plan, firstBand, endBand, lists, pool);
            BandGate gate(firstBand * slices, opened, endBand * slices, plan.bands * slices, stripCells, coordinates);
            const auto render = [&](int32_t cell, float* area) {
                const int32_t band = cell / slices, slice = cell % slices;
                const size_t b = size_t(band - lists.firstBand);
                smearBand(frame, band, sliceColumns(width, slice, slices), lists.sources.data() + lists.offsets[b],
                          size_t(lists.offsets[b + 1] - lists.offsets[b]), area, result);
            };
            // A cell that throws stops the window's gate, so nobody waits on cells that will never
            // open; the batch's join then hands the exception on.
            const auto renderOrStop = [&](int32_t cell, float* area) {
                try {
                    render(cell, area);
                } catch (...) {
                    gate.finish();
                    throw;
                }
            };
            std::atomic<size_t> nextArea{callerAreas};
            velmora::ThreadPool::Batch batch = pool.start(helpers, [&](size_t) {
                float* const area = scratch.data() + nextArea.fetch_add(1) * scratchFloats;
                for (int32_t cell = gate.take(); cell >= 0; cell = gate.take()) renderOrStop(cell, area);
            });
            bool aborted = false;
            try {
                if (coordinates) {
                    gate.coordinate(abortQuery, aborted);
                } else {
                    for (int32_t cell = gate.takeOnCaller(abortQuery, aborted); cell >= 0;
                         cell = gate.takeOnCaller(abortQuery, aborted)) {
                        render(cell, scratch.data());
                    }
                }
            } catch (...) {
                gate.finish(); // the batch's destructor joins the others
                throw;
            }
            gate.finish();
            batch.join();
            if (aborted) return kCpuAborted;
            opened = gate.opened();
            firstBand = endBand;
        }

        if (result != outputBuffer) {
            velmora::RowParallelExecutor(pool).runRows(height, [&](int32_t first, int32_t end) {
                std::copy(result + size_t(first) * size_t(width), result + size_t(end) * size_t(width),
                          outputBuffer + size_t(first) * size_t(width));
            });
        }
    } catch (const std::bad_alloc&) {
        return kCpuOutOfMemory;
    } catch (...) {
        return kCpuFailed;
    }
    return kCpuRendered;
}

} // namespace ovn_smear

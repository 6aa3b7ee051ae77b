#pragma once
#include <cstdint>

#include "core/float4.h"
#include "smear/smear_band.h"
#include "core/render_settings.h"
#include "core/thread_pool.h"

namespace ovn_smear {

using velmora::Float4;

enum CpuRenderResult : int32_t {
    kCpuRendered = 0,
    kCpuAborted = 1,
    kCpuInvalidInput = 2,
    kCpuOutOfMemory = 3,
    kCpuFailed = 4, // anything else thrown inside; the output buffer is not kept
};

// Renders the final smear of one frame. Null planes are absent; the planes are only read, and
// only during the call. The output buffer is written only when the result is kCpuRendered. The
// abort query is asked on the calling thread, before planning and then as compositing goes, so
// that no more than a strip of 128 rows' work starts between two polls.
CpuRenderResult renderSmearOnCpu(const velmora::RenderSettings& settings, const Float4* sourceCopy,
                                 const float* vectorX, const float* vectorY, const float* adjustedDepth,
                                 int32_t width, int32_t height, Float4* outputBuffer, int32_t outputWidth,
                                 int32_t outputHeight, const velmora::AbortQuery& abortQuery);

// What renderSmearOnCpu takes from its surroundings, so tests and benchmarks can choose.
struct CpuEngineLimits {
    velmora::ThreadPool* pool = nullptr; // null: the process's pool
    uint64_t bandEntryBudget = 0;        // entries of band lists held at once; 0: the engine's own
    int32_t bandSlices = 0;              // slices side by side per band; 0: enough for the pool
    // The caller keeps the output buffer only when the result is kCpuRendered: the engine then
    // writes the frame straight into it, not into a frame of its own copied over at the end. The
    // buffer must not overlap the planes read.
    bool outputKeptOnlyIfRendered = false;
    BandProbe* bandProbe = nullptr; // tests: paths switched off and counted (smear_band.h)
    int32_t bandRows = 0;           // 16, 32 or 64 rows a band; 0: bandRowsFor the pool's threads
};

CpuRenderResult renderSmearOnCpu(const velmora::RenderSettings& settings, const Float4* sourceCopy,
                                 const float* vectorX, const float* vectorY, const float* adjustedDepth,
                                 int32_t width, int32_t height, Float4* outputBuffer, int32_t outputWidth,
                                 int32_t outputHeight, const velmora::AbortQuery& abortQuery,
                                 const CpuEngineLimits& limits);

} // namespace ovn_smear

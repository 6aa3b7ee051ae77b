#pragma once
// One frame through the pipeline, on plain data: the fetched images as views, the settings as the
// engines read them. Knows nothing of the host; the plug-in's render action feeds it and reports
// what it returns.
#include <string>

#include "core/render_settings.h"
#include "render/image_view.h"

namespace velmora {

// The choice indices of "Output Mode" and "GPU Acceleration".
enum class OutputMode : int32_t { FinalRender = 0, RawVectors = 1, AdjustedDepth = 2 };
enum class GpuMode : int32_t { On = 0, IfSupported = 1, Off = 2 };

struct FrameRequest {
    RenderSettings settings;
    OutputMode outputMode = OutputMode::FinalRender;
    GpuMode gpuMode = GpuMode::IfSupported;
    ImageView source;
    // Null when the clip is not connected or the output mode does not read it.
    const ImageView* vectors = nullptr;
    const ImageView* depth = nullptr;
    ImageView output;                   // its window is the render window
    AbortQuery abortQuery;
};

enum class FrameOutcome {
    Rendered,    // Output holds the frame inside the render window
    Aborted,     // the host asked to stop; Output untouched
    Failed,      // error holds the reason; Output untouched
    OutOfMemory, // Output untouched
};

struct FrameResult {
    FrameOutcome outcome = FrameOutcome::Rendered;
    std::string rendererStatus; // which renderer produced the frame, or why none did; may be empty
    std::string error;          // why the frame failed, for the user; empty when it did not
    // Something the user should fix, whether or not the frame rendered (long trails may be why it
    // failed); told on its own, never inside the error.
    std::string warning;
    std::string depthWarning; // the depth pass does not fit the black and white points; told apart
};

// Throws std::runtime_error for a grid or image it cannot read. Running out of memory is the
// outcome OutOfMemory, with the reason in error.
FrameResult renderFrame(const FrameRequest& request);

} // namespace velmora

/*
 * Takes one frame from the fetched images to the Output. The source is resampled onto a grid the
 * size of the Output; a debug mode or missing vectors then ends in a CPU view, and otherwise the
 * passes are resampled and rendered by the GPU or the CPU engine into a separate buffer. That
 * buffer is copied to the Output only after an engine reports success, so an abort or failure
 * there leaves the Output as it was. Outcome, status and warnings gather in one FrameResult.
 */
#include "render/render_frame.h"

#include <new>

#include "gpu/render_on_gpu.h"
#include "render/debug_views.h"
#include "render/decoding.h"
#include "render/frame_diagnostics.h"
#include "smear/cpu_renderer.h"

namespace velmora {

namespace {

// The runtime's own reasons often end without a full stop; the texts around them are sentences.
std::string asSentence(std::string reason) {
    // The empty test comes first because back() on an empty string is undefined.
    if (!reason.empty() && reason.back() != '.' && reason.back() != '!' && reason.back() != '?') reason += '.';
    return reason;
}

// Fills result as it goes, so a warning found before memory ran out is kept.
void renderFrameInto(const FrameRequest& request, FrameResult& result) {
    const RenderSettings& settings = request.settings;
    const ImageView& output = request.output;
    const int32_t width = output.width;
    const int32_t height = output.height;
    // Must come before any plane is allocated: 65536 x 32768 is exactly 2^31 pixels and throws
    // here. Past this line neither side is negative, so the size_t product below is sound.
    checkWorkingGrid(width, height);
    DecodedInputs inputs;
    resampleToGrid(request.source, width, height, output.x1, output.y1, inputs.sourceCopy);

    if (request.outputMode == OutputMode::RawVectors) {
        renderRawVectorView(request.vectors, width, height, output);
        result.rendererStatus = "CPU - Raw Vectors debug view";
        return;
    }
    if (request.outputMode == OutputMode::AdjustedDepth) {
        renderAdjustedDepthView(request.depth, settings.depth, width, height, output);
        result.rendererStatus = "CPU - Adjusted Depth debug view";
        return;
    }
    // Tested after the debug modes, since the raw vector view accepts a null image and the depth
    // view takes no vectors.
    if (request.vectors == nullptr) {
        renderMissingVectorsOverlay(inputs.sourceCopy, settings.depthConnected, width, height, output);
        result.rendererStatus = "CPU - missing motion-vector input overlay";
        return;
    }

    const size_t pixelCount = size_t(width) * size_t(height);
    resampleToGrid(*request.vectors, width, height, output.x1, output.y1, inputs.vectorCopy);
    result.warning = implausibleTrailWarning(longestTrail(inputs.vectorCopy.data(), width, height, settings), width,
                                             height);
    if (request.depth != nullptr) {
        // Decoded before the engine is chosen, so a CPU fallback finds it ready.
        resampleToGrid(*request.depth, width, height, output.x1, output.y1, inputs.depthCopy);
        inputs.adjustedDepth.resize(pixelCount);
        // The whole plane is decoded, but only pixels in the render window count towards the
        // warning.
        const DepthFit fit = decodeDepth(inputs.depthCopy.data(), width, height, settings.depth,
                                         inputs.adjustedDepth.data(), renderWindowOnGrid(output));
        result.depthWarning = depthRangeWarning(fit, settings.depth);
    }
    FreshArray<Float4> outputBuffer(pixelCount);

    if (request.gpuMode == GpuMode::Off) {
        result.rendererStatus = "CPU - GPU Acceleration OFF";
    } else {
        std::string message;
        // message comes back as the status line after a successful render and as the reason
        // otherwise.
        const GpuRenderResult gpu = renderOnGpu(settings, width, height, inputs.sourceCopy, inputs.vectorCopy,
                                                inputs.depthCopy, outputBuffer, request.abortQuery, message);
        if (gpu == Rendered) {
            // Nothing that can fail comes after the Output is written.
            result.rendererStatus.swap(message);
            writeToOutput(outputBuffer.data(), output, width, height);
            return;
        }
        // Tested before the GPU mode, so a stopped render never moves on to the CPU.
        if (gpu == Aborted) {
            result.outcome = FrameOutcome::Aborted;
            return;
        }
        if (request.gpuMode == GpuMode::On) {
            result.outcome = FrameOutcome::Failed;
            result.rendererStatus = "GPU ON could not render: " + asSentence(message) +
                                    " Select ON if supported or OFF (CPU) to allow CPU rendering.";
            result.error = result.rendererStatus;
            return;
        }
        result.rendererStatus = "CPU fallback - " + message;
    }

    inputs.vectorX.resize(pixelCount);
    inputs.vectorY.resize(pixelCount);
    decodeVectors(inputs.vectorCopy.data(), width, height, settings.vectors, inputs.vectorX.data(),
                  inputs.vectorY.data());
    // Only the GPU reads the resampled passes once they are decoded; at 4K they are half a GiB.
    FreshArray<Float4>().swap(inputs.vectorCopy);
    // Swapping with a temporary gives the storage back at the end of the statement, before the CPU
    // engine starts.
    FreshArray<Float4>().swap(inputs.depthCopy);
    // Output sees the buffer only once the engine has rendered it.
    ovn_smear::CpuEngineLimits engine;
    engine.outputKeptOnlyIfRendered = true;
    // Without a depth image the plane was never sized, and the engine is given null instead.
    const ovn_smear::CpuRenderResult cpu = ovn_smear::renderSmearOnCpu(
        settings, inputs.sourceCopy.data(), inputs.vectorX.data(), inputs.vectorY.data(),
        inputs.adjustedDepth.empty() ? nullptr : inputs.adjustedDepth.data(), width, height, outputBuffer.data(),
        width, height, request.abortQuery, engine);
    // outcome starts as Rendered, so the first case only has to copy. rendererStatus keeps the
    // reason the CPU was chosen, even when the CPU then fails.
    switch (cpu) {
    case ovn_smear::kCpuRendered: writeToOutput(outputBuffer.data(), output, width, height); break;
    case ovn_smear::kCpuAborted: result.outcome = FrameOutcome::Aborted; break;
    case ovn_smear::kCpuOutOfMemory:
        result.outcome = FrameOutcome::OutOfMemory;
        result.error = outOfMemoryText(width, height);
        break;
    default:
        result.outcome = FrameOutcome::Failed;
        result.error = "The CPU smear renderer failed unexpectedly. Render the frame again; if it fails "
                       "again, render with GPU Acceleration set to ON if supported.";
        break;
    }
    return;
}

} // namespace

FrameResult renderFrame(const FrameRequest& request) {
    FrameResult result;
    try {
        renderFrameInto(request, result);
    } catch (const std::bad_alloc&) {
        // The planes belonged to renderFrameInto and are already freed here, which leaves room to
        // build the text. Other exceptions, such as the one from checkWorkingGrid, pass on to the
        // caller.
        result.outcome = FrameOutcome::OutOfMemory;
        result.error = outOfMemoryText(request.output.width, request.output.height);
    }
    return result;
}

} // namespace velmora

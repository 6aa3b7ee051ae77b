#include "render/render_frame.h"

#include <vector>

#include "gpu/render_on_gpu.h"
#include "render/debug_views.h"
#include "render/decoding.h"
#include "smear/cpu_renderer.h"

namespace velmora {

FrameResult renderFrame(const FrameRequest& request) {
    const RenderSettings& settings = request.settings;
    const ImageView& output = request.output;
    const int32_t width = output.width;
    const int32_t height = output.height;
    checkWorkingGrid(width, height);
    DecodedInputs inputs;
    resampleToGrid(request.source, width, height, output.x1, output.y1, inputs.sourceCopy);

    FrameResult result;
    if (request.outputMode == OutputMode::RawVectors) {
        renderRawVectorView(request.vectors, width, height, output);
        result.rendererStatus = "CPU - Raw Vectors debug view";
        return result;
    }
    if (request.outputMode == OutputMode::AdjustedDepth) {
        renderAdjustedDepthView(request.depth, settings.depth, width, height, output);
        result.rendererStatus = "CPU - Adjusted Depth debug view";
        return result;
    }
    if (request.vectors == nullptr) {
        renderMissingVectorsOverlay(inputs.sourceCopy, settings.depthConnected, width, height, output);
        result.rendererStatus = "CPU - missing motion-vector input overlay";
        return result;
    }

    const size_t pixelCount = size_t(width) * size_t(height);
    resampleToGrid(*request.vectors, width, height, output.x1, output.y1, inputs.vectorCopy);
    if (request.depth != nullptr) {
        // Decoded before the engine is chosen, so a CPU fallback finds it ready.
        resampleToGrid(*request.depth, width, height, output.x1, output.y1, inputs.depthCopy);
        inputs.adjustedDepth.assign(pixelCount, 0.0f);
        decodeDepth(inputs.depthCopy.data(), width, height, settings.depth, inputs.adjustedDepth.data());
    }
    std::vector<Float4> outputBuffer(pixelCount, Float4{0.0f, 0.0f, 0.0f, 0.0f});

    if (request.gpuMode == GpuMode::Off) {
        result.rendererStatus = "CPU - GPU Acceleration OFF";
    } else {
        std::string message;
        const GpuRenderResult gpu = renderOnGpu(settings, width, height, inputs.sourceCopy, inputs.vectorCopy,
                                                inputs.depthCopy, outputBuffer, request.abortQuery, message);
        if (gpu == Rendered) {
            writeToOutput(outputBuffer.data(), output, width, height);
            result.rendererStatus = message;
            return result;
        }
        if (gpu == Aborted) {
            result.outcome = FrameOutcome::Aborted;
            return result;
        }
        if (request.gpuMode == GpuMode::On) {
            result.outcome = FrameOutcome::Failed;
            result.rendererStatus = "GPU ON could not render: " + message +
                                    " Select ON if supported or OFF (CPU) to allow CPU rendering.";
            result.error = result.rendererStatus;
            return result;
        }
        result.rendererStatus = "CPU fallback - " + message;
    }

    inputs.vectorX.assign(pixelCount, 0.0f);
    inputs.vectorY.assign(pixelCount, 0.0f);
    decodeVectors(inputs.vectorCopy.data(), width, height, settings.vectors, inputs.vectorX.data(),
                  inputs.vectorY.data());
    // Only the GPU reads the resampled passes once they are decoded; at 4K they are half a GiB.
    std::vector<Float4>().swap(inputs.vectorCopy);
    std::vector<Float4>().swap(inputs.depthCopy);
    const ovn_smear::CpuRenderResult cpu = ovn_smear::renderSmearOnCpu(
        settings, inputs.sourceCopy.data(), inputs.vectorX.data(), inputs.vectorY.data(),
        inputs.adjustedDepth.empty() ? nullptr : inputs.adjustedDepth.data(), width, height, outputBuffer.data(),
        width, height, request.abortQuery);
    switch (cpu) {
    case ovn_smear::kCpuRendered: writeToOutput(outputBuffer.data(), output, width, height); break;
    case ovn_smear::kCpuAborted: result.outcome = FrameOutcome::Aborted; break;
    case ovn_smear::kCpuOutOfMemory: result.outcome = FrameOutcome::OutOfMemory; break;
    default: result.outcome = FrameOutcome::Failed; break;
    }
    return result;
}

} // namespace velmora

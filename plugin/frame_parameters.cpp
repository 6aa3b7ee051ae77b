/*
 * Converts the host's parameter values at one time into the settings a frame is rendered with.
 * readFrameParameters asks engineValue for each name; that finds the table row through paramSpec,
 * reads a double or an int from the host and applies the row's conversion. Results travel as
 * double, which holds every float and 32-bit int exactly, so the casts back to the field types
 * lose nothing.
 */
#include "plugin/frame_parameters.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "plugin/parameter_access.h"

namespace velmora {

namespace {

// Engines take choices as index + 1. A host may hand over any int; the largest must not wrap
// (any value past the options behaves like one that is out of range anyway).
int choiceCode(int index) { return index < std::numeric_limits<int>::max() ? index + 1 : index; }

float narrowed(double value) { return static_cast<float>(value); }

} // namespace

// Compares text, not addresses, so any string with the same characters finds the row. The returned
// reference points into the constant table and stays valid.
const ParamSpec& paramSpec(const char* name) {
    for (const ParamSpec& spec : kParams) {
        if (std::strcmp(spec.name, name) == 0) return spec;
    }
    throw std::logic_error(std::string("Velmora: no parameter named ") + name);
}

double engineValue(OfxParamSetHandle paramSet, const char* name, double time) {
    const ParamSpec& spec = paramSpec(name);
    if (spec.kind == ParamKind::Double) {
        const double value = readDoubleAtTime(paramSet, name, time);
        // The percentage is scaled in double and rounded to float once, at the end.
        return spec.toEngine == ToEngine::Percent ? narrowed(value * 0.01) : narrowed(value);
    }
    // Choices and booleans arrive as ints too, so one read serves all remaining kinds.
    const int value = readIntAtTime(paramSet, name, time);
    switch (spec.toEngine) {
    case ToEngine::ChoiceCode: return choiceCode(value);
    // The clamp keeps the index inside the array whatever the host returns: -1 gives 256 and 9
    // gives 262144.
    case ToEngine::BucketCount: return kBucketCounts[std::clamp(value, 0, int(std::size(kBucketCounts)) - 1)];
    case ToEngine::Flag: return value != 0 ? 1 : 0;
    case ToEngine::GpuMode: return std::clamp(value, 0, 2);
    // Index passes through unchanged, and so would a row marked None.
    default: return value;
    }
}

FrameParameters readFrameParameters(OfxParamSetHandle paramSet, double time) {
    const auto value = [&](const char* name) { return engineValue(paramSet, name, time); };
    FrameParameters p;
    RenderSettings& s = p.settings;
    s.vectors.maxDisplacement = float(value(kMaxDisplacement));
    s.vectors.channelMapping = int32_t(value(kChannelMapping));
    s.blurMultiplier = float(value(kBlurMultiplier));
    s.depth.depthChannel = int32_t(value(kDepthChannel));
    s.depth.depthBlack = float(value(kDepthBlack));
    s.depth.depthWhite = float(value(kDepthWhite));
    s.depth.invertDepth = value(kInvertDepth) != 0;
    s.composite.smearStrength = float(value(kSmearStrength));
    s.composite.smearCurve = int32_t(value(kSmearCurve));
    s.composite.depthTolerance = float(value(kDepthTolerance));
    s.depthBuckets = int32_t(value(kDepthBuckets));
    p.outputMode = static_cast<OutputMode>(value(kSmearOutputMode));
    // engineValue has already clamped this to 0 to 2, so the cast yields one of the three modes.
    p.gpuMode = static_cast<GpuMode>(value(kGpuMode));
    return p;
}

} // namespace velmora

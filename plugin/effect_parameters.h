#pragma once

// The effect's clips and parameters as data, in declaration order: describe-in-context walks
// these tables, so the order a host sees is the order written here.

namespace velmora {

struct ClipSpec {
    const char* name;
    const char* label;
    bool optional;
    bool isOutput;
};

inline constexpr ClipSpec kClips[] = {
    {"Source", "Source", false, false},
    {"MotionVectors", "Motion Vectors", true, false},
    {"DepthMap", "Depth Map", true, false},
    {"Output", "Output", false, true},
};

inline constexpr int kMaxOptions = 6;

enum class ParamKind { Double, Integer, Choice, Boolean, Group };

struct ParamSpec {
    const char* name;
    ParamKind kind;
    const char* label;
    const char* hint;
    double defaultValue; // choice: option index; boolean: 0
    double min, max, displayMin, displayMax;
    const char* group; // null: top level
    bool hidden;
    const char* options[kMaxOptions]; // choice labels; unused entries stay null
};

inline constexpr ParamSpec kParams[] = {
    {"maxDisplacement", ParamKind::Double, "Vector Max Displacement",
     "Maximum pixel displacement encoded by the motion-vector pass.", 64.0, 0, 1000.0, 0, 500.0, nullptr, false, {}},
    {"blurMultiplier", ParamKind::Double, "Blur Multiplier",
     "Scales the effective blur length (0 = no blur, 1 = full).", 0.5, 0, 10.0, 0, 5.0, nullptr, false, {}},
    {"channelMapping", ParamKind::Choice, "Vector Channel Mapping",
     "How motion vectors are encoded in the R/G channels of the MV layer.", 0, 0, 0, 0, 0, nullptr, false,
     {"Red/Green (Normalized)", "Raw Vectors (Float)"}},
    {"outputMode", ParamKind::Choice, "Output Mode", "Final render or one of several debug visualisations.", 0, 0,
     0, 0, 0, nullptr, true, {"Final Render", "Adjusted Depth", "Raw Vectors"}},
    {"dilationQuality", ParamKind::Choice, "Dilation Quality",
     "Tile size for the directional dilation pass (Off = no dilation).", 2, 0, 0, 0, 0, nullptr, true,
     {"Off", "Low (32x32)", "Medium (16x16)", "Extreme (8x8)"}},
    {"dilationStrength", ParamKind::Double, "Dilation Strength",
     "Blend between no dilation (0) and full dilation (1).", 1.0, 0, 1.0, 0, 1.0, nullptr, true, {}},
    {"minBlurSamples", ParamKind::Integer, "Minimum Blur Samples", "Lower bound on the per-pixel sample count.", 4,
     2, 64, 2, 32, nullptr, true, {}},
    {"edgeMode", ParamKind::Choice, "Edge Mode", "How frame borders are sampled.", 0, 0, 0, 0, 0, nullptr, true,
     {"Repeat (clamp)", "Fade to transparent"}},
    {"depthGroup", ParamKind::Group, "Depth Channel Settings", nullptr, 0, 0, 0, 0, 0, nullptr, false, {}},
    {"depthBlack", ParamKind::Double, "Depth Black Point", "Depth value that maps to zero (far).", 0.0, 0, 1.0, 0,
     1.0, "depthGroup", false, {}},
    {"depthWhite", ParamKind::Double, "Depth White Point", "Depth value that maps to one (near).", 1.0, 0, 1.0, 0,
     1.0, "depthGroup", false, {}},
    {"invertDepth", ParamKind::Boolean, "Invert Depth", "Swap near/far depth interpretation.", 0, 0, 0, 0, 0,
     "depthGroup", false, {}},
    {"numSlices", ParamKind::Integer, "Depth Slices", "Number of depth bins used by the slice-aware blur.", 8, 1, 64,
     1, 64, "depthGroup", true, {}},
    {"sliceRangeMin", ParamKind::Double, "Slice Range Min", "Normalised depth at which the first slice begins.", 0.0,
     0, 1.0, 0, 1.0, "depthGroup", true, {}},
    {"sliceRangeMax", ParamKind::Double, "Slice Range Max", "Normalised depth at which the last slice ends.", 1.0, 0,
     1.0, 0, 1.0, "depthGroup", true, {}},
    {"fallbackBase", ParamKind::Boolean, "Fallback Base Layer",
     "When set, render the source colour into pixels that no slice claims after the scatter pass.", 0, 0, 0, 0, 0,
     "depthGroup", true, {}},
    {"depthChannel", ParamKind::Choice, "Depth Channel", "Channel containing depth.", 4, 0, 0, 0, 0, "depthGroup",
     false, {"Red", "Green", "Blue", "Alpha", "Luminance (Rec709)"}},
    {"smearStrength", ParamKind::Double, "Smear Strength (%)", "Trail opacity, independent of length.", 35.0, 0,
     100.0, 0, 100.0, nullptr, false, {}},
    {"smearCurve", ParamKind::Choice, "Falloff Curve", "Trail opacity falloff.", 3, 0, 0, 0, 0, nullptr, false,
     {"Linear", "Quadratic", "Cubic", "Exponential"}},
    {"depthTolerance", ParamKind::Double, "Depth Perception (Tolerance %)", "Continuous depth tolerance.", 0.5, 0,
     100.0, 0, 10.0, nullptr, false, {}},
    {"depthBuckets", ParamKind::Choice, "Depth Ordering Precision", "Source depth ordering precision.", 4, 0, 0, 0,
     0, nullptr, false, {"256", "1,024", "4,096", "65,536", "131,072", "262,144"}},
    {"gpuMode", ParamKind::Choice, "GPU Acceleration",
     "ON requires NVIDIA CUDA; ON if supported falls back to CPU; OFF always uses CPU. Debug views use CPU.", 1, 0,
     0, 0, 0, nullptr, false, {"ON", "ON if supported", "OFF (CPU)"}},
    {"smearOutputMode", ParamKind::Choice, "Output Mode",
     "Final render or unmodified vector/adjusted continuous depth inspection.", 0, 0, 0, 0, 0, nullptr, false,
     {"Final Render", "Raw Vectors", "Adjusted Depth"}},
};

// Children of the page "controls", in layout order.
inline constexpr const char* kPageChildren[] = {
    "maxDisplacement", "blurMultiplier", "channelMapping", "gpuMode",         "depthChannel",
    "depthBlack",      "depthWhite",     "invertDepth",    "smearStrength",   "smearCurve",
    "depthTolerance",  "depthBuckets",   "smearOutputMode",
};

} // namespace velmora

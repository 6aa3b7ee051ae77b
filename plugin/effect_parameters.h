/*
 * Holds the effect's interface as constant tables: clips, parameters, the bucket counts behind one
 * choice, and the page layout. A parameter row serves twice: the description code declares it to
 * the host from its kind, texts and ranges, and the frame reader later finds the same row by name
 * and converts the host's value as its toEngine says. A new visible parameter therefore needs a
 * name constant, a row, an entry among the page children and a line in readFrameParameters.
 */
#pragma once

// The effect's clips and parameters as data, in declaration order: describe-in-context walks
// these tables, so the order a host sees is the order written here.

namespace velmora {

// The optional flag is passed to the host only for inputs; on a row with isOutput set it has no
// effect.
struct ClipSpec {
    const char* name;
    const char* label;
    bool optional;
    bool isOutput;
};

// Source is the one input the host must have connected. Motion vectors and depth may be absent, so
// rendering has to cope without them.
inline constexpr ClipSpec kClips[] = {
    {"Source", "Source", false, false},
    {"MotionVectors", "Motion Vectors", true, false},
    {"DepthMap", "Depth Map", true, false},
    {"Output", "Output", false, true},
};

// Equals the longest label list, the six entries of Depth Ordering Precision. A row with more
// labels does not compile until this is raised.
inline constexpr int kMaxOptions = 6;

// Parameter names: the table, the readers and instance-changed use these, never the strings.
inline constexpr char kMaxDisplacement[] = "maxDisplacement";
// Hosts keep saved values and animation under these names, so changing the text of one cuts
// existing projects off from their settings. Labels can change freely.
inline constexpr char kBlurMultiplier[] = "blurMultiplier";
inline constexpr char kChannelMapping[] = "channelMapping";
inline constexpr char kOutputMode[] = "outputMode";
inline constexpr char kDilationQuality[] = "dilationQuality";
inline constexpr char kDilationStrength[] = "dilationStrength";
inline constexpr char kMinBlurSamples[] = "minBlurSamples";
inline constexpr char kEdgeMode[] = "edgeMode";
// Names the group row and also serves as the group field of its children; the two must be the same
// text for the host to nest them.
inline constexpr char kDepthGroup[] = "depthGroup";
inline constexpr char kDepthBlack[] = "depthBlack";
inline constexpr char kDepthWhite[] = "depthWhite";
inline constexpr char kInvertDepth[] = "invertDepth";
inline constexpr char kNumSlices[] = "numSlices";
inline constexpr char kSliceRangeMin[] = "sliceRangeMin";
inline constexpr char kSliceRangeMax[] = "sliceRangeMax";
inline constexpr char kFallbackBase[] = "fallbackBase";
inline constexpr char kDepthChannel[] = "depthChannel";
inline constexpr char kSmearStrength[] = "smearStrength";
inline constexpr char kSmearCurve[] = "smearCurve";
inline constexpr char kDepthTolerance[] = "depthTolerance";
inline constexpr char kDepthBuckets[] = "depthBuckets";
inline constexpr char kGpuMode[] = "gpuMode";
// Separate from kOutputMode, which is hidden and not rendered with. The option order differs as
// well: index 1 means Raw Vectors here but Adjusted Depth there, so the two values cannot be
// exchanged.
inline constexpr char kSmearOutputMode[] = "smearOutputMode";

// Selects the declaring function and the way a value is read: Double is read as a double, the
// other value kinds as an int.
enum class ParamKind { Double, Integer, Choice, Boolean, Group };

// How a parameter's host value becomes what the engines read.
enum class ToEngine {
    None,        // hidden: declared, never rendered with
    Narrowed,    // a double narrowed to float
    // 35 becomes 0.35 and a tolerance of 0.5 becomes 0.005.
    Percent,     // a percentage handed over as a fraction
    // The default depth channel, index 4 for luminance, reaches the engines as 5.
    ChoiceCode,  // a choice index handed over as index + 1
    // The default index 4 gives 131072 buckets.
    BucketCount, // a choice among kBucketCounts
    Flag,        // a boolean
    // An index of -1 becomes 0, and 7 becomes 2.
    GpuMode,     // a choice index clamped to the three modes
    Index,       // a choice index as it is
};

// "Depth Ordering Precision": the bucket count behind each option.
inline constexpr int kBucketCounts[] = {256, 1024, 4096, 65536, 131072, 262144};

// Rows are initialised by position, so a field added or moved here shifts the meaning of the later
// entries in every row.
struct ParamSpec {
    const char* name;
    ParamKind kind;
    const char* label;
    const char* hint;
    double defaultValue; // choice: option index; boolean: 0
    // Left at 0 for choices, booleans and groups, whose declarations never send a range.
    double min, max, displayMin, displayMax;
    // Holds the name of a Group row, which has to come earlier in the table than the rows that
    // refer to it.
    const char* group; // null: top level
    // A hidden row is still declared and then marked secret, so the host knows the parameter but
    // does not show it.
    bool hidden;
    // The labels must fill the array from the front without gaps, because declaring stops at the
    // first null.
    const char* options[kMaxOptions]; // choice labels; unused entries stay null
    ToEngine toEngine;
};

// Names must be unique, since paramSpec returns the first match. Hidden rows and the depth group
// carry ToEngine::None because readFrameParameters does not ask for them. To bring a hidden row
// into use, clear its flag, give it a real conversion and read it there.
inline constexpr ParamSpec kParams[] = {
    {kMaxDisplacement, ParamKind::Double, "Vector Max Displacement",
     "Maximum pixel displacement encoded by the motion-vector pass.", 64.0, 0, 1000.0, 0, 500.0, nullptr, false, {}, ToEngine::Narrowed},
    {kBlurMultiplier, ParamKind::Double, "Blur Multiplier",
     "Scales the effective blur length (0 = no blur, 1 = full).", 0.5, 0, 10.0, 0, 5.0, nullptr, false, {}, ToEngine::Narrowed},
    {kChannelMapping, ParamKind::Choice, "Vector Channel Mapping",
     "How motion vectors are encoded in the R/G channels of the MV layer.", 0, 0, 0, 0, 0, nullptr, false,
     {"Red/Green (Normalized)", "Raw Vectors (Float)"}, ToEngine::ChoiceCode},
    {kOutputMode, ParamKind::Choice, "Output Mode", "Final render or one of several debug visualisations.", 0, 0,
     0, 0, 0, nullptr, true, {"Final Render", "Adjusted Depth", "Raw Vectors"}, ToEngine::None},
    {kDilationQuality, ParamKind::Choice, "Dilation Quality",
     "Tile size for the directional dilation pass (Off = no dilation).", 2, 0, 0, 0, 0, nullptr, true,
     {"Off", "Low (32x32)", "Medium (16x16)", "Extreme (8x8)"}, ToEngine::None},
    {kDilationStrength, ParamKind::Double, "Dilation Strength",
     "Blend between no dilation (0) and full dilation (1).", 1.0, 0, 1.0, 0, 1.0, nullptr, true, {}, ToEngine::None},
    {kMinBlurSamples, ParamKind::Integer, "Minimum Blur Samples", "Lower bound on the per-pixel sample count.", 4,
     2, 64, 2, 32, nullptr, true, {}, ToEngine::None},
    {kEdgeMode, ParamKind::Choice, "Edge Mode", "How frame borders are sampled.", 0, 0, 0, 0, 0, nullptr, true,
     {"Repeat (clamp)", "Fade to transparent"}, ToEngine::None},
    {kDepthGroup, ParamKind::Group, "Depth Channel Settings", nullptr, 0, 0, 0, 0, 0, nullptr, false, {}, ToEngine::None},
    {kDepthBlack, ParamKind::Double, "Depth Black Point", "Depth value that maps to zero (far).", 0.0, 0, 1.0, 0,
     1.0, kDepthGroup, false, {}, ToEngine::Narrowed},
    {kDepthWhite, ParamKind::Double, "Depth White Point", "Depth value that maps to one (near).", 1.0, 0, 1.0, 0,
     1.0, kDepthGroup, false, {}, ToEngine::Narrowed},
    {kInvertDepth, ParamKind::Boolean, "Invert Depth", "Swap near/far depth interpretation.", 0, 0, 0, 0, 0,
     kDepthGroup, false, {}, ToEngine::Flag},
    {kNumSlices, ParamKind::Integer, "Depth Slices", "Number of depth bins used by the slice-aware blur.", 8, 1, 64,
     1, 64, kDepthGroup, true, {}, ToEngine::None},
    {kSliceRangeMin, ParamKind::Double, "Slice Range Min", "Normalised depth at which the first slice begins.", 0.0,
     0, 1.0, 0, 1.0, kDepthGroup, true, {}, ToEngine::None},
    {kSliceRangeMax, ParamKind::Double, "Slice Range Max", "Normalised depth at which the last slice ends.", 1.0, 0,
     1.0, 0, 1.0, kDepthGroup, true, {}, ToEngine::None},
    {kFallbackBase, ParamKind::Boolean, "Fallback Base Layer",
     "When set, render the source colour into pixels that no slice claims after the scatter pass.", 0, 0, 0, 0, 0,
     kDepthGroup, true, {}, ToEngine::None},
    {kDepthChannel, ParamKind::Choice, "Depth Channel", "Channel containing depth.", 4, 0, 0, 0, 0, "depthGroup",
     false, {"Red", "Green", "Blue", "Alpha", "Luminance (Rec709)"}, ToEngine::ChoiceCode},
    {kSmearStrength, ParamKind::Double, "Smear Strength (%)", "Trail opacity, independent of length.", 35.0, 0,
     100.0, 0, 100.0, nullptr, false, {}, ToEngine::Percent},
    {kSmearCurve, ParamKind::Choice, "Falloff Curve", "Trail opacity falloff.", 3, 0, 0, 0, 0, nullptr, false,
     {"Linear", "Quadratic", "Cubic", "Exponential"}, ToEngine::ChoiceCode},
    {kDepthTolerance, ParamKind::Double, "Depth Perception (Tolerance %)", "Continuous depth tolerance.", 0.5, 0,
     100.0, 0, 10.0, nullptr, false, {}, ToEngine::Percent},
    {kDepthBuckets, ParamKind::Choice, "Depth Ordering Precision", "Source depth ordering precision.", 4, 0, 0, 0,
     0, nullptr, false, {"256", "1,024", "4,096", "65,536", "131,072", "262,144"}, ToEngine::BucketCount},
    {kGpuMode, ParamKind::Choice, "GPU Acceleration",
     "ON requires NVIDIA CUDA; ON if supported falls back to CPU; OFF always uses CPU. Debug views use CPU.", 1, 0,
     0, 0, 0, nullptr, false, {"ON", "ON if supported", "OFF (CPU)"}, ToEngine::GpuMode},
    {kSmearOutputMode, ParamKind::Choice, "Output Mode",
     "Final render or unmodified vector/adjusted continuous depth inspection.", 0, 0, 0, 0, 0, nullptr, false,
     {"Final Render", "Raw Vectors", "Adjusted Depth"}, ToEngine::Index},
};

// Children of the page "controls", in layout order.
inline constexpr const char* kPageChildren[] = {
    kMaxDisplacement, kBlurMultiplier, kChannelMapping, kGpuMode,     kDepthChannel,
    kDepthBlack,      kDepthWhite,     kInvertDepth,    kSmearStrength, kSmearCurve,
    kDepthTolerance,  kDepthBuckets,   kSmearOutputMode,
};

} // namespace velmora

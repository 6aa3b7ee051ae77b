#pragma once
// The effect's parameters as the engines read them, through the description table.
#include "openfx/ofx_core.h"
#include "plugin/effect_parameters.h"
#include "render/render_frame.h"

namespace velmora {

// The table entry of a parameter. A name the table does not hold is a programming error:
// throws std::logic_error instead of reading as 0.
const ParamSpec& paramSpec(const char* name);

// The value of a parameter at `time`, mapped as its table entry says (ToEngine).
double engineValue(OfxParamSetHandle paramSet, const char* name, double time);

struct FrameParameters {
    RenderSettings settings; // the connection flags are the caller's to set
    OutputMode outputMode = OutputMode::FinalRender;
    GpuMode gpuMode = GpuMode::IfSupported;
};

FrameParameters readFrameParameters(OfxParamSetHandle paramSet, double time);

} // namespace velmora

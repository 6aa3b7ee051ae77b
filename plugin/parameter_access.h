#pragma once
#include <string>

#include "openfx/ofx_core.h"

namespace velmora {

// Readers that never fail loudly: any failure reads as 0.0, 0 or an empty string.
double readDoubleAtTime(OfxParamSetHandle paramSet, const char* name, double time);
// Integer, choice (0-based index) and boolean parameters.
int readIntAtTime(OfxParamSetHandle paramSet, const char* name, double time);
std::string readStringProperty(OfxPropertySetHandle properties, const char* name, int index);

} // namespace velmora

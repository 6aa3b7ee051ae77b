#pragma once
#include "openfx/ofx_core.h"
#include "openfx/ofx_image_effect.h"
#include "openfx/ofx_message.h"
#include "openfx/ofx_param.h"
#include "openfx/ofx_property.h"

namespace velmora {

// The host's suites, fetched at load and dropped at unload. Written only by load and unload,
// which never overlap another action, so it is read without a lock.
struct HostSuites {
    OfxHost* host = nullptr;
    const OfxImageEffectSuiteV1* imageEffectSuite = nullptr;
    const OfxPropertySuiteV1* propertySuite = nullptr;
    const OfxParameterSuiteV1* parameterSuite = nullptr;
    const OfxMessageSuiteV2* messageSuiteV2 = nullptr; // optional
    const OfxMessageSuiteV1* messageSuite = nullptr;   // optional; the V2 table when the host has it
};

HostSuites& hostSuites();

// Fills the suites from the host handed over by setHost; kOfxStatErrMissingHostFeature when a
// required suite is missing. A host without any message suite is accepted.
OfxStatus loadHostSuites();
void unloadHostSuites();

} // namespace velmora

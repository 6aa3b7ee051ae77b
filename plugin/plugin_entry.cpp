// The module's boundary with the host: exported symbols, the plug-in record and the dispatcher.
#include <cstring>
#include <new>

#include "openfx/ofx_core.h"
#include "openfx/ofx_image_effect.h"
#include "plugin/effect_description.h"
#include "plugin/host_suites.h"
#include "plugin/instance_changed.h"
#include "plugin/instance_data.h"
#include "plugin/render_action.h"

#ifndef VELMORA_PLUGIN_IDENTIFIER
#error "VELMORA_PLUGIN_IDENTIFIER must be defined by the build"
#endif

#if defined(_WIN32)
#define VELMORA_EXPORT __declspec(dllexport)
#else
#define VELMORA_EXPORT __attribute__((visibility("default")))
#endif

namespace velmora {
namespace {

OfxStatus dispatch(const char* action, const void* handle, OfxPropertySetHandle inArgs) {
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    auto is = [action](const char* name) { return std::strcmp(action, name) == 0; };
    if (is(kOfxActionLoad)) return loadHostSuites();
    if (is(kOfxActionUnload)) {
        unloadHostSuites();
        return kOfxStatOK;
    }
    if (is(kOfxActionDescribe)) return describe(effect);
    if (is(kOfxImageEffectActionDescribeInContext)) return describeInContext(effect);
    if (is(kOfxActionCreateInstance)) return createInstance(effect);
    if (is(kOfxActionInstanceChanged)) return instanceChanged(effect, inArgs);
    if (is(kOfxActionDestroyInstance)) return destroyInstance(effect);
    if (is(kOfxImageEffectActionRender)) return renderAction(effect, inArgs);
    return kOfxStatReplyDefault;
}

// No exception may cross the C boundary into the host.
OfxStatus pluginMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                     OfxPropertySetHandle /*outArgs*/) {
    if (action == nullptr) return kOfxStatReplyDefault;
    try {
        return dispatch(action, handle, inArgs);
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        return kOfxStatFailed;
    }
}

void setHost(OfxHost* host) { hostSuites().host = host; }

OfxPlugin gPlugin = {
    kOfxImageEffectPluginApi, 1, VELMORA_PLUGIN_IDENTIFIER, 1, 2, &setHost, &pluginMain,
};

} // namespace
} // namespace velmora

extern "C" {

VELMORA_EXPORT int OfxGetNumberOfPlugins(void) { return 1; }

VELMORA_EXPORT OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &velmora::gPlugin : nullptr; }

// Asks the driver of a switchable-graphics machine to give this process the NVIDIA GPU for CUDA.
VELMORA_EXPORT int NvOptimusEnablementCuda = 1;

} // extern "C"

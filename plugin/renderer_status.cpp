#include "plugin/renderer_status.h"

#include <mutex>

#include "plugin/host_suites.h"
#include "plugin/instance_data.h"

namespace velmora {

void setRendererStatus(OfxImageEffectHandle effect, const std::string& text) {
    InstanceData* record = effect != nullptr ? findInstanceData(effect) : nullptr;
    if (record != nullptr) {
        std::lock_guard<std::mutex> lock(record->statusMutex);
        const bool unchanged = record->rendererStatus == text;
        record->rendererStatus = text;
        if (unchanged) return;
    }
    // The host is called without the lock held. The text is an argument, never the format.
    if (const OfxMessageSuiteV1* messages = hostSuites().messageSuite) {
        messages->message(effect, kOfxMessageLog, "Velmora.Renderer", "%s", text.c_str());
    }
}

} // namespace velmora

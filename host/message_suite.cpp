// The message suites, versions 1 and 2: every message is formatted and recorded.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/suites.h"

namespace velmora::host {
namespace {

// Turns the variadic message calls of a plugin into records held by a Host. The suite functions
// collect their arguments and pass them to record(), which formats the text, finds the host, asks
// the gate and works out a status. SuiteAccess::recordMessage() then stores the result, and its
// status goes back to the plugin. Messages with a bad handle or type are stored as well, as long
// as there is a host.
std::string format(const char* fmt, va_list args) {
    if (fmt == nullptr) return "";
    va_list probe;
    // The measuring pass uses up the list it is given, so it works on a copy and leaves args for
    // the second pass.
    va_copy(probe, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, probe);
    va_end(probe);
    if (length <= 0) return "";
    // One extra byte takes the terminator that vsnprintf writes, and the resize drops it again.
    // "%d%%" with 50 measures 3, uses a buffer of 4 and ends as "50%".
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), fmt, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The host a handle belongs to: an effect's, or for a null or foreign handle the newest one.
Host* hostOf(const void* handle, Effect** effect) {
    *effect = Effect::fromHandle(handle);
    return *effect != nullptr ? &(*effect)->host() : SuiteAccess::anyHost();
}

// Other types, such as log or question, are not accepted for persistent messages.
bool persistentType(const char* type) {
    return type != nullptr && (std::strcmp(type, kOfxMessageError) == 0 || std::strcmp(type, kOfxMessageWarning) == 0 ||
                               std::strcmp(type, kOfxMessageMessage) == 0);
}

OfxStatus record(MessageRecord::Kind kind, void* handle, const char* type, const char* id, const char* fmt,
                 va_list* args) {
    return guarded([&] {
        MessageRecord r;
        r.kind = kind;
        r.handle = handle;
        r.type = type == nullptr ? "" : type;
        r.id = id == nullptr ? "" : id;
        if (args != nullptr) r.text = format(fmt, *args);
        Effect* effect = nullptr;
        Host* host = hostOf(handle, &effect);
        const char* member = kind == MessageRecord::Kind::Message         ? "message"
                             : kind == MessageRecord::Kind::SetPersistent ? "setPersistentMessage"
                                                                           : "clearPersistentMessage";
        // A refusal returns before recordMessage(), so the message does not reach the host's list.
        if (auto refused = gateCall(host, member)) return *refused;
        if (handle != nullptr && effect == nullptr) r.status = kOfxStatErrBadHandle;
        if (kind != MessageRecord::Kind::Message) {
            // Persistent messages need an instance, so a null handle or a descriptor fails here,
            // although a plain message accepts both. The handle is judged before the type.
            if (effect == nullptr || !effect->isInstance()) r.status = kOfxStatErrBadHandle;
            else if (kind == MessageRecord::Kind::SetPersistent && !persistentType(type)) r.status = kOfxStatErrValue;
        }
        // With no live host there is nowhere to store the message, so a status that would have
        // been OK becomes a failure.
        if (host == nullptr) return r.status == kOfxStatOK ? kOfxStatFailed : r.status;
        return SuiteAccess::recordMessage(*host, std::move(r));
    });
}

OfxStatus message(void* handle, const char* type, const char* id, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    OfxStatus status = record(MessageRecord::Kind::Message, handle, type, id, fmt, &args);
    va_end(args);
    return status;
}

OfxStatus setPersistentMessage(void* handle, const char* type, const char* id, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    OfxStatus status = record(MessageRecord::Kind::SetPersistent, handle, type, id, fmt, &args);
    va_end(args);
    return status;
}

OfxStatus clearPersistentMessage(void* handle) {
    return record(MessageRecord::Kind::ClearPersistent, handle, nullptr, nullptr, nullptr, nullptr);
}

const OfxMessageSuiteV1 kMessageSuiteV1 = {message};
const OfxMessageSuiteV2 kMessageSuiteV2 = {message, setPersistentMessage, clearPersistentMessage};

}  // namespace

const OfxMessageSuiteV1* messageSuiteV1() { return &kMessageSuiteV1; }
const OfxMessageSuiteV2* messageSuiteV2() { return &kMessageSuiteV2; }

}  // namespace velmora::host

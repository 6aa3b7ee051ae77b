/* The message suites, versions 1 and 2 (version 2 starts with the same member). */
#ifndef VELMORA_OFX_MESSAGE_H
#define VELMORA_OFX_MESSAGE_H

#include "openfx/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both versions share this name; the version number given to fetchSuite picks the struct. */
#define kOfxMessageSuite "OfxMessageSuite"

#define kOfxMessageFatal "OfxMessageFatal"
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
#define kOfxMessageLog "OfxMessageLog"
/* The answer comes back as the returned status, kOfxStatReplyYes or kOfxStatReplyNo. */
#define kOfxMessageQuestion "OfxMessageQuestion"

typedef struct OfxMessageSuiteV1 {
    /* The format follows printf, so the arguments must match its conversions; pass outside text
       through "%s", as a stray percent sign would read a missing argument. */
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
} OfxMessageSuiteV1;

typedef struct OfxMessageSuiteV2 {
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
    /* The message stays up until clearPersistentMessage is called for the same handle. */
    OfxStatus (*setPersistentMessage)(void* handle, const char* messageType, const char* messageId,
                                      const char* format, ...);
    OfxStatus (*clearPersistentMessage)(void* handle);
} OfxMessageSuiteV2;

#ifdef __cplusplus
}
#endif

#endif

/* Core OpenFX types: handles, the host and plug-in records, status codes, action names. */
#ifndef VELMORA_OFX_CORE_H
#define VELMORA_OFX_CORE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A plain int, so a status crosses the C boundary in the same form whatever compiler built each
   side. */
typedef int OfxStatus;
typedef double OfxTime;

/* The handles point to distinct incomplete structs. Code that sees only these declarations can
   pass them around but not look inside, and the compiler rejects one kind where another is
   expected. */
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;
typedef struct OfxParamSetStruct* OfxParamSetHandle;
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxMutex* OfxMutexHandle;
typedef struct OfxInteract* OfxInteractHandle;

typedef struct OfxRangeI { int min; int max; } OfxRangeI;
typedef struct OfxRangeD { double min; double max; } OfxRangeD;
typedef struct OfxPointI { int x; int y; } OfxPointI;
typedef struct OfxPointD { double x; double y; } OfxPointD;
/* The upper edges are exclusive, so x1 = 0 and x2 = 1920 span 1920 pixels and the width is x2 - x1
   with no extra 1. */
typedef struct OfxRectI { int x1; int y1; int x2; int y2; } OfxRectI;
typedef struct OfxRectD { double x1; double y1; double x2; double y2; } OfxRectD;

/* A function type, not a pointer, which is why OfxPlugin declares mainEntry with a star. The
   action is a string to be compared by its characters, since host and plug-in hold separate copies
   of the literals. The handle is untyped because what it refers to depends on the action. */
typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

/* The name and version passed to fetchSuite decide which struct the returned pointer must be cast
   to. The result is null when the host does not offer that pair, so test it before the cast. */
typedef struct OfxHost {
    OfxPropertySetHandle host;
    const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

/* Host and plug-in are built separately, so the order and types of these fields are a binary
   contract. The host calls setHost before the first action reaches mainEntry. */
typedef struct OfxPlugin {
    const char* pluginApi;
    int apiVersion;
    const char* pluginIdentifier;
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    void (*setHost)(OfxHost* host);
    OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

/* Status codes */
#define kOfxStatOK 0
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
/* The three reply codes are nonzero but are not errors, so a test against kOfxStatOK alone would
   treat a yes as a failure. An entry point returns kOfxStatReplyDefault for an action it leaves to
   the host. */
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
#define kOfxStatReplyDefault ((int)14)
#define kOfxStatErrImageFormat ((int)1000)
#define kOfxStatGPUOutOfMemory ((int)1001)
#define kOfxStatGPURenderFailed ((int)1002)

/* Generic actions */
#define kOfxActionLoad "OfxActionLoad"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
/* Begin and end bracket a group of InstanceChanged actions, so costly work can wait for the end. */
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
#define kOfxActionSyncPrivateData "OfxActionSyncPrivateData"
#define kOfxActionBeginInstanceEdit "OfxActionBeginInstanceEdit"
#define kOfxActionEndInstanceEdit "OfxActionEndInstanceEdit"

/* General properties */
#define kOfxPropType "OfxPropType"
#define kOfxPropName "OfxPropName"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropChangeReason "OfxPropChangeReason"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
#define kOfxPluginPropFilePath "OfxPluginPropFilePath"
#define kOfxPropIcon "OfxPropIcon"

/* Object types and change reasons */
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"
#define kOfxTypeParameter "OfxTypeParameter"
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"
#define kOfxChangeUserEdited "OfxChangeUserEdited"
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

/* Written as a subtraction because 2147483648 does not fit a 32-bit int: negating that literal
   would give a wider type, while -2147483647 - 1 stays an int. */
#define kOfxFlagInfiniteMin ((int)(-2147483647 - 1))
#define kOfxFlagInfiniteMax ((int)2147483647)

#ifdef __cplusplus
}
#endif

#endif

/* The image-effect suite, version 1, and the image-effect API's names. */
#ifndef VELMORA_OFX_IMAGE_EFFECT_H
#define VELMORA_OFX_IMAGE_EFFECT_H

#include "openfx/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A plug-in puts this string and the version below into pluginApi and apiVersion, by which a host
   recognises an image effect. */
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
#define kOfxImageEffectPluginApiVersion 1
#define kOfxImageEffectSuite "OfxImageEffectSuite"

/* A table of function pointers called by position. Inserting, removing or reordering a member
   would make plug-ins that are already built call the wrong function. */
typedef struct OfxImageEffectSuiteV1 {
    /* Accepts a descriptor as well as an instance, and the property set returned belongs to
       whichever was passed. */
    OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
    OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
    /* Declares a clip on a descriptor while the effect is being described in a context;
       clipGetHandle later looks up the clip on an instance by the same name. */
    OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name, OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name, OfxImageClipHandle* clip,
                               OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
    /* The image comes back as a property set that holds its data pointer, bounds and row bytes.
       Check both the status and the handle before reading it. A null region leaves the choice of
       area to the host. */
    OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                              OfxPropertySetHandle* imageHandle);
    /* Call once for each image fetched, after the last use of its pixels; a second release of the
       same image is answered with an error. */
    OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
    /* The bounds are doubles in canonical coordinates, not whole pixels at the current render
       scale. */
    OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
    /* Returns a flag and not an OfxStatus: nonzero asks the plug-in to stop rendering. Comparing
       it with kOfxStatOK would read correctly only by accident. */
    int (*abort)(OfxImageEffectHandle imageEffect);
    /* Gives a handle and no address. The memory can be used only between imageMemoryLock, which
       supplies the pointer, and the matching imageMemoryUnlock. */
    OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                  OfxImageMemoryHandle* memoryHandle);
    OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
    OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
    /* The pointer from the lock must not be used after this, since the host may then move the
       block; lock again for a fresh one. */
    OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

/* Actions */
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
/* This action and the ones down to GetTimeDomain are questions, answered through outArgs.
   kOfxStatReplyDefault leaves the answer to the host. */
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetFramesNeeded "OfxImageEffectActionGetFramesNeeded"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionGetTimeDomain "OfxImageEffectActionGetTimeDomain"
/* Render actions arrive between a begin and an end, so resources for a whole sequence can be set
   up here and dropped at the end. */
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"

/* Contexts and clip names */
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectContextGenerator "OfxImageEffectContextGenerator"
#define kOfxImageEffectContextTransition "OfxImageEffectContextTransition"
#define kOfxImageEffectContextPaint "OfxImageEffectContextPaint"
#define kOfxImageEffectContextRetimer "OfxImageEffectContextRetimer"
/* Unlike the strings around them, this value and the next are the clip names themselves, passed to
   clipDefine and clipGetHandle. They must match exactly, including case. */
#define kOfxImageEffectOutputClipName "Output"
#define kOfxImageEffectSimpleSourceClipName "Source"

/* Pixel depths, components, premultiplication */
#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"
#define kOfxImageComponentNone "OfxImageComponentNone"
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"
#define kOfxImageOpaque "OfxImageOpaque"
/* The text is not the macro's name: it contains Alpha and a lower-case m, as the value below does.
   Compare against the macro, not a string typed from its name. */
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"

/* Render thread safety */
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
/* One render at a time for each instance, though different instances may render at once. Unsafe
   allows one across all instances, and fully safe sets no such limit. */
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"

/* Effect descriptor and instance properties */
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
/* Holds several values, one context per index, as the supported pixel depths do. */
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
#define kOfxImageEffectPropCudaRenderSupported "OfxImageEffectPropCudaRenderSupported"
#define kOfxImageEffectPropOpenCLRenderSupported "OfxImageEffectPropOpenCLRenderSupported"
#define kOfxImageEffectPropMetalRenderSupported "OfxImageEffectPropMetalRenderSupported"
#define kOfxImageEffectPropCPURenderSupported "OfxImageEffectPropCPURenderSupported"
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectPropPluginHandle "OfxImageEffectPropPluginHandle"

/* Clip properties */
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
/* An optional clip may have nothing attached, so read this before fetching an image from it. */
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"

/* Image properties */
#define kOfxImagePropData "OfxImagePropData"
/* Four integers in pixels, x1, y1, x2, y2. The data pointer addresses the pixel at x1, y1, so
   subtract those before computing an offset. */
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
/* The step in bytes from one row to the next. A float RGBA row of 1920 pixels needs 1920 * 4 * 4 =
   30720 bytes, but the step may be larger through padding, or negative, so never derive it from
   the width. */
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"
/* Two doubles, x and y. At 0.5, a canonical width of 1920 with square pixels becomes 960 pixels. */
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"

/* Render action arguments */
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
/* Integer pixels at the render scale. It may cover only part of the output, so write inside it and
   not across the whole image bounds. */
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropRenderQualityDraft "OfxImageEffectPropRenderQualityDraft"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
/* The Enabled names describe one render, whereas the Supported names above state what a plug-in or
   host can do. Check this one before treating image data as a device pointer. */
#define kOfxImageEffectPropCudaEnabled "OfxImageEffectPropCudaEnabled"
#define kOfxImageEffectPropOpenCLEnabled "OfxImageEffectPropOpenCLEnabled"
#define kOfxImageEffectPropMetalEnabled "OfxImageEffectPropMetalEnabled"
#define kOfxImageEffectPropOpenGLEnabled "OfxImageEffectPropOpenGLEnabled"
#define kOfxImageEffectPropCudaStream "OfxImageEffectPropCudaStream"

#ifdef __cplusplus
}
#endif

#endif

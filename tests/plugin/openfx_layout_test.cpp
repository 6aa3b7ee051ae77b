// A table with a missing or misplaced member breaks every real host, so the sizes and
// offsets of our declarations are pinned to the interface's published layout.
#include <gtest/gtest.h>

#include <cstddef>

#include "openfx/ofx_core.h"
#include "openfx/ofx_image_effect.h"
#include "openfx/ofx_message.h"
#include "openfx/ofx_other_suites.h"
#include "openfx/ofx_param.h"
#include "openfx/ofx_property.h"

// Pins the size and member offsets of the OpenFX structs, most of them at compile time, so a wrong
// declaration stops the build. The numbers assume 8-byte pointers: a suite is a plain table of
// function pointers, so its size is 8 times its entry count, for example 144 for 18 entries. A
// size cannot reveal two swapped entries, which is why the test at the end also checks single
// positions.
static_assert(sizeof(OfxPlugin) == 48, "OfxPlugin");
// The int apiVersion at 8 is followed by 4 bytes of padding, so the next pointer starts at 16; the
// two version numbers then share one 8-byte slot at 24 and 28.
static_assert(offsetof(OfxPlugin, apiVersion) == 8 && offsetof(OfxPlugin, pluginIdentifier) == 16 &&
                  offsetof(OfxPlugin, pluginVersionMajor) == 24 && offsetof(OfxPlugin, pluginVersionMinor) == 28 &&
                  offsetof(OfxPlugin, setHost) == 32 && offsetof(OfxPlugin, mainEntry) == 40,
              "OfxPlugin members");
static_assert(sizeof(OfxHost) == 16 && offsetof(OfxHost, fetchSuite) == 8, "OfxHost");
static_assert(sizeof(OfxRectI) == 16 && sizeof(OfxRectD) == 32, "rectangles");

static_assert(sizeof(OfxPropertySuiteV1) == 144, "property suite");
static_assert(sizeof(OfxParameterSuiteV1) == 144, "parameter suite");
static_assert(sizeof(OfxImageEffectSuiteV1) == 104, "image effect suite");
static_assert(sizeof(OfxMessageSuiteV1) == 8 && sizeof(OfxMessageSuiteV2) == 24, "message suites");
static_assert(sizeof(OfxMemorySuiteV1) == 16 && sizeof(OfxMultiThreadSuiteV1) == 72, "memory, threads");
static_assert(sizeof(OfxProgressSuiteV1) == 24 && sizeof(OfxProgressSuiteV2) == 24, "progress");
static_assert(sizeof(OfxTimeLineSuiteV1) == 24 && sizeof(OfxInteractSuiteV1) == 24, "timeline, interact");

TEST(OpenfxLayout, MembersSitWhereHostsExpectThem) {
    // Spot checks of members whose position is easy to get wrong.
    EXPECT_EQ(offsetof(OfxPropertySuiteV1, propGetPointer), 8u * 8);
    // Positions count from zero: slot 17 is byte 136, the last entry of the 144-byte table.
    EXPECT_EQ(offsetof(OfxPropertySuiteV1, propGetDimension), 17u * 8);
    EXPECT_EQ(offsetof(OfxParameterSuiteV1, paramGetValueAtTime), 5u * 8);
    EXPECT_EQ(offsetof(OfxParameterSuiteV1, paramEditEnd), 17u * 8);
    EXPECT_EQ(offsetof(OfxImageEffectSuiteV1, clipGetImage), 5u * 8);
    EXPECT_EQ(offsetof(OfxImageEffectSuiteV1, abort), 8u * 8);
    EXPECT_EQ(offsetof(OfxMessageSuiteV2, clearPersistentMessage), 2u * 8);
}

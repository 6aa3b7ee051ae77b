// What the fake effect saw, shared with the tests that drive it through the host.
#pragma once

#include <string>
#include <vector>

#include "openfx/ofx_core.h"

struct FakeEffectState {
    std::vector<std::string> actions;  // every action received, in order
    bool gotMessageV1 = false;
    bool gotMessageV2 = false;
    std::vector<OfxStatus> paramDefineStatus;  // one per parameter the fake declares

    // Last render: what inArgs carried and what the parameters read.
    double time = -1.0;
    std::string field;
    int window[4] = {0, 0, 0, 0};
    double scale[2] = {0.0, 0.0};
    int sequential = -1, interactive = -1, draft = -1;
    int cuda = -1, openCL = -1, metal = -1;  // -1: absent from inArgs
    double gain = 0.0;
    int steps = 0, mode = 0, flip = 0;
    int rowsWritten = 0;

    // Last instance changed.
    std::string changedType, changedName, changedReason;
    double changedTime = -1.0;
    double changedScale[2] = {0.0, 0.0};
};

// The fake's own state; resolved with dlsym on the already-loaded module.
using FakeEffectStateFn = FakeEffectState* (*)();
constexpr const char* kFakeEffectStateSymbol = "fakeEffectState";

// Every handle the host gives out is registered while it lives, so a suite call with a stale,
// foreign or mistyped handle answers kOfxStatErrBadHandle instead of touching freed memory.
#pragma once

namespace velmora::host {

enum class HandleKind { PropertySet, ParamSet, Param, Clip, Effect };

void registerHandle(const void* object, HandleKind kind);
void unregisterHandle(const void* object);
bool isLiveHandle(const void* object, HandleKind kind);

}  // namespace velmora::host

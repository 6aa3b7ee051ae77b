// Every handle the host gives out is registered while it lives, so a suite call with a stale,
// foreign or mistyped handle answers kOfxStatErrBadHandle instead of touching freed memory.
#pragma once

namespace velmora::host {

class Instance;

enum class HandleKind { PropertySet, ParamSet, Param, Clip, Effect };

void registerHandle(const void* object, HandleKind kind);
void unregisterHandle(const void* object);
bool isLiveHandle(const void* object, HandleKind kind);

// Which instance fetched each image handle, so a release finds its records.
void setImageOwner(const void* image, Instance* owner);
void forgetImageOwner(const void* image);
Instance* imageOwner(const void* image);  // null for a handle no instance fetched

}  // namespace velmora::host

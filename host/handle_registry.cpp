#include "host/handle_registry.h"

#include <mutex>
#include <unordered_map>

namespace velmora::host {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<const void*, HandleKind> live;
};

Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: handles may die during exit
    return *instance;
}

}  // namespace

void registerHandle(const void* object, HandleKind kind) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live[object] = kind;
}

void unregisterHandle(const void* object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.erase(object);
}

bool isLiveHandle(const void* object, HandleKind kind) {
    if (object == nullptr) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(object);
    return it != r.live.end() && it->second == kind;
}

}  // namespace velmora::host

/*
 * Keeps two process-wide tables keyed by object address: one records which handles are live and of
 * what kind, the other which instance fetched an image. Each table is created on first use and has
 * its own mutex, so threads may call in together. Lookups compare addresses only and do not touch
 * the object, which is why a stale pointer can be tested.
 */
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

struct ImageOwners {
    std::mutex mutex;
    std::unordered_map<const void*, Instance*> owners;
};

ImageOwners& imageOwners() {
    static ImageOwners* owners = new ImageOwners;  // never destroyed: instances may outlive statics
    return *owners;
}

}  // namespace

void registerHandle(const void* object, HandleKind kind) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Assignment replaces an existing entry, so an address reused by a new object takes the new
    // object's kind.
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

void setImageOwner(const void* image, Instance* owner) {
    ImageOwners& o = imageOwners();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.owners[image] = owner;
}

void forgetImageOwner(const void* image) {
    ImageOwners& o = imageOwners();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.owners.erase(image);
}

Instance* imageOwner(const void* image) {
    ImageOwners& o = imageOwners();
    std::lock_guard<std::mutex> lock(o.mutex);
    auto it = o.owners.find(image);
    return it == o.owners.end() ? nullptr : it->second;
}

}  // namespace velmora::host

/*
 * Stores named, typed, multi-valued properties and gives each set an opaque handle that can be
 * checked for liveness before use. Values live in a deque in definition order, while a map leads
 * from a name to its position there; the two must change together, under the set's mutex. Each
 * entry holds a current value and a default: the define calls write both, the set calls only the
 * current one. Public methods take the lock and then use the private lookup and creation helpers,
 * which do not lock. Reads return copies, so a caller keeps no reference into the set.
 */
#include "host/property_set.h"

#include <cstdio>

#include "host/handle_registry.h"

namespace velmora::host {

const char* kindName(PropertyKind kind) {
    switch (kind) {
        case PropertyKind::Int: return "int";
        case PropertyKind::Double: return "double";
        case PropertyKind::String: return "string";
        case PropertyKind::Pointer: return "pointer";
    }
    // Reached only by a value cast from outside the enumerators.
    return "?";
}

// Counts only the vector that matches kind; the other three play no part in the value.
int Property::dimension() const {
    switch (kind) {
        case PropertyKind::Int: return static_cast<int>(ints.size());
        case PropertyKind::Double: return static_cast<int>(doubles.size());
        case PropertyKind::String: return static_cast<int>(strings.size());
        case PropertyKind::Pointer: return static_cast<int>(pointers.size());
    }
    return 0;
}

std::string Property::format(int index) const {
    if (index < 0 || index >= dimension()) return "";
    char buffer[64];
    switch (kind) {
        case PropertyKind::Int: return std::to_string(ints[index]);
        // Seventeen significant digits are enough to read the same double back, so 0.1 prints as
        // 0.10000000000000001 while 0.5 stays 0.5.
        case PropertyKind::Double: std::snprintf(buffer, sizeof buffer, "%.17g", doubles[index]); return buffer;
        case PropertyKind::String: return strings[index];
        case PropertyKind::Pointer: std::snprintf(buffer, sizeof buffer, "%p", pointers[index]); return buffer;
    }
    return "";
}

PropertySet::PropertySet(Host* owner, bool extensible) : owner_(owner), extensible_(extensible) {
    // The address registered here is the handle itself, so the set must stay where it was built;
    // the deleted copy operations in the class support that.
    registerHandle(this, HandleKind::PropertySet);
}

PropertySet::~PropertySet() { unregisterHandle(this); }

OfxPropertySetHandle PropertySet::handle() const {
    return reinterpret_cast<OfxPropertySetHandle>(const_cast<PropertySet*>(this));
}

// The address is looked up in the registry before it is used as a PropertySet, so a null check on
// the result is all a caller needs before touching the set.
PropertySet* PropertySet::fromHandle(OfxPropertySetHandle handle) {
    void* object = reinterpret_cast<void*>(handle);
    return isLiveHandle(object, HandleKind::PropertySet) ? static_cast<PropertySet*>(object) : nullptr;
}

bool PropertySet::extensible() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return extensible_;
}

void PropertySet::setExtensible(bool extensible) {
    std::lock_guard<std::mutex> lock(mutex_);
    extensible_ = extensible;
}

// Replaces the whole contents rather than merging: properties found only in this set are lost. The
// owner and the extensible flag stay as they are.
void PropertySet::copyFrom(const PropertySet& other) {
    if (&other == this) return;
    std::deque<Entry> entries;
    std::map<std::string, size_t> index;
    {
        // The source is copied under its own lock, which is released before this set's lock is
        // taken. Holding both could deadlock when two threads copy a pair of sets into each other.
        std::lock_guard<std::mutex> lock(other.mutex_);
        entries = other.entries_;
        index = other.index_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    entries_ = std::move(entries);
    index_ = std::move(index);
}

// The caller must hold mutex_. The pointer survives later additions, because push_back on a deque
// does not move elements, but not a removal or copyFrom.
PropertySet::Entry* PropertySet::entry(const std::string& name) {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const PropertySet::Entry* PropertySet::entry(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

// Finds or creates an entry of the given kind; the caller must hold mutex_. A change of kind
// empties both value and defaults but keeps the entry's place in the order.
PropertySet::Entry& PropertySet::make(const std::string& name, PropertyKind kind) {
    Entry* existing = entry(name);
    if (existing != nullptr) {
        if (existing->value.kind != kind) {
            existing->value = Property{name, kind, {}, {}, {}, {}};
            existing->defaults = existing->value;
        }
        return *existing;
    }
    // The size before the push is the position the new entry will get: with three entries stored,
    // the fourth is indexed as 3.
    index_[name] = entries_.size();
    entries_.push_back(Entry{Property{name, kind, {}, {}, {}, {}}, Property{name, kind, {}, {}, {}, {}}});
    return entries_.back();
}

namespace {

template <typename T>
void putAt(std::vector<T>& values, int index, T value) {
    if (index < 0) return;
    // Gaps are filled with T{}: writing 7 at index 3 of {5} gives {5, 0, 0, 7}. The suite's setter
    // refuses such a jump.
    if (static_cast<size_t>(index) >= values.size()) values.resize(static_cast<size_t>(index) + 1);
    values[static_cast<size_t>(index)] = std::move(value);
}

}  // namespace

void PropertySet::defineInt(const std::string& name, std::vector<int> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = make(name, PropertyKind::Int);
    e.value.ints = std::move(values);
    // Copying the finished value makes it the state that propReset restores, even when the
    // property already existed with other defaults.
    e.defaults = e.value;
}

void PropertySet::defineDouble(const std::string& name, std::vector<double> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = make(name, PropertyKind::Double);
    e.value.doubles = std::move(values);
    e.defaults = e.value;
}

void PropertySet::defineString(const std::string& name, std::vector<std::string> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = make(name, PropertyKind::String);
    e.value.strings = std::move(values);
    e.defaults = e.value;
}

void PropertySet::definePointer(const std::string& name, std::vector<void*> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = make(name, PropertyKind::Pointer);
    e.value.pointers = std::move(values);
    e.defaults = e.value;
}

// Defaults are left alone, so after defineInt with {1} and setInt to 5, propReset gives 1 again. A
// property first created by a set call has empty defaults and resets to dimension 0.
void PropertySet::setInt(const std::string& name, int value, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    putAt(make(name, PropertyKind::Int).value.ints, index, value);
}

void PropertySet::setDouble(const std::string& name, double value, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    putAt(make(name, PropertyKind::Double).value.doubles, index, value);
}

void PropertySet::setString(const std::string& name, const std::string& value, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    putAt(make(name, PropertyKind::String).value.strings, index, value);
}

void PropertySet::setPointer(const std::string& name, void* value, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    putAt(make(name, PropertyKind::Pointer).value.pointers, index, value);
}

// The vector replaces all values, so a shorter one lowers the dimension, unlike the single-value
// setters, which only overwrite or grow.
void PropertySet::setInts(const std::string& name, std::vector<int> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    make(name, PropertyKind::Int).value.ints = std::move(values);
}

void PropertySet::setDoubles(const std::string& name, std::vector<double> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    make(name, PropertyKind::Double).value.doubles = std::move(values);
}

void PropertySet::setStrings(const std::string& name, std::vector<std::string> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    make(name, PropertyKind::String).value.strings = std::move(values);
}

void PropertySet::remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(name);
    if (it == index_.end()) return;
    size_t removed = it->second;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(removed));
    index_.erase(it);
    // Entries behind the erased one moved down by one, so their positions must follow. With A at
    // 0, B at 1 and C at 2, removing B leaves A at 0 and takes C to 1.
    for (auto& item : index_) {
        if (item.second > removed) --item.second;
    }
}

bool PropertySet::has(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entry(name) != nullptr;
}

std::optional<Property> PropertySet::find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entry(name);
    if (e == nullptr) return std::nullopt;
    // A copy, so it can be read after the lock is gone and does not follow later writes.
    return e->value;
}

std::vector<std::string> PropertySet::names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    result.reserve(entries_.size());
    // Walks the deque because the map would give alphabetical order.
    for (const Entry& e : entries_) result.push_back(e.value.name);
    return result;
}

int PropertySet::dimension(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entry(name);
    // A property that exists without values answers 0, which keeps it distinct from an absent one.
    return e == nullptr ? -1 : e->value.dimension();
}

namespace {

template <typename T>
T valueAt(const std::vector<T>& values, int index) {
    if (index < 0 || static_cast<size_t>(index) >= values.size()) return T{};
    return values[static_cast<size_t>(index)];
}

}  // namespace

int PropertySet::getInt(const std::string& name, int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entry(name);
    // Kinds are not converted: reading a double property as int gives 0, not a rounded value.
    return e == nullptr || e->value.kind != PropertyKind::Int ? 0 : valueAt(e->value.ints, index);
}

double PropertySet::getDouble(const std::string& name, int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entry(name);
    return e == nullptr || e->value.kind != PropertyKind::Double ? 0.0 : valueAt(e->value.doubles, index);
}

std::string PropertySet::getString(const std::string& name, int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entry(name);
    return e == nullptr || e->value.kind != PropertyKind::String ? std::string() : valueAt(e->value.strings, index);
}

void* PropertySet::getPointer(const std::string& name, int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entry(name);
    return e == nullptr || e->value.kind != PropertyKind::Pointer ? nullptr : valueAt(e->value.pointers, index);
}

std::vector<int> PropertySet::getInts(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entry(name);
    return e == nullptr || e->value.kind != PropertyKind::Int ? std::vector<int>() : e->value.ints;
}

std::vector<double> PropertySet::getDoubles(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entry(name);
    return e == nullptr || e->value.kind != PropertyKind::Double ? std::vector<double>() : e->value.doubles;
}

std::vector<std::string> PropertySet::getStrings(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = entry(name);
    return e == nullptr || e->value.kind != PropertyKind::String ? std::vector<std::string>() : e->value.strings;
}

std::vector<PropertyWrite> PropertySet::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a snapshot, so writes made by the plug-in afterwards do not show in it.
    return writes_;
}

void PropertySet::clearWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empties only the log; the properties keep the values those writes gave them.
    writes_.clear();
}

}  // namespace velmora::host

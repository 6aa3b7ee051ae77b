// Typed property storage behind every OfxPropertySetHandle the test host hands out.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "openfx/ofx_core.h"

namespace velmora::host {

class Host;

enum class PropertyKind { Int, Double, String, Pointer };

const char* kindName(PropertyKind kind);

struct Property {
    std::string name;
    PropertyKind kind = PropertyKind::Int;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    std::vector<void*> pointers;

    int dimension() const;
    // One value printed as a host would show it ("3", "0.5", "text", "0x7f..").
    std::string format(int index) const;
};

// One write through the property suite, kept in call order so a test can check what the
// plug-in set, in which order, and what the host answered.
struct PropertyWrite {
    std::string name;
    int index = 0;
    PropertyKind kind = PropertyKind::Int;
    std::string value;
    OfxStatus status = kOfxStatOK;
};

// Host-side calls (define*, set*) always succeed and create the property; they are how the host
// describes its objects. The suite side follows the OpenFX rules:
//  - a getter on an unknown property answers kOfxStatErrUnknown, an index outside
//    0..dimension-1 kOfxStatErrBadIndex, a getter or setter of the wrong kind kOfxStatErrValue;
//  - a setter may write any index up to the dimension (writing at the dimension appends);
//  - a setter on an unknown property creates it only when the set is extensible, otherwise it
//    answers kOfxStatErrUnknown (host-described objects are not extensible, so a misspelt
//    property name or a wrong kind shows);
//  - a string returned by propGetString stays valid until that property is next written.
class PropertySet {
public:
    explicit PropertySet(Host* owner = nullptr, bool extensible = true);
    ~PropertySet();
    PropertySet(const PropertySet&) = delete;
    PropertySet& operator=(const PropertySet&) = delete;

    OfxPropertySetHandle handle() const;
    // Null unless the handle names a live property set.
    static PropertySet* fromHandle(OfxPropertySetHandle handle);

    Host* owner() const { return owner_; }
    bool extensible() const;
    void setExtensible(bool extensible);

    // Copies every property (values and reset defaults) of another set; the write log is not copied.
    void copyFrom(const PropertySet& other);

    // Define a property with its values; propReset returns it to these.
    void defineInt(const std::string& name, std::vector<int> values);
    void defineDouble(const std::string& name, std::vector<double> values);
    void defineString(const std::string& name, std::vector<std::string> values);
    void definePointer(const std::string& name, std::vector<void*> values);

    // Set one value or all values, creating or re-typing the property as needed.
    void setInt(const std::string& name, int value, int index = 0);
    void setDouble(const std::string& name, double value, int index = 0);
    void setString(const std::string& name, const std::string& value, int index = 0);
    void setPointer(const std::string& name, void* value, int index = 0);
    void setInts(const std::string& name, std::vector<int> values);
    void setDoubles(const std::string& name, std::vector<double> values);
    void setStrings(const std::string& name, std::vector<std::string> values);
    void remove(const std::string& name);

    bool has(const std::string& name) const;
    std::optional<Property> find(const std::string& name) const;
    std::vector<std::string> names() const;  // in the order the properties were first defined
    int dimension(const std::string& name) const;  // -1 when absent

    // Plain reads: 0, 0.0, "" or null when absent, of another kind or out of range.
    int getInt(const std::string& name, int index = 0) const;
    double getDouble(const std::string& name, int index = 0) const;
    std::string getString(const std::string& name, int index = 0) const;
    void* getPointer(const std::string& name, int index = 0) const;
    std::vector<int> getInts(const std::string& name) const;
    std::vector<double> getDoubles(const std::string& name) const;
    std::vector<std::string> getStrings(const std::string& name) const;

    // Writes made through the property suite, oldest first.
    std::vector<PropertyWrite> writes() const;
    void clearWrites();

private:
    friend struct PropertySuiteAccess;

    struct Entry {
        Property value;
        Property defaults;
    };
    Entry* entry(const std::string& name);
    const Entry* entry(const std::string& name) const;
    Entry& make(const std::string& name, PropertyKind kind);

    Host* owner_;
    bool extensible_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;  // a deque: returned strings must not move when a property is added
    std::map<std::string, size_t> index_;
    std::vector<PropertyWrite> writes_;
};

}  // namespace velmora::host

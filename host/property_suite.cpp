// The property suite, version 1.
#include <string>

#include "host/suites.h"

namespace velmora::host {

// Values arrive as C strings and are kept as std::string.
template <typename T>
struct Stored {
    using type = T;
};
// Strings are copied into the set, so the plug-in may free or reuse its buffer once the setter
// returns.
template <>
struct Stored<const char*> {
    using type = std::string;
};

// The suite's way into PropertySet's private members, which name it as a friend. It takes the
// set's mutex itself, so that lookup, checks and the write form one step; the set's public methods
// must not be called while it is held, because the mutex is not recursive.
struct PropertySuiteAccess {
    template <typename T>
    static std::vector<T>& storage(Property& p);

    // Writes values[0..count) at `index`, one record per value, as the plug-in asked.
    template <typename T>
    static OfxStatus set(OfxPropertySetHandle handle, const char* name, PropertyKind kind, int index,
                         const T* in, int count) {
        PropertySet* set = PropertySet::fromHandle(handle);
        // The argument failures up to here and in the next three tests return without a log
        // record; the log starts once the handle, name, range and input pointer are usable.
        if (set == nullptr) return kOfxStatErrBadHandle;
        if (name == nullptr) return kOfxStatErrUnknown;
        if (count < 0 || index < 0) return kOfxStatErrBadIndex;
        if (count > 0 && in == nullptr) return kOfxStatErrValue;
        // Asked before the mutex is taken, so the gate does not run under the set's lock. The
        // answer is acted on later, once it can be logged.
        std::optional<OfxStatus> refused = gateNamed(set->owner_, HostGate::Named::PropertySetter, name);

        std::lock_guard<std::mutex> lock(set->mutex_);
        // Logs refused and failed writes as well as successful ones, and passes the status through
        // so that each exit below can log and return in one statement. It must run with the mutex
        // held.
        auto record = [&](OfxStatus status) {
            // A call with count 0 still leaves one record, with an empty value. Three values
            // written at index 0 leave records with indices 0, 1 and 2, all with the same status.
            for (int i = 0; i < (count == 0 ? 1 : count); ++i) {
                Property shown{name, kind, {}, {}, {}, {}};
                // A temporary one-value property lets format(0) print the value as Property does
                // elsewhere. The kind must match T, or the value would land in a vector that
                // format does not read.
                if (count > 0) storage<typename Stored<T>::type>(shown).push_back(convert(in[i]));
                set->writes_.push_back(PropertyWrite{name, index + i, kind, count > 0 ? shown.format(0) : "", status});
            }
            return status;
        };
        if (refused) return record(*refused);
        PropertySet::Entry* e = set->entry(name);
        if (e == nullptr) {
            // Checked before make, so a refused name does not appear in the set.
            if (!set->extensible_) return record(kOfxStatErrUnknown);
            // A new property has dimension 0, so 0 is the only index open to it. Testing this
            // before make avoids leaving an empty property behind.
            if (index != 0) return record(kOfxStatErrBadIndex);
            e = &set->make(name, kind);
        }
        // The suite does not re-type a property; only the host-side calls do that, through make.
        if (e->value.kind != kind) return record(kOfxStatErrValue);
        auto& stored = storage<typename Stored<T>::type>(e->value);
        // Equality is allowed and means append: with two values stored, index 2 passes and index 3
        // is refused.
        if (static_cast<size_t>(index) > stored.size()) return record(kOfxStatErrBadIndex);
        // Grows the vector only when the write reaches past its end: two values stored and one
        // written at index 2 make three. Values outside the written range stay as they were.
        if (stored.size() < static_cast<size_t>(index + count)) stored.resize(static_cast<size_t>(index + count));
        for (int i = 0; i < count; ++i) stored[static_cast<size_t>(index + i)] = convert(in[i]);
        return record(kOfxStatOK);
    }

    // Reads count values starting at index. Strings come back as pointers into the set.
    template <typename T, typename Out>
    static OfxStatus get(OfxPropertySetHandle handle, const char* name, PropertyKind kind, int index, Out* out,
                         int count) {
        PropertySet* set = PropertySet::fromHandle(handle);
        if (set == nullptr) return kOfxStatErrBadHandle;
        if (name == nullptr) return kOfxStatErrUnknown;
        // Checked even for count 0, so the N getters need an output pointer in any case.
        if (out == nullptr) return kOfxStatErrValue;
        std::optional<OfxStatus> refused = gateNamed(set->owner_, HostGate::Named::PropertyGetter, name);
        // A refused read leaves the output untouched and, like other reads, adds nothing to the
        // write log.
        if (refused) return *refused;

        std::lock_guard<std::mutex> lock(set->mutex_);
        PropertySet::Entry* e = set->entry(name);
        if (e == nullptr) return kOfxStatErrUnknown;
        if (e->value.kind != kind) return kOfxStatErrValue;
        std::vector<T>& stored = storage<T>(e->value);
        // The signs are tested before the casts, since a negative int would become a huge size_t.
        // The whole range must fit: with three values stored, index 1 and count 2 pass, while
        // count 4 from index 0 fails without writing any output.
        if (index < 0 || count < 0 || static_cast<size_t>(index) + static_cast<size_t>(count) > stored.size()) {
            return kOfxStatErrBadIndex;
        }
        // The reference into the stored vector matters for strings: the pointer handed out has to
        // aim at the set's own text, not at a copy.
        for (int i = 0; i < count; ++i) out[i] = expose(stored[static_cast<size_t>(index + i)]);
        return kOfxStatOK;
    }

    static OfxStatus reset(OfxPropertySetHandle handle, const char* name) {
        PropertySet* set = PropertySet::fromHandle(handle);
        if (set == nullptr) return kOfxStatErrBadHandle;
        if (name == nullptr) return kOfxStatErrUnknown;
        std::lock_guard<std::mutex> lock(set->mutex_);
        PropertySet::Entry* e = set->entry(name);
        if (e == nullptr) return kOfxStatErrUnknown;
        // Restores the dimension along with the values, so elements appended since the define
        // disappear. Resetting is not added to the write log.
        e->value = e->defaults;
        return kOfxStatOK;
    }

    static OfxStatus dimension(OfxPropertySetHandle handle, const char* name, int* count) {
        PropertySet* set = PropertySet::fromHandle(handle);
        if (set == nullptr) return kOfxStatErrBadHandle;
        if (name == nullptr) return kOfxStatErrUnknown;
        // An unknown name answers an error below and leaves *count unchanged, in contrast to
        // PropertySet::dimension, which reports -1.
        if (count == nullptr) return kOfxStatErrValue;
        std::lock_guard<std::mutex> lock(set->mutex_);
        PropertySet::Entry* e = set->entry(name);
        if (e == nullptr) return kOfxStatErrUnknown;
        *count = e->value.dimension();
        return kOfxStatOK;
    }

    static int convert(int v) { return v; }
    static double convert(double v) { return v; }
    static void* convert(void* v) { return v; }
    // Constructing a std::string from null is undefined, so a null value is stored as an empty
    // string.
    static std::string convert(const char* v) { return v == nullptr ? std::string() : std::string(v); }
    static int expose(int v) { return v; }
    static double expose(double v) { return v; }
    static void* expose(void* v) { return v; }
    // Takes a reference so that the pointer outlives the call. For an empty string, &v[0] points
    // at the terminating null, so the plug-in still gets a valid C string.
    static char* expose(std::string& v) { return &v[0]; }
};

// These specializations tie each stored type to its vector in Property. The kind passed beside the
// type must agree with them, which the wrappers below ensure by always pairing the two.
template <>
std::vector<int>& PropertySuiteAccess::storage<int>(Property& p) { return p.ints; }
template <>
std::vector<double>& PropertySuiteAccess::storage<double>(Property& p) { return p.doubles; }
template <>
std::vector<void*>& PropertySuiteAccess::storage<void*>(Property& p) { return p.pointers; }
template <>
std::vector<std::string>& PropertySuiteAccess::storage<std::string>(Property& p) { return p.strings; }

namespace {

using A = PropertySuiteAccess;
constexpr PropertyKind kInt = PropertyKind::Int;
constexpr PropertyKind kDouble = PropertyKind::Double;
constexpr PropertyKind kString = PropertyKind::String;
constexpr PropertyKind kPointer = PropertyKind::Pointer;


// Asks the set's host's gate first, so a refused call leaves everything untouched.
template <typename F>
OfxStatus counted(const char* member, OfxPropertySetHandle handle, F&& f) {
    return guarded([&] {
        // A handle that is not live has no owner to ask, so the gate is skipped and f answers
        // kOfxStatErrBadHandle from its own check.
        if (PropertySet* set = PropertySet::fromHandle(handle)) {
            if (auto refused = gateCall(set->owner(), member)) return *refused;
        }
        return f();
    });
}

// The single-value setters pass the address of their own parameter as an array of one. That is
// enough because set copies the value before it returns.
OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
    return counted("propSetPointer", h, [&] { return A::set<void*>(h, n, kPointer, i, &v, 1); });
}
OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    return counted("propSetString", h, [&] { return A::set<const char*>(h, n, kString, i, &v, 1); });
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
    return counted("propSetDouble", h, [&] { return A::set<double>(h, n, kDouble, i, &v, 1); });
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
    return counted("propSetInt", h, [&] { return A::set<int>(h, n, kInt, i, &v, 1); });
}
// The N forms have no index and start at 0, so a call with c = 3 covers elements 0 to 2.
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
    return counted("propSetPointerN", h, [&] { return A::set<void*>(h, n, kPointer, 0, v, c); });
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
    return counted("propSetStringN", h, [&] { return A::set<const char*>(h, n, kString, 0, v, c); });
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
    return counted("propSetDoubleN", h, [&] { return A::set<double>(h, n, kDouble, 0, v, c); });
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
    return counted("propSetIntN", h, [&] { return A::set<int>(h, n, kInt, 0, v, c); });
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
    return counted("propGetPointer", h, [&] { return A::get<void*>(h, n, kPointer, i, v, 1); });
}
// The template type is std::string while the output is char*, because reading goes through the
// stored type and expose turns it into a pointer.
OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
    return counted("propGetString", h, [&] { return A::get<std::string>(h, n, kString, i, v, 1); });
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
    return counted("propGetDouble", h, [&] { return A::get<double>(h, n, kDouble, i, v, 1); });
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
    return counted("propGetInt", h, [&] { return A::get<int>(h, n, kInt, i, v, 1); });
}
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
    return counted("propGetPointerN", h, [&] { return A::get<void*>(h, n, kPointer, 0, v, c); });
}
// Each pointer aims at a separate string in the set; the plug-in must not free them.
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
    return counted("propGetStringN", h, [&] { return A::get<std::string>(h, n, kString, 0, v, c); });
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
    return counted("propGetDoubleN", h, [&] { return A::get<double>(h, n, kDouble, 0, v, c); });
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
    return counted("propGetIntN", h, [&] { return A::get<int>(h, n, kInt, 0, v, c); });
}
OfxStatus propReset(OfxPropertySetHandle h, const char* n) {
    return counted("propReset", h, [&] { return A::reset(h, n); });
}
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* n, int* c) {
    return counted("propGetDimension", h, [&] { return A::dimension(h, n, c); });
}

// The initializers are matched by position, so their order must be that of the OfxPropertySuiteV1
// members. Two entries with the same signature, if swapped, would still compile.
const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,     propSetPointerN, propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString,  propGetDouble,   propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,    propReset,       propGetDimension,
};

}  // namespace

// The table has static storage, so the pointer does not depend on the lifetime of any host or
// property set.
const OfxPropertySuiteV1* propertySuiteV1() { return &kPropertySuite; }

}  // namespace velmora::host

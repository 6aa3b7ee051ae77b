// Parameters as the plug-in declared them, and their values.
#include <cfloat>
#include <climits>
#include <cstring>

#include "host/handle_registry.h"
#include "host/ofx_host.h"

namespace velmora::host {
namespace {

// Keeps what a plug-in declared about a parameter in a property set and the parameter's values in
// vectors beside it. A table turns the type string into a value kind and a dimension; the Param
// constructor looks its type up there, defines the matching default properties and registers its
// address as a handle. On a descriptor, reads show the default property and writes are refused. On
// an instance, both go to the current value or to a map of keys, under the parameter's mutex.
// ParamSet owns the parameters in declaration order and lends out raw pointers that last as long
// as it does.
struct TypeShape {
    const char* type;
    ValueKind kind;
    int dimension;
};

// Value types the host keeps; anything else is refused at definition.
constexpr TypeShape kShapes[] = {
    {kOfxParamTypeInteger, ValueKind::Int, 1},      {kOfxParamTypeInteger2D, ValueKind::Int, 2},
    {kOfxParamTypeInteger3D, ValueKind::Int, 3},    {kOfxParamTypeBoolean, ValueKind::Int, 1},
    {kOfxParamTypeChoice, ValueKind::Int, 1},       {kOfxParamTypeDouble, ValueKind::Double, 1},
    {kOfxParamTypeDouble2D, ValueKind::Double, 2},  {kOfxParamTypeDouble3D, ValueKind::Double, 3},
    {kOfxParamTypeRGB, ValueKind::Double, 3},       {kOfxParamTypeRGBA, ValueKind::Double, 4},
    {kOfxParamTypeGroup, ValueKind::None, 0},       {kOfxParamTypePage, ValueKind::None, 0},
    {kOfxParamTypePushButton, ValueKind::None, 0},
};

const TypeShape* shapeOf(const std::string& type) {
    for (const TypeShape& shape : kShapes) {
        // The left side is a std::string, so this compares characters, not pointers.
        if (type == shape.type) return &shape;
    }
    return nullptr;
}

// Narrower than ValueKind::Double: RGB and RGBA also hold doubles but are left out, so they get no
// double type, digits or increment.
bool isDoubleType(const std::string& type) {
    return type == kOfxParamTypeDouble || type == kOfxParamTypeDouble2D || type == kOfxParamTypeDouble3D;
}

// The properties a parameter descriptor carries, with the defaults hosts give them.
void describe(PropertySet& p, const std::string& type, const std::string& name, ValueKind kind, int dim) {
    p.defineString(kOfxPropType, {kOfxTypeParameter});
    p.defineString(kOfxPropName, {name});
    // The labels start as the name, so a parameter the plug-in never labels still shows something.
    p.defineString(kOfxPropLabel, {name});
    p.defineString(kOfxPropShortLabel, {name});
    p.defineString(kOfxPropLongLabel, {name});
    p.defineString(kOfxParamPropType, {type});
    p.defineString(kOfxParamPropHint, {""});
    p.defineString(kOfxParamPropScriptName, {name});
    p.defineString(kOfxParamPropParent, {""});
    p.defineInt(kOfxParamPropSecret, {0});
    p.defineInt(kOfxParamPropEnabled, {1});
    p.defineInt(kOfxParamPropEvaluateOnChange, {1});
    // This is OpenFX's own spelling. Correcting it would define a different property.
    p.defineInt("OfxParamPropPersistant", {1});
    p.defineInt("OfxParamPropCanUndo", {1});
    p.definePointer("OfxParamPropDataPtr", {nullptr});
    p.defineString("OfxParamPropCacheInvalidation", {"OfxParamInvalidateValueChange"});
    p.definePointer("OfxParamPropInteractV1", {nullptr});
    if (kind != ValueKind::None) {
        p.defineInt(kOfxParamPropAnimates, {1});
        p.defineInt("OfxParamPropIsAnimating", {0});
        p.defineInt("OfxParamPropIsAutoKeying", {0});
    }
    // Only consulted for Int kinds: booleans and choices get a default but no minimum or maximum.
    const bool numeric = type != kOfxParamTypeBoolean && type != kOfxParamTypeChoice;
    if (kind == ValueKind::Int) {
        // One entry per dimension, so an Integer3D starts with {0, 0, 0}.
        p.defineInt(kOfxParamPropDefault, std::vector<int>(static_cast<size_t>(dim), 0));
        if (numeric) {
            // The full int range stands for no limit. The limits are only declared here; setInts
            // does not hold values to them.
            p.defineInt(kOfxParamPropMin, std::vector<int>(static_cast<size_t>(dim), INT_MIN));
            p.defineInt(kOfxParamPropMax, std::vector<int>(static_cast<size_t>(dim), INT_MAX));
            p.defineInt(kOfxParamPropDisplayMin, std::vector<int>(static_cast<size_t>(dim), INT_MIN));
            p.defineInt(kOfxParamPropDisplayMax, std::vector<int>(static_cast<size_t>(dim), INT_MAX));
        }
    } else if (kind == ValueKind::Double) {
        p.defineDouble(kOfxParamPropDefault, std::vector<double>(static_cast<size_t>(dim), 0.0));
        // The lower limit is -DBL_MAX, because DBL_MIN is the smallest positive normal double, not
        // the most negative one.
        p.defineDouble(kOfxParamPropMin, std::vector<double>(static_cast<size_t>(dim), -DBL_MAX));
        p.defineDouble(kOfxParamPropMax, std::vector<double>(static_cast<size_t>(dim), DBL_MAX));
        p.defineDouble(kOfxParamPropDisplayMin, std::vector<double>(static_cast<size_t>(dim), -DBL_MAX));
        p.defineDouble(kOfxParamPropDisplayMax, std::vector<double>(static_cast<size_t>(dim), DBL_MAX));
    }
    if (isDoubleType(type)) {
        p.defineString(kOfxParamPropDoubleType, {kOfxParamDoubleTypePlain});
        p.defineInt(kOfxParamPropDigits, {2});
        p.defineDouble(kOfxParamPropIncrement, {1.0});
    }
    if (type == kOfxParamTypeChoice) {
        // Starts without options, so setInts refuses every index, 0 included, until the plug-in
        // has added some.
        p.defineString(kOfxParamPropChoiceOption, {});
        p.defineInt("OfxParamPropChoiceOrder", {});
    }
    if (type == kOfxParamTypeGroup) p.defineInt(kOfxParamPropGroupOpen, {1});
    if (type == kOfxParamTypePage) p.defineString(kOfxParamPropPageChild, {});
}

}  // namespace

// Lets paramDefine refuse an unknown type before a Param is built; the constructor itself would
// accept it and end up with kind None and dimension 0.
bool paramTypeSupported(const std::string& type) { return shapeOf(type) != nullptr; }

Param::Param(Effect* effect, std::string type, std::string name)
    : effect_(effect), type_(std::move(type)), name_(std::move(name)),
      properties_(std::make_unique<PropertySet>(&effect->host(), false)) {
    // Reads the member type_, since the argument has been moved from by now. The same goes for the
    // name below.
    if (const TypeShape* shape = shapeOf(type_)) {
        valueKind_ = shape->kind;
        dimension_ = shape->dimension;
    }
    describe(*properties_, type_, name_, valueKind_, dimension_);
    // Comes last, so the handle only becomes known once the properties exist, and an exception
    // thrown earlier leaves no entry for an object that was never finished.
    registerHandle(this, HandleKind::Param);
}

// The body runs before the members are destroyed, so the handle is withdrawn while the object is
// still whole.
Param::~Param() { unregisterHandle(this); }

OfxParamHandle Param::handle() const { return reinterpret_cast<OfxParamHandle>(const_cast<Param*>(this)); }

Param* Param::fromHandle(OfxParamHandle handle) {
    void* object = reinterpret_cast<void*>(handle);
    // The registry is asked about the bare address first; the pointer is treated as a Param only
    // after it confirms a live one.
    return isLiveHandle(object, HandleKind::Param) ? static_cast<Param*>(object) : nullptr;
}

std::vector<double> Param::doubles(std::optional<double> time) const {
    // The wrong kind gives an empty list, not an error, so callers must check the size before
    // indexing.
    if (valueKind_ != ValueKind::Double) return {};
    // A descriptor has no value of its own: it shows its default.
    if (!effect_->isInstance()) return properties_->getDoubles(kOfxParamPropDefault);
    std::lock_guard<std::mutex> lock(valueMutex_);
    if (time) {
        auto key = doubleKeys_.find(*time);
        // Returned by value, so the caller's copy stays intact when another thread sets the value
        // after the lock is gone.
        if (key != doubleKeys_.end()) return key->second;
    }
    return doubleValues_;
}

std::vector<int> Param::ints(std::optional<double> time) const {
    if (valueKind_ != ValueKind::Int) return {};
    if (!effect_->isInstance()) return properties_->getInts(kOfxParamPropDefault);
    std::lock_guard<std::mutex> lock(valueMutex_);
    if (time) {
        auto key = intKeys_.find(*time);
        if (key != intKeys_.end()) return key->second;
    }
    return intValues_;
}

OfxStatus Param::setDoubles(const std::vector<double>& values, std::optional<double> time) {
    // Kind and count are checked before the instance test, so two values for an RGB give
    // kOfxStatErrValue even on a descriptor.
    if (valueKind_ != ValueKind::Double || static_cast<int>(values.size()) != dimension_) return kOfxStatErrValue;
    if (!effect_->isInstance()) return kOfxStatErrBadHandle;
    std::lock_guard<std::mutex> lock(valueMutex_);
    if (time) {
        // Replaces a key already at this time; doubleValues_ is not touched.
        doubleKeys_[*time] = values;
    } else {
        doubleValues_ = values;
    }
    return kOfxStatOK;
}

OfxStatus Param::setInts(const std::vector<int>& values, std::optional<double> time) {
    if (valueKind_ != ValueKind::Int || static_cast<int>(values.size()) != dimension_) return kOfxStatErrValue;
    if (!effect_->isInstance()) return kOfxStatErrBadHandle;
    std::vector<int> stored = values;
    if (type_ == kOfxParamTypeChoice) {
        const int options = properties_->dimension(kOfxParamPropChoiceOption);
        // Indexing is fine because the count was checked against a dimension of 1. With three
        // options, 0 to 2 pass and 3 is refused.
        if (stored[0] < 0 || stored[0] >= options) return kOfxStatErrValue;
    } else if (type_ == kOfxParamTypeBoolean) {
        // Any non-zero value is stored as 1, so -7 reads back as 1.
        stored[0] = stored[0] != 0 ? 1 : 0;
    }
    // Called without holding valueMutex_: setIntsUnchecked takes it, and a std::mutex locked twice
    // by one thread is undefined behaviour.
    return setIntsUnchecked(stored, time);
}

OfxStatus Param::setIntsUnchecked(const std::vector<int>& values, std::optional<double> time) {
    // Kind and count are still enforced here; only the choice range and the 0/1 rule for booleans
    // are skipped.
    if (valueKind_ != ValueKind::Int || static_cast<int>(values.size()) != dimension_) return kOfxStatErrValue;
    if (!effect_->isInstance()) return kOfxStatErrBadHandle;
    std::lock_guard<std::mutex> lock(valueMutex_);
    if (time) {
        intKeys_[*time] = values;
    } else {
        intValues_ = values;
    }
    return kOfxStatOK;
}

// These accessors read the property set on each call and cache nothing, so a changed property
// shows at once.
std::string Param::label() const { return properties_->getString(kOfxPropLabel); }
std::string Param::hint() const { return properties_->getString(kOfxParamPropHint); }
std::string Param::parent() const { return properties_->getString(kOfxParamPropParent); }
bool Param::secret() const { return properties_->getInt(kOfxParamPropSecret) != 0; }
bool Param::enabled() const { return properties_->getInt(kOfxParamPropEnabled) != 0; }
std::vector<std::string> Param::choiceOptions() const { return properties_->getStrings(kOfxParamPropChoiceOption); }
std::vector<std::string> Param::pageChildren() const { return properties_->getStrings(kOfxParamPropPageChild); }

ParamSet::ParamSet(Effect* effect) : effect_(effect) { registerHandle(this, HandleKind::ParamSet); }

ParamSet::~ParamSet() { unregisterHandle(this); }

OfxParamSetHandle ParamSet::handle() const {
    return reinterpret_cast<OfxParamSetHandle>(const_cast<ParamSet*>(this));
}

ParamSet* ParamSet::fromHandle(OfxParamSetHandle handle) {
    void* object = reinterpret_cast<void*>(handle);
    return isLiveHandle(object, HandleKind::ParamSet) ? static_cast<ParamSet*>(object) : nullptr;
}

// A snapshot taken under the lock: callers can walk it without the mutex, but parameters added
// later are not in it.
std::vector<Param*> ParamSet::params() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Param*> result;
    result.reserve(params_.size());
    for (const auto& p : params_) result.push_back(p.get());
    return result;
}

Param* ParamSet::find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& p : params_) {
        if (p->name() == name) return p.get();
    }
    return nullptr;
}

size_t ParamSet::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return params_.size();
}

// Does not look for duplicates; paramDefine does that beforehand. Since the vector holds
// unique_ptrs, its growth moves the owners but not the Params, and pointers and handles given out
// earlier stay valid.
Param* ParamSet::add(std::unique_ptr<Param> param) {
    std::lock_guard<std::mutex> lock(mutex_);
    params_.push_back(std::move(param));
    return params_.back().get();
}

}  // namespace velmora::host

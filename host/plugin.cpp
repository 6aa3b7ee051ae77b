// Opening a bundle and driving a plug-in through load, describe and unload.
#include <cstring>

#include "host/module_library.h"
#include "host/suites.h"

namespace velmora::host {
namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
    // The size test comes first because the subtraction is unsigned and would wrap for a string
    // shorter than the suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Stops at one character, so a root path of "/" survives.
std::string stripSlashes(std::string path) {
    while (path.size() > 1 && isPathSeparator(path.back())) path.pop_back();
    return path;
}

size_t lastSeparator(const std::string& path) {
    // The test reads i before decrementing it, so index 0 is still visited and the loop ends
    // without using a wrapped value.
    for (size_t i = path.size(); i-- > 0;)
        if (isPathSeparator(path[i])) return i;
    return std::string::npos;
}

std::string baseName(const std::string& path) {
    const size_t slash = lastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
    const size_t slash = lastSeparator(path);
    // A bare file name lies in the current folder, hence ".".
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A bundle folder X.ofx.bundle holds its binary at Contents/<architecture>/X.ofx, Linux-x86-64
// or Win64.
void resolve(const std::string& given, std::string* binary, std::string* bundle) {
    const std::string path = stripSlashes(given);
    // On Linux "/p/X.ofx.bundle/" loses its last slash and gives the binary
    // "/p/X.ofx.bundle/Contents/Linux-x86-64/X.ofx".
    if (endsWith(path, ".bundle")) {
        *bundle = path;
        const std::string name = baseName(path);
        *binary = path + "/Contents/" + bundleArchitecture() + "/" +
                  name.substr(0, name.size() - std::strlen(".bundle"));
        return;
    }
    *binary = path;
    // The reverse case: two levels above the file must be named Contents for the folder above that
    // to count as the bundle. Otherwise the file's own folder is reported as the bundle.
    const std::string arch = dirName(path);
    const std::string contents = dirName(arch);
    *bundle = baseName(contents) == "Contents" ? dirName(contents) : arch;
}

}  // namespace

std::unique_ptr<Plugin> Host::open(const std::string& path, std::string* error, const OpenOptions& options) {
    std::string scratch;
    // Lets the code below write a reason without testing for null each time.
    if (error == nullptr) error = &scratch;
    std::string binary;
    std::string bundle;
    resolve(path, &binary, &bundle);

    std::string reason;
    void* library = openLibrary(binary, &reason);
    if (library == nullptr) {
        *error = "cannot load " + binary + ": " + reason;
        return nullptr;
    }
    // Each failure between loading and constructing the Plugin must go through here, or the
    // library stays loaded. The reason is copied into a string before closing, since text such as
    // pluginApi lives in the binary.
    auto fail = [&](const std::string& why) -> std::unique_ptr<Plugin> {
        *error = binary + ": " + why;
        closeLibrary(library);
        return nullptr;
    };
    using CountFn = int (*)();
    using GetFn = OfxPlugin* (*)(int);
    auto count = reinterpret_cast<CountFn>(librarySymbol(library, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<GetFn>(librarySymbol(library, "OfxGetPlugin"));
    if (count == nullptr || get == nullptr) return fail("OfxGetNumberOfPlugins or OfxGetPlugin is not exported");
    const int n = count();
    // Valid indices are 0 to n - 1, so a binary that reports 0 plug-ins is refused for every
    // index.
    if (options.pluginIndex < 0 || options.pluginIndex >= n) {
        return fail("has " + std::to_string(n) + " plug-ins, no index " + std::to_string(options.pluginIndex));
    }
    const OfxPlugin* record = get(options.pluginIndex);
    if (record == nullptr) return fail("OfxGetPlugin gave no record");
    if (record->pluginApi == nullptr || std::strcmp(record->pluginApi, kOfxImageEffectPluginApi) != 0) {
        return fail(std::string("unsupported plug-in API ") + (record->pluginApi ? record->pluginApi : "(null)"));
    }
    if (record->apiVersion != kOfxImageEffectPluginApiVersion) {
        return fail("unsupported API version " + std::to_string(record->apiVersion));
    }
    if (record->setHost == nullptr || record->mainEntry == nullptr) return fail("record lacks setHost or mainEntry");

    // From here the Plugin owns the library and its destructor closes it, so fail must not be used
    // any more.
    std::unique_ptr<Plugin> plugin(new Plugin(this, library, record, binary, bundle));
    if (options.callSetHost) plugin->setHost();
    return plugin;
}

Plugin::Plugin(Host* host, void* library, const OfxPlugin* record, std::string binaryPath, std::string bundlePath)
    : host_(host), library_(library), record_(record), binaryPath_(std::move(binaryPath)),
      bundlePath_(std::move(bundlePath)) {}

// The order matters: unload runs the binary's code while the descriptors still exist, and the
// library is closed last because record_ points into it.
Plugin::~Plugin() {
    if (loaded_) unload();
    contextDescriptors_.clear();
    descriptor_.reset();
    if (library_ != nullptr) closeLibrary(library_);
}

std::string Plugin::identifier() const {
    return record_->pluginIdentifier == nullptr ? std::string() : std::string(record_->pluginIdentifier);
}

// The plug-in receives the address of a member of the Host, not a copy, which is why the Host must
// outlive it.
void Plugin::setHost() { record_->setHost(&host_->ofxHost_); }

OfxStatus Plugin::sendAction(const std::string& action, const void* handle, PropertySet* inArgs, PropertySet* outArgs) {
    return record_->mainEntry(action.c_str(), handle, inArgs != nullptr ? inArgs->handle() : nullptr,
                              outArgs != nullptr ? outArgs->handle() : nullptr);
}

OfxStatus Plugin::load() {
    const OfxStatus status = sendAction(kOfxActionLoad, nullptr);
    // A default reply counts as loaded too. After any other status the destructor sends no unload.
    loaded_ = status == kOfxStatOK || status == kOfxStatReplyDefault;
    return status;
}

OfxStatus Plugin::unload() {
    // Cleared before the action and whatever it answers, so the destructor does not send unload a
    // second time.
    loaded_ = false;
    return sendAction(kOfxActionUnload, nullptr);
}

OfxStatus Plugin::describe() {
    // Context descriptors were seeded from the descriptor about to be replaced, so they are
    // dropped with it and each context must be described again.
    contextDescriptors_.clear();
    descriptor_.reset(new Effect(Effect::Kind::Descriptor, this, ""));
    return sendAction(kOfxActionDescribe, descriptor_->handle());
}

OfxStatus Plugin::describeInContext(const std::string& context) {
    // Without an earlier describe, the context is seeded from a fresh descriptor that the plug-in
    // has not filled in.
    if (!descriptor_) descriptor_.reset(new Effect(Effect::Kind::Descriptor, this, ""));
    // Hosts describe each context on a descriptor of its own, seeded with what describe set.
    std::unique_ptr<Effect> described(new Effect(Effect::Kind::ContextDescriptor, this, context));
    described->properties().copyFrom(descriptor_->properties());
    Effect* effect = described.get();
    // Stored before the action and kept even if that fails, replacing an earlier descriptor of the
    // same context. The raw pointer taken above stays valid because the move changes only the
    // owner.
    contextDescriptors_[context] = std::move(described);
    // These arguments live only for the duration of the call.
    PropertySet in(host_, false);
    in.defineString(kOfxImageEffectPropContext, {context});
    return sendAction(kOfxImageEffectActionDescribeInContext, effect->handle(), &in);
}

Effect* Plugin::contextDescriptor(const std::string& context) const {
    auto it = contextDescriptors_.find(context);
    return it == contextDescriptors_.end() ? nullptr : it->second.get();
}

std::unique_ptr<Instance> Plugin::newInstance(const std::string& context) {
    const Effect* described = contextDescriptor(context);
    if (described == nullptr) return nullptr;
    return std::unique_ptr<Instance>(new Instance(this, *described));
}

}  // namespace velmora::host

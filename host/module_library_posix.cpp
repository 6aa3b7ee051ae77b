/*
 * Implements the plug-in loader interface on Linux with the dlopen family of calls.
 */
#include <dlfcn.h>

#include "host/module_library.h"

namespace velmora::host {

const char* bundleArchitecture() { return "Linux-x86-64"; }

bool isPathSeparator(char c) { return c == '/'; }

void* openLibrary(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here with a reason, not at its first call;
    // RTLD_LOCAL keeps the binary's symbols from resolving others.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "unknown reason";
    }
    return library;
}

void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }

void closeLibrary(void* library) { dlclose(library); }

}  // namespace velmora::host

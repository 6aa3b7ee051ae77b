// The system's loader for plug-in binaries, as this platform calls it.
#pragma once

#include <string>

namespace velmora::host {

// The folder under a bundle's Contents/ that holds this platform's binaries.
const char* bundleArchitecture();

// Whether `c` ends a folder name in a path (on Windows a backslash does too).
bool isPathSeparator(char c);

// Loads the binary at `path` (UTF-8); nullptr with the loader's reason in *error on failure.
void* openLibrary(const std::string& path, std::string* error);
void* librarySymbol(void* library, const char* name);
void closeLibrary(void* library);

}  // namespace velmora::host

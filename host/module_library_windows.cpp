/*
 * Implements the plug-in loader interface with the Win32 calls. Paths arrive as UTF-8 and are
 * widened, since the wide API is used for loading. A failed load is turned into readable text
 * through the system's message table.
 */
#include <windows.h>

#include <string>

#include "host/module_library.h"

namespace velmora::host {
namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    // The first call only measures. Because the length is passed explicitly, the count includes no
    // terminator and fits the string exactly.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

std::string systemMessage(DWORD code) {
    char* text = nullptr;
    // The system allocates this buffer, hence the LocalFree below. Inserts are ignored because no
    // arguments are supplied for them.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

const char* bundleArchitecture() { return "Win64"; }

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

void* openLibrary(const std::string& path, std::string* error) {
    // A module's own DLLs are looked for beside it, as hosts load plug-ins, not beside the host;
    // the loader does that only for a full path, written with backslashes.
    std::wstring wide = widen(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // With no buffer the result counts the terminator; on success the second call's does not, so
    // got < n means the path fitted. If either call fails, the path is used as given.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n > 0) {
        std::wstring full(n, L'\0');
        const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
        if (got > 0 && got < n) wide.assign(full.data(), got);
    }
    HMODULE library = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) *error = systemMessage(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace velmora::host

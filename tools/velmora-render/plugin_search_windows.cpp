#include <windows.h>

#include "plugin_search.h"

namespace velmora::cli {
namespace {

// An environment variable as UTF-8, whatever the process's code page; "" when unset.
std::string environment(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring wide(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, wide.data(), n);
    wide.resize(got);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), bytes, nullptr, nullptr);
    return text;
}

} // namespace

std::string architectureFolder() { return "Win64"; }

char pluginPathSeparator() { return ';'; }

// Hosts look in Common Files\OFX\Plugins, wherever the system keeps Common Files.
std::vector<std::string> standardPluginFolders() {
    std::string common = environment(L"CommonProgramFiles");
    if (common.empty()) common = "C:\\Program Files\\Common Files";
    return {common + "\\OFX\\Plugins"};
}

} // namespace velmora::cli

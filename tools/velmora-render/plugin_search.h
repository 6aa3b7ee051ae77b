#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::cli {

struct PluginNotFound : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PluginSearch {
    std::string explicitPath;              // --plugin: a bundle folder or the .ofx inside it
    std::string searchPath;                // OFX_PLUGIN_PATH, ':'-separated (';' on Windows)
    std::vector<std::string> standardDirs; // /usr/OFX/Plugins, %CommonProgramFiles%\OFX\Plugins
    std::string builtBundle;               // the bundle built beside this tool
    std::string bundleName = "Velmora.ofx.bundle";
};

// The folder name OpenFX gives this machine's binaries, e.g. "Linux-x86-64" or "Win64".
std::string architectureFolder();

// What separates the folders of OFX_PLUGIN_PATH: ':', or ';' where paths hold drive letters.
char pluginPathSeparator();

// Where hosts on this system look for plug-ins whatever OFX_PLUGIN_PATH says.
std::vector<std::string> standardPluginFolders();

// The binary inside a bundle folder, or "" when the bundle holds none for this machine.
std::string binaryInBundle(const std::string& bundle);

// Where to load the plug-in from: the explicit path when given, else the first bundle named
// `bundleName` found by a recursive walk of each search folder in order (names starting with '@'
// are skipped, as hosts do), else the built bundle. Throws PluginNotFound listing where it looked.
std::string findPlugin(const PluginSearch& search);

} // namespace velmora::cli

namespace velmora::cli {

// --plugin when given, else OFX_PLUGIN_PATH, the standard folders and the bundle this tool was
// built with.
PluginSearch defaultPluginSearch(const std::string& explicitPath);

} // namespace velmora::cli

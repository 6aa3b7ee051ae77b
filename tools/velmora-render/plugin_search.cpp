/*
 * Finds the plug-in to load by trying sources in order of priority: an explicit path, the folders
 * of the search path, the standard folders, then the built bundle. An explicit path is final: if
 * it does not work the search throws instead of going on. A bundle counts as found when it holds a
 * regular file for this machine's architecture. The separator, architecture and standard folders
 * come from the platform's own source file.
 */
#include "plugin_search.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velmora::cli {
namespace fs = std::filesystem;

namespace {

// "Velmora.ofx.bundle" gives "Velmora.ofx", the file expected inside. A name without the suffix,
// or just ".bundle", is returned whole.
std::string binaryName(const fs::path& bundle) {
    std::string name = bundle.filename().string();
    const std::string suffix = ".bundle";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    return name;
}

// Depth-first in name order, so the same tree always gives the same answer.
std::string searchFolder(const fs::path& folder, const std::string& bundleName, int depth) {
    std::error_code ec;
    // is_directory follows symbolic links, so the depth limit is what ends a walk through links
    // that form a loop.
    if (depth > 16 || !fs::is_directory(folder, ec)) return {};
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        const std::string name = entry.filename().string();
        if (name.empty() || name[0] == '@' || !fs::is_directory(entry, ec)) continue;
        if (name == bundleName) {
            // A bundle of the right name without a usable binary is passed over and not searched
            // inside, so a later one can still match.
            if (!binaryInBundle(entry.string()).empty()) return entry.string();
            continue;
        }
        std::string found = searchFolder(entry, bundleName, depth + 1);
        if (!found.empty()) return found;
    }
    return {};
}

std::vector<std::string> splitPath(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto colon = list.find(pluginPathSeparator(), start);
        std::string item =
            list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty items are dropped, so "/a::/b" with ':' gives two folders and an empty list gives
        // none.
        if (!item.empty()) out.push_back(item);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

} // namespace

std::string binaryInBundle(const std::string& bundle) {
    const fs::path binary =
        fs::path(bundle) / "Contents" / architectureFolder() / binaryName(bundle);
    std::error_code ec;
    return fs::is_regular_file(binary, ec) ? binary.string() : std::string();
}

std::string findPlugin(const PluginSearch& search) {
    std::error_code ec;
    if (!search.explicitPath.empty()) {
        const fs::path path(search.explicitPath);
        // A file is accepted as it is, without a check of its name or architecture.
        if (fs::is_regular_file(path, ec)) return path.string();
        if (fs::is_directory(path, ec)) {
            if (!binaryInBundle(path.string()).empty()) return path.string();
            throw PluginNotFound("--plugin " + path.string() + ": no " + architectureFolder() +
                                 " binary in this bundle");
        }
        throw PluginNotFound("--plugin " + path.string() + ": no such bundle or file");
    }
    std::vector<std::string> looked;
    std::vector<std::string> folders = splitPath(search.searchPath);
    // OFX_PLUGIN_PATH folders come first, so a bundle there wins over one in a standard folder.
    folders.insert(folders.end(), search.standardDirs.begin(), search.standardDirs.end());
    for (const std::string& folder : folders) {
        std::string found = searchFolder(folder, search.bundleName, 0);
        if (!found.empty()) return found;
        looked.push_back(folder);
    }
    if (!search.builtBundle.empty()) {
        if (!binaryInBundle(search.builtBundle).empty()) return search.builtBundle;
        looked.push_back(search.builtBundle);
    }
    std::string message = "no " + search.bundleName + " found; looked in";
    for (const std::string& l : looked) message += " " + l;
    throw PluginNotFound(message + "; give its folder with --plugin or OFX_PLUGIN_PATH");
}

} // namespace velmora::cli

namespace velmora::cli {

PluginSearch defaultPluginSearch(const std::string& explicitPath) {
    PluginSearch search;
    search.explicitPath = explicitPath;
    // getenv returns null for an unset variable, which must not be assigned to a string.
    if (const char* env = std::getenv("OFX_PLUGIN_PATH")) search.searchPath = env;
    search.standardDirs = standardPluginFolders();
#ifdef VELMORA_BUNDLE_DIR
    search.builtBundle = VELMORA_BUNDLE_DIR;
#endif
    return search;
}

} // namespace velmora::cli

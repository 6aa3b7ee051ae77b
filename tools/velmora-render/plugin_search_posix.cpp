/*
 * Supplies the Linux answers for the plug-in search, asking uname for the machine at run time;
 * i386 to i686 share one folder, and unknown machines keep their name.
 */
#include <sys/utsname.h>

#include "plugin_search.h"

namespace velmora::cli {

std::string architectureFolder() {
    utsname u{};
    std::string machine = ::uname(&u) == 0 ? u.machine : "x86_64";
    if (machine == "x86_64" || machine == "amd64") return "Linux-x86-64";
    if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0)
        return "Linux-x86";
    return "Linux-" + machine;
}

char pluginPathSeparator() { return ':'; }

std::vector<std::string> standardPluginFolders() { return {"/usr/OFX/Plugins"}; }

} // namespace velmora::cli

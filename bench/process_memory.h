#pragma once
// This process's resident memory as Linux reports it: a render's large arrays come straight from
// the system, so only the pages it touched show what it needed.
#include <cstring>
#include <fstream>
#include <string>

namespace velmora_bench {

// VmRSS (resident now) or VmHWM (resident at most so far) from /proc/self/status, in KiB; -1 when
// the field is missing.
inline long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::stol(line.substr(length + 1));
        }
    }
    return -1;
}

} // namespace velmora_bench

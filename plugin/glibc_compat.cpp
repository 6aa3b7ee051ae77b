// The static C++ runtime of this toolchain calls arc4random, which the C library only gained
// in 2.36. Studio Linux distributions ship 2.28 to 2.34, so the module brings its own, built on
// getrandom (2.25); the link resolves the runtime's reference here instead of in the C library.
#include <cerrno>
#include <cstdint>
#include <sys/random.h>

extern "C" __attribute__((visibility("hidden"))) uint32_t arc4random(void) {
    uint32_t value = 0;
    for (;;) {
        const ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value)) return value;
        if (got < 0 && errno != EINTR) return value;
    }
}

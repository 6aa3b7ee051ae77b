// What the module and the static C++ runtime call that the oldest supported C library lacks.
// Built only into a module linked against the glibc stand-ins (cmake/VelmoraGlibcFloor.cmake);
// every definition is hidden, so the host's own C library is untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define VELMORA_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

// 2.32. The C++ runtime skips atomic reference counts when it reads 1; a module cannot know
// whether the host has started threads, so it always says no.
VELMORA_HIDDEN char __libc_single_threaded = 0;

// 2.33 made these real functions; older C libraries only have the __xstat family behind inline
// wrappers. On x86-64 the kernel's stat record is the C library's, so the system call serves.
VELMORA_HIDDEN int fstatat(int dir, const char* path, struct stat* buf, int flags) {
    return static_cast<int>(syscall(SYS_newfstatat, dir, path, buf, flags));
}
VELMORA_HIDDEN int stat(const char* path, struct stat* buf) {
    return fstatat(AT_FDCWD, path, buf, 0);
}
VELMORA_HIDDEN int lstat(const char* path, struct stat* buf) {
    return fstatat(AT_FDCWD, path, buf, AT_SYMLINK_NOFOLLOW);
}
VELMORA_HIDDEN int fstat(int fd, struct stat* buf) {
    return fstatat(fd, "", buf, AT_EMPTY_PATH);
}
static_assert(sizeof(struct stat) == sizeof(struct stat64), "stat64 is stat on this target");
VELMORA_HIDDEN int fstatat64(int dir, const char* path, struct stat64* buf, int flags) {
    return fstatat(dir, path, reinterpret_cast<struct stat*>(buf), flags);
}
VELMORA_HIDDEN int stat64(const char* path, struct stat64* buf) {
    return fstatat64(AT_FDCWD, path, buf, 0);
}
VELMORA_HIDDEN int lstat64(const char* path, struct stat64* buf) {
    return fstatat64(AT_FDCWD, path, buf, AT_SYMLINK_NOFOLLOW);
}
VELMORA_HIDDEN int fstat64(int fd, struct stat64* buf) {
    return fstatat64(fd, "", buf, AT_EMPTY_PATH);
}

} // extern "C"

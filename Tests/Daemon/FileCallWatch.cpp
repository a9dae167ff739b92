#include "FileCallWatch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <string>

namespace filecallwatch {
namespace {

std::mutex gMutex;
Watcher gWatcher;
thread_local bool tInsideWatcher = false;

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string absolute(int folder, const char* path) {
    if (!path) return {};
    if (path[0] == '/' || folder == AT_FDCWD) {
        if (path[0] == '/') return path;
        char cwd[PATH_MAX];
        return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : std::string(path);
    }
    char target[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(folder);
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) return path;
    return std::string(target, static_cast<std::size_t>(n)) + "/" + path;
}

void report(Call call, int folder, const char* path, int flags, int result) {
    if (tInsideWatcher) return;
    Watcher watcher;
    {
        std::lock_guard lock(gMutex);
        watcher = gWatcher;
    }
    if (!watcher) return;
    int savedErrno = errno;
    tInsideWatcher = true;
    watcher(Seen{call, absolute(folder, path), flags, result});
    tInsideWatcher = false;
    errno = savedErrno;
}

mode_t modeOf(int flags, va_list modes) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(modes, int)) : 0;
}

}  // namespace

Scope::Scope(Watcher watcher) {
    std::lock_guard lock(gMutex);
    gWatcher = std::move(watcher);
}

Scope::~Scope() {
    std::lock_guard lock(gMutex);
    gWatcher = nullptr;
}

}  // namespace filecallwatch

using filecallwatch::Call;

extern "C" {

int open(const char* path, int flags, ...) {
    static const auto real = filecallwatch::next<int (*)(const char*, int, ...)>("open");
    va_list modes;
    va_start(modes, flags);
    mode_t mode = filecallwatch::modeOf(flags, modes);
    va_end(modes);
    int fd = real(path, flags, mode);
    filecallwatch::report(Call::Open, AT_FDCWD, path, flags, fd);
    return fd;
}

int open64(const char* path, int flags, ...) {
    static const auto real = filecallwatch::next<int (*)(const char*, int, ...)>("open64");
    va_list modes;
    va_start(modes, flags);
    mode_t mode = filecallwatch::modeOf(flags, modes);
    va_end(modes);
    int fd = real(path, flags, mode);
    filecallwatch::report(Call::Open, AT_FDCWD, path, flags, fd);
    return fd;
}

int openat(int folder, const char* path, int flags, ...) {
    static const auto real = filecallwatch::next<int (*)(int, const char*, int, ...)>("openat");
    va_list modes;
    va_start(modes, flags);
    mode_t mode = filecallwatch::modeOf(flags, modes);
    va_end(modes);
    int fd = real(folder, path, flags, mode);
    filecallwatch::report(Call::Open, folder, path, flags, fd);
    return fd;
}

int openat64(int folder, const char* path, int flags, ...) {
    static const auto real = filecallwatch::next<int (*)(int, const char*, int, ...)>("openat64");
    va_list modes;
    va_start(modes, flags);
    mode_t mode = filecallwatch::modeOf(flags, modes);
    va_end(modes);
    int fd = real(folder, path, flags, mode);
    filecallwatch::report(Call::Open, folder, path, flags, fd);
    return fd;
}

int unlink(const char* path) noexcept {
    static const auto real = filecallwatch::next<int (*)(const char*)>("unlink");
    int result = real(path);
    filecallwatch::report(Call::Unlink, AT_FDCWD, path, 0, result);
    return result;
}

int unlinkat(int folder, const char* path, int flags) noexcept {
    static const auto real = filecallwatch::next<int (*)(int, const char*, int)>("unlinkat");
    int result = real(folder, path, flags);
    filecallwatch::report((flags & AT_REMOVEDIR) ? Call::RemoveFolder : Call::Unlink, folder, path, 0, result);
    return result;
}

int rmdir(const char* path) noexcept {
    static const auto real = filecallwatch::next<int (*)(const char*)>("rmdir");
    int result = real(path);
    filecallwatch::report(Call::RemoveFolder, AT_FDCWD, path, 0, result);
    return result;
}

}  // extern "C"

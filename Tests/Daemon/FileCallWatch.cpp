/*
 * Interposes the C library's open, openat, unlink, unlinkat and rmdir (with the 64-bit opens as
 * aliases) in the test program. Each wrapper looks up the next definition of its call with
 * dlsym(RTLD_NEXT) once, runs it, then passes a Seen to the watcher that a Scope installed. The
 * watcher lives in one global guarded by a mutex. A thread-local flag keeps the watcher's own file
 * calls, and the getcwd and readlink that make paths absolute, from being reported in turn. errno
 * is put back after reporting, so callers still see the real call's errno.
 */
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

// Gives `path` unchanged when it is absolute. A relative path under AT_FDCWD is joined to the
// working folder, or left as is if getcwd fails. Otherwise the folder descriptor's path is read
// through /proc/self/fd: descriptor 7 open on /tmp/a with path "b" gives "/tmp/a/b". If that
// readlink fails, the relative path is given as is.
std::string absolute(int folder, const char* path) {
    if (!path) return {};
    if (path[0] == '/' || folder == AT_FDCWD) {
        if (path[0] == '/') return path;
        char cwd[PATH_MAX];
        return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : std::string(path);
    }
    char target[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(folder);
    // readlink writes no terminating NUL, so the string is built from the returned length n.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) return path;
    return std::string(target, static_cast<std::size_t>(n)) + "/" + path;
}

void report(Call call, int folder, const char* path, int flags, int result) {
    // Checked before the lock is taken, so calls made from inside the watcher neither lock nor
    // recurse.
    if (tInsideWatcher) return;
    // The watcher is copied under the lock and called outside it. A slow watcher then does not
    // block other threads, and a Scope ending meanwhile does not destroy the function while it
    // runs.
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

// The third argument exists only when O_CREAT or O_TMPFILE is set, so va_arg is read only then. It
// is read as int because variadic arguments are promoted.
mode_t modeOf(int flags, va_list modes) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(modes, int)) : 0;
}

// Calls the C library's `real` with `args`, then reports the call on `path` (relative to
// `folder`) with its result.
template <typename Real, typename... Args>
int watched(Real real, Call call, int folder, const char* path, int flags, Args... args) {
    int result = real(args...);
    report(call, folder, path, flags, result);
    return result;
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

// On this platform the 64-bit calls are the plain ones under a second name: one wrapper serves
// both.
extern "C" {

int open(const char* path, int flags, ...) {
    static const auto real = filecallwatch::next<int (*)(const char*, int, ...)>("open");
    va_list modes;
    va_start(modes, flags);
    const mode_t mode = filecallwatch::modeOf(flags, modes);
    va_end(modes);
    return filecallwatch::watched(real, Call::Open, AT_FDCWD, path, flags, path, flags, mode);
}
// Both names resolve to the one wrapper above, so a caller of either is seen.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int folder, const char* path, int flags, ...) {
    static const auto real = filecallwatch::next<int (*)(int, const char*, int, ...)>("openat");
    va_list modes;
    va_start(modes, flags);
    const mode_t mode = filecallwatch::modeOf(flags, modes);
    va_end(modes);
    return filecallwatch::watched(real, Call::Open, folder, path, flags, folder, path, flags, mode);
}
int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

int unlink(const char* path) noexcept {
    static const auto real = filecallwatch::next<int (*)(const char*)>("unlink");
    return filecallwatch::watched(real, Call::Unlink, AT_FDCWD, path, 0, path);
}

int unlinkat(int folder, const char* path, int flags) noexcept {
    static const auto real = filecallwatch::next<int (*)(int, const char*, int)>("unlinkat");
    // The reported flags stay 0 because Seen.flags is meant for opens; the real flags still go to
    // the C library.
    const Call call = (flags & AT_REMOVEDIR) ? Call::RemoveFolder : Call::Unlink;
    return filecallwatch::watched(real, call, folder, path, 0, folder, path, flags);
}

int rmdir(const char* path) noexcept {
    static const auto real = filecallwatch::next<int (*)(const char*)>("rmdir");
    return filecallwatch::watched(real, Call::RemoveFolder, AT_FDCWD, path, 0, path);
}

}  // extern "C"

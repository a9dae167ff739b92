/*
 * Keeps a locked copy of the command-line arguments that setArguments records and that arguments
 * and processName read, and answers other process facts straight from the system. The user name
 * falls back from the password database to $USER to the numeric id, and the home folder comes from
 * Roots. isMainThread caches its answer per thread.
 */
#include "Foundation/ProcessInfo.h"

#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "Foundation/Roots.h"

namespace foundation {

namespace {
std::mutex gMutex;
std::vector<std::string>& storedArguments() {
    static std::vector<std::string> args;
    return args;
}
// Trailing slashes go first, so "/usr/bin/" gives "bin"; a path without a slash is returned whole.
std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}
}  // namespace

void ProcessInfo::setArguments(int argc, char** argv) {
    std::lock_guard lock(gMutex);
    auto& args = storedArguments();
    // Clearing first means a second call replaces the list. Copying stops at argc or at the first
    // null entry, and a null argv leaves the list empty.
    args.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
}

std::vector<std::string> ProcessInfo::arguments() {
    std::lock_guard lock(gMutex);
    // Returns a copy taken under the lock, so a later setArguments cannot change what a caller
    // holds.
    return storedArguments();
}

std::string ProcessInfo::processName() {
    {
        std::lock_guard lock(gMutex);
        const auto& args = storedArguments();
        if (!args.empty() && !args[0].empty()) return lastComponent(args[0]);
    }
    // Reached when nothing was recorded or argv[0] was empty; the lock is already released here.
    return program_invocation_short_name ? std::string(program_invocation_short_name) : std::string();
}

int ProcessInfo::processIdentifier() { return static_cast<int>(getpid()); }

std::string ProcessInfo::userName() {
    // The name is copied into the returned string before any later password-database call can
    // reuse its storage.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return std::to_string(geteuid());
}

std::string ProcessInfo::homeDirectory() { return Roots::homeDirectory(); }

std::optional<std::string> ProcessInfo::environment(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

bool ProcessInfo::isMainThread() {
    // Asked on every log call; the two system calls are worth keeping per thread.
    thread_local const bool isMain = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
    return isMain;
}

}  // namespace foundation

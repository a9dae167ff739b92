#pragma once
// Facts about the running process.

#include <optional>
#include <string>
#include <vector>

namespace foundation {

class ProcessInfo {
public:
    // Programs call this first thing in main, so the process name is the whole of argv[0]'s last
    // component ("/proc/self/comm" cuts names to 15 characters).
    static void setArguments(int argc, char** argv);
    static std::vector<std::string> arguments();
    // The last path component of argv[0] (as recorded, else as the C library saw it).
    static std::string processName();
    static int processIdentifier();
    // The effective user's login name ("root" for the daemon), else $USER.
    static std::string userName();
    // The user's home folder, the user domain of the search paths.
    static std::string homeDirectory();
    static std::optional<std::string> environment(const std::string& name);
    // True on the process's initial thread.
    static bool isMainThread();
};

}  // namespace foundation

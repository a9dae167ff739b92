#include "UninstallQel.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "Foundation/Bundle.h"
#include "Foundation/FileManager.h"
#include "Foundation/Roots.h"
#include "MLog.h"
#include "Security/CodeIdentity.h"

extern char** environ;

namespace {

const char* kScriptName = "uninstallQel";
const char* kScriptType = "sh";

struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() { if (fd >= 0) ::close(fd); }
};

foundation::ErrorPtr copyContents(int from, int to, const std::string& destination) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return foundation::Error::fileError(errno, destination, false);
        if (n == 0) return nullptr;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return foundation::Error::fileError(errno, destination, true);
            done += w;
        }
    }
}

// Why the copy at `path` (made as `made`) could have been changed by someone else, or none.
std::optional<std::string> tamperRisk(const std::string& path, const struct stat& made) {
    std::string folder = path.substr(0, path.rfind('/'));
    struct stat dir {}, now {};
    if (::stat(folder.empty() ? "/" : folder.c_str(), &dir) != 0) return "the temporary folder is gone";
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) && !(dir.st_mode & S_ISVTX))
        return "the temporary folder is writable by others";
    if (dir.st_uid != 0 && dir.st_uid != ::geteuid()) return "the temporary folder belongs to another user";
    if (::lstat(path.c_str(), &now) != 0) return "the copy is gone";
    if (now.st_dev != made.st_dev || now.st_ino != made.st_ino || !S_ISREG(now.st_mode))
        return "the copy was replaced";
    if (now.st_uid != ::geteuid() || (now.st_mode & 07777) != 0555 || now.st_nlink != 1)
        return "the copy has another owner, mode or links";
    return std::nullopt;
}

}  // namespace

UninstallQel::UninstallQel(foundation::URLPtr location, std::optional<security::Requirement> scriptRequirement)
    : applicationLocation(std::move(location)), scriptRequirement_(std::move(scriptRequirement)) {}

void UninstallQel::run(const std::string& calledFrom) {
    MLog("run uninstaller", "run(calledFrom:)");
    std::optional<std::string> pathToStart;
    if (applicationLocation) {
        if (auto bundle = foundation::Bundle::bundleWithURL(*applicationLocation))
            if (auto script = bundle->pathForResource(kScriptName, kScriptType))
                pathToStart = copyUninstallFileScriptToTmpDir(foundation::Roots::fileSystemPath(*script));
        foundation::FileManager().removeItemAtURL(*applicationLocation);
    }
    if (pathToStart) runUninstallQelScript(*pathToStart, calledFrom);
}

std::optional<std::string> UninstallQel::copyUninstallFileScriptToTmpDir(const std::string& scriptPath) {
    std::string destination = foundation::NSTemporaryDirectory();
    if (destination.empty() || destination.back() != '/') destination += '/';
    destination += scriptPath.substr(scriptPath.rfind('/') + 1);

    auto failed = [](const foundation::ErrorPtr& error) -> std::optional<std::string> {
        MLog("Error copy uninstall script file: " + error->description(), "copyUninstallFileScriptToTmpDir(_:)");
        return std::nullopt;
    };
    foundation::FileManager fileManager;
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0)
        if (auto error = fileManager.removeItemAtPath(destination)) return failed(error);

    Descriptor source(::open(scriptPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.fd < 0) return failed(foundation::Error::fileError(errno, scriptPath, false));
    // O_EXCL: a file someone else put there meanwhile is never reused.
    Descriptor copy(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (copy.fd < 0) return failed(foundation::Error::fileError(errno, destination, true));
    if (auto error = copyContents(source.fd, copy.fd, destination)) return failed(error);
    struct stat made {};
    if (::fchmod(copy.fd, 0555) != 0 || ::fstat(copy.fd, &made) != 0)
        return failed(foundation::Error::fileError(errno, destination, true));

    auto refuse = [&](const std::string& why) -> std::optional<std::string> {
        MLog("uninstall script refused: " + why, "copyUninstallFileScriptToTmpDir(_:)");
        fileManager.removeItemAtPath(destination);
        return std::nullopt;
    };
    if (!scriptRequirement_) return refuse("no signing requirement is configured");
    if (auto risk = tamperRisk(destination, made)) return refuse(*risk);
    Descriptor check(::open(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (check.fd < 0 || ::fstat(check.fd, &opened) != 0 || opened.st_ino != made.st_ino)
        return refuse("the copy cannot be read back");
    auto identity = security::CodeIdentity::ofDescriptor(check.fd, destination,
                                                         security::Signature::pathForFile(scriptPath));
    if (!identity) return refuse(identity.error()->localizedDescription());
    if (auto failure = security::checkRequirement(identity.value(), *scriptRequirement_)) return refuse(*failure);
    return destination;
}

void UninstallQel::runUninstallQelScript(const std::string& path, const std::string& calledFrom) {
    MLog("runUninstallQelScript: " + path, "runUninstallQelScript(_:calledFrom:)");
    // Output nobody reads goes to /dev/null, so a talkative script never blocks on a full pipe.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(calledFrom.c_str()), nullptr};
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        MLog("Can't start uninstall script " + path + ": " + std::strerror(error), "runUninstallQelScript(_:calledFrom:)");
        return;
    }
    // Not waited for, only reaped, so no zombie is left behind.
    std::thread([pid] { while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {} }).detach();
}

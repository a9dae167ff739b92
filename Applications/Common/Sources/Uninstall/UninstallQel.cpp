#include "UninstallQel.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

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
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i <= path.size();) {
        auto next = path.find('/', i);
        if (next == std::string::npos) next = path.size();
        if (next > i) out.push_back(path.substr(i, next - i));
        i = next + 1;
    }
    return out;
}

// Opens `components` one by one below `folder`, never following a link: every folder with
// O_NOFOLLOW, the last item without blocking (a FIFO opens at once and is then refused by its
// type, never read). Sets `why` and returns -1 when any step is a link, "." or "..", or fails.
int openWithoutLinks(int folder, const std::vector<std::string>& components, std::string& why) {
    if (components.empty()) {
        why = "an empty path";
        return -1;
    }
    int current = ::dup(folder);
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& c = components[i];
        if (c == "." || c == "..") {
            ::close(current);
            why = "a \"" + c + "\" component";
            return -1;
        }
        bool last = i + 1 == components.size();
        int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
        int next = ::openat(current, c.c_str(), flags);
        int error = errno;
        ::close(current);
        if (next < 0) {
            // ELOOP: a link; ENOTDIR: a link or a file where a folder should be.
            bool link = error == ELOOP || error == ENOTDIR;
            why = (link ? "a link or not a folder at \"" : "cannot open \"") + c + "\": " + std::strerror(error);
            return -1;
        }
        current = next;
    }
    return current;
}

// Copies at most `limit` bytes; EFBIG when the source holds more.
int copyBounded(int from, int to, off_t limit) {
    char buffer[65536];
    off_t total = 0;
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        total += n;
        if (total > limit) return EFBIG;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            done += w;
        }
    }
}

// Why the copy at `path` (made as `made`, now of mode `mode`) could have been changed by someone
// else, or none.
std::optional<std::string> tamperRisk(const std::string& path, const struct stat& made, mode_t mode) {
    std::string folder = path.substr(0, path.rfind('/'));
    struct stat dir {}, now {};
    if (::stat(folder.empty() ? "/" : folder.c_str(), &dir) != 0) return "the temporary folder is gone";
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) && !(dir.st_mode & S_ISVTX))
        return "the temporary folder is writable by others";
    if (dir.st_uid != 0 && dir.st_uid != ::geteuid()) return "the temporary folder belongs to another user";
    if (::lstat(path.c_str(), &now) != 0) return "the copy is gone";
    if (now.st_dev != made.st_dev || now.st_ino != made.st_ino || !S_ISREG(now.st_mode))
        return "the copy was replaced";
    if (now.st_uid != ::geteuid() || (now.st_mode & 07777) != mode || now.st_nlink != 1)
        return "the copy has another owner, mode or links";
    return std::nullopt;
}

// Removes the copy at `path` only while it is still the file we made.
void removeCopy(const std::string& path, const struct stat& made) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
        ::unlink(path.c_str());
}

}  // namespace

UninstallQel::UninstallQel(foundation::URLPtr location, std::optional<security::Requirement> scriptRequirement,
                           std::optional<foundation::UserIdentity> runAs)
    : applicationLocation(std::move(location)), scriptRequirement_(std::move(scriptRequirement)), runAs_(std::move(runAs)) {}

void UninstallQel::run(const std::string& calledFrom) {
    MLog("run uninstaller", "run(calledFrom:)");
    std::optional<std::string> pathToStart;
    if (applicationLocation) {
        if (auto bundle = foundation::Bundle::bundleWithURL(*applicationLocation))
            if (auto script = bundle->pathForResource(kScriptName, kScriptType))
                pathToStart = copyUninstallFileScriptToTmpDir(*script);
        foundation::FileManager().removeItemAtURL(*applicationLocation);
    }
    if (pathToStart) runUninstallQelScript(*pathToStart, calledFrom);
}

std::optional<std::string> UninstallQel::copyUninstallFileScriptToTmpDir(const std::string& scriptPath) {
    const char* function = "copyUninstallFileScriptToTmpDir(_:)";
    std::string destination = foundation::NSTemporaryDirectory();
    if (destination.empty() || destination.back() != '/') destination += '/';
    destination += scriptPath.substr(scriptPath.rfind('/') + 1);

    auto refuse = [&](const std::string& why) -> std::optional<std::string> {
        MLog("uninstall script refused: " + why, function);
        return std::nullopt;
    };
    // The script is read as root: from the root folder down to the script, no step may be a
    // link, and only a regular file of bounded size is read at all.
    std::string bundlePath = applicationLocation->path();
    if (scriptPath.compare(0, bundlePath.size() + 1, bundlePath + "/") != 0)
        return refuse(scriptPath + " is not inside the bundle");
    std::string why;
    auto components = componentsOf(foundation::Roots::fileSystemPath(bundlePath));
    auto inside = componentsOf(scriptPath.substr(bundlePath.size() + 1));
    components.insert(components.end(), inside.begin(), inside.end());
    Descriptor root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Descriptor source(root.fd < 0 ? -1 : openWithoutLinks(root.fd, components, why));
    if (source.fd < 0) return refuse(scriptPath + ": " + why);
    struct stat original {};
    if (::fstat(source.fd, &original) != 0) return refuse(scriptPath + ": " + std::strerror(errno));
    if (!S_ISREG(original.st_mode)) return refuse(scriptPath + " is not a regular file");
    if (original.st_size > kMaxScriptSize)
        return refuse(scriptPath + " is larger than " + std::to_string(kMaxScriptSize) + " bytes");
    // Back to blocking reads, now that it is known to be a regular file.
    ::fcntl(source.fd, F_SETFL, ::fcntl(source.fd, F_GETFL) & ~O_NONBLOCK);

    auto failed = [&](const foundation::ErrorPtr& error) -> std::optional<std::string> {
        MLog("Error copy uninstall script file: " + error->description(), function);
        return std::nullopt;
    };
    foundation::FileManager fileManager;
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0)
        if (auto error = fileManager.removeItemAtPath(destination)) return failed(error);
    // O_EXCL: a file someone else put there meanwhile is never reused. Owner-only until every
    // check has passed.
    Descriptor copy(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (copy.fd < 0) return failed(foundation::Error::fileError(errno, destination, true));
    struct stat made {};
    if (::fstat(copy.fd, &made) != 0 || ::fchmod(copy.fd, 0700) != 0) {
        int error = errno;
        ::unlink(destination.c_str());
        return failed(foundation::Error::fileError(error, destination, true));
    }
    auto discard = [&](std::optional<std::string> result) {
        removeCopy(destination, made);
        return result;
    };
    if (int error = copyBounded(source.fd, copy.fd, kMaxScriptSize)) {
        if (error == EFBIG)
            return discard(refuse(scriptPath + " is larger than " + std::to_string(kMaxScriptSize) + " bytes"));
        return discard(failed(foundation::Error::fileError(error, destination, true)));
    }

    if (!scriptRequirement_) return discard(refuse("no signing requirement is configured"));
    if (auto risk = tamperRisk(destination, made, 0700)) return discard(refuse(*risk));
    Descriptor check(::open(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (check.fd < 0 || ::fstat(check.fd, &opened) != 0 || opened.st_ino != made.st_ino)
        return discard(refuse("the copy cannot be read back"));
    auto identity = security::CodeIdentity::ofDescriptor(check.fd, destination,
                                                         security::Signature::pathForFile(
                                                             foundation::Roots::fileSystemPath(scriptPath)));
    if (!identity) return discard(refuse(identity.error()->localizedDescription()));
    if (auto failure = security::checkRequirement(identity.value(), *scriptRequirement_))
        return discard(refuse(*failure));
    if (::fchmod(copy.fd, 0555) != 0) return discard(failed(foundation::Error::fileError(errno, destination, true)));
    if (auto risk = tamperRisk(destination, made, 0555)) return discard(refuse(*risk));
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

#include "UninstallQel.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Foundation/Bundle.h"
#include "Foundation/FileManager.h"
#include "Foundation/Roots.h"
#include "MLog.h"
#include "Security/CodeIdentity.h"

extern char** environ;

namespace {

using foundation::FileDescriptor;

const char* kScriptName = "uninstallQel";
const char* kScriptType = "sh";

// The user whose rights the calling thread's file access has (the daemon may lend a thread a
// requesting user's file-system ids). setfsuid with an invalid id only reports.
uid_t fileSystemUid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }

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

bool sameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// The private folder and the copy in it, as made.
struct UninstallScriptCopy {
    std::string temporaryFolder, folder, path;
    FileDescriptor folderFd;
    struct stat folderMade {
    }, made{};
};

namespace {

using Copy = UninstallScriptCopy;

// Why the copy (its folder now of mode `folderMode`, itself of mode `mode`) could have been
// changed by someone else, or none. Its path is what gets started, so each step of it counts.
std::optional<std::string> tamperRisk(const Copy& copy, mode_t folderMode, mode_t mode) {
    struct stat dir {
    }, folder{}, now{};
    if (::stat(copy.temporaryFolder.c_str(), &dir) != 0) return "the temporary folder is gone";
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) && !(dir.st_mode & S_ISVTX))
        return "the temporary folder is writable by others";
    if (dir.st_uid != 0 && dir.st_uid != copy.folderMade.st_uid) return "the temporary folder belongs to another user";
    if (::lstat(copy.folder.c_str(), &folder) != 0 || !sameItem(folder, copy.folderMade) || !S_ISDIR(folder.st_mode))
        return "the private folder was replaced";
    if (folder.st_uid != copy.folderMade.st_uid || (folder.st_mode & 07777) != folderMode)
        return "the private folder has another owner or mode";
    if (::lstat(copy.path.c_str(), &now) != 0) return "the copy is gone";
    if (!sameItem(now, copy.made) || !S_ISREG(now.st_mode)) return "the copy was replaced";
    if (now.st_uid != copy.made.st_uid || (now.st_mode & 07777) != mode || now.st_nlink != 1)
        return "the copy has another owner, mode or links";
    return std::nullopt;
}

// Removes the copy and its folder, only while the copy is still the file that was made.
void removeCopy(int folder, const std::string& folderPath, const std::string& name, const struct stat& made) {
    struct stat now {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameItem(now, made))
        ::unlinkat(folder, name.c_str(), 0);
    ::rmdir(folderPath.c_str());
}

// Waits for every started script on one thread: each script's pidfd turns readable when it
// ends, and is then reaped (no zombie) and its copy removed. Nothing relies on SIGCHLD.
class ScriptReaper {
public:
    static ScriptReaper& shared() {
        static ScriptReaper* reaper = new ScriptReaper;  // its thread runs for the whole process
        return *reaper;
    }
    void watch(int pidfd, Copy copy) {
        {
            std::lock_guard lock(mutex_);
            added_.push_back(Watched{FileDescriptor(pidfd), std::move(copy)});
        }
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

private:
    struct Watched {
        FileDescriptor pidfd;
        Copy copy;
    };
    ScriptReaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::thread([this] { loop(); }).detach();
    }
    void loop() {
        std::vector<Watched> watched;
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                for (auto& w : added_) watched.push_back(std::move(w));
                added_.clear();
            }
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            for (const auto& w : watched) fds.push_back(pollfd{w.pidfd.get(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
            }
            for (std::size_t i = watched.size(); i-- > 0;) {
                if (!fds[i + 1].revents) continue;
                siginfo_t info{};
                ::waitid(P_PIDFD, static_cast<id_t>(watched[i].pidfd.get()), &info, WEXITED | WNOHANG);
                const Copy& c = watched[i].copy;
                removeCopy(c.folderFd.get(), c.folder, c.path.substr(c.path.rfind('/') + 1), c.made);
                watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    std::mutex mutex_;
    std::vector<Watched> added_;
    int wake_;
};

// Starts `argv[0]` with the daemon's environment and standard error, standard output to
// /dev/null, as `runAs` when given. The pidfd, or -1 with `error` set (the child is reaped).
int startScript(char* const argv[], const std::optional<foundation::UserIdentity>& runAs, int& error) {
    FileDescriptor devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    int report[2];
    if (devnull.get() < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    FileDescriptor reportRead(report[0]), reportWrite(report[1]);
    const int nullFd = devnull.get(), reportFd = report[1];
    const std::vector<gid_t> groups = runAs ? runAs->groups : std::vector<gid_t>{};
    int pidfd = -1;
    clone_args args{};
    args.flags = CLONE_PIDFD;
    args.pidfd = reinterpret_cast<std::uint64_t>(&pidfd);
    args.exit_signal = SIGCHLD;
    long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
        // The child is a copy of a threaded process: raw system calls only, until exec.
        auto fail = [&](int e) {
            ::syscall(SYS_write, reportFd, &e, sizeof e);
            ::syscall(SYS_exit_group, 127);
        };
        if (nullFd == STDOUT_FILENO ? ::syscall(SYS_fcntl, nullFd, F_SETFD, 0) != 0
                                    : ::syscall(SYS_dup3, nullFd, STDOUT_FILENO, 0) < 0)
            fail(errno);
        std::uint64_t noSignals = 0;
        ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, sizeof noSignals);
        // Nothing the daemon holds open goes on into the script.
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        if (runAs) {
            // Groups first, then the group, then the user: each needs the rights the next drops.
            if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) fail(errno);
            if (::syscall(SYS_setresgid, runAs->gid, runAs->gid, runAs->gid) != 0) fail(errno);
            if (::syscall(SYS_setresuid, runAs->uid, runAs->uid, runAs->uid) != 0) fail(errno);
        }
        ::syscall(SYS_execve, argv[0], argv, environ);
        fail(errno);
    }
    if (pid < 0) {
        error = errno;
        return -1;
    }
    reportWrite = FileDescriptor();
    int childError = 0;
    ssize_t n;
    while ((n = ::read(reportRead.get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED);
        ::close(pidfd);
        error = childError ? childError : EIO;
        return -1;
    }
    return pidfd;
}

}  // namespace

UninstallQel::UninstallQel(foundation::URLPtr location, std::optional<security::Requirement> scriptRequirement,
                           std::optional<foundation::UserIdentity> runAs)
    : applicationLocation(std::move(location)),
      scriptRequirement_(std::move(scriptRequirement)),
      runAs_(std::move(runAs)) {}

UninstallQel::~UninstallQel() = default;

void UninstallQel::run(const std::string& calledFrom) {
    MLog("run uninstaller", "run(calledFrom:)");
    std::optional<std::string> pathToStart;
    if (applicationLocation) {
        if (auto bundle = foundation::Bundle::bundleWithURL(*applicationLocation))
            if (auto script = bundle->pathForResource(kScriptName, kScriptType))
                pathToStart = copyUninstallFileScriptToTmpDir(*script);
        // The script is started all the same: it cleans up what lies outside the bundle.
        if (auto error = foundation::FileManager().removeItemAtURL(*applicationLocation))
            MLog("Can't remove application bundle: " + error->description(), "run(calledFrom:)");
    }
    if (pathToStart) runUninstallQelScript(*pathToStart, calledFrom);
}

std::optional<std::string> UninstallQel::copyUninstallFileScriptToTmpDir(const std::string& scriptPath) {
    const char* function = "copyUninstallFileScriptToTmpDir(_:)";
    auto refuse = [&](const std::string& why) -> std::optional<std::string> {
        MLog("uninstall script refused: " + why, function);
        return std::nullopt;
    };
    // The script is read with the daemon's rights: it is reached as any item a client names
    // (a link on the way only when root made it where only root writes), it is no link itself,
    // and only a regular file of bounded size is read at all.
    std::string bundlePath = applicationLocation->path();
    if (scriptPath.compare(0, bundlePath.size() + 1, bundlePath + "/") != 0)
        return refuse(scriptPath + " is not inside the bundle");
    foundation::FileManager fileManager;
    auto parent = fileManager.openParentFolderAtPath(scriptPath);
    if (!parent) return refuse(scriptPath + ": " + parent.error()->localizedDescription());
    FileDescriptor source(::openat(parent.value().folder.get(), parent.value().name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (source.get() < 0) {
        int error = errno;
        if (error == ELOOP) return refuse(scriptPath + " is a link");
        return refuse(scriptPath + ": cannot open it: " + std::strerror(error));
    }
    struct stat original {};
    if (::fstat(source.get(), &original) != 0) return refuse(scriptPath + ": " + std::strerror(errno));
    if (!S_ISREG(original.st_mode)) return refuse(scriptPath + " is not a regular file");
    if (original.st_size > kMaxScriptSize)
        return refuse(scriptPath + " is larger than " + std::to_string(kMaxScriptSize) + " bytes");
    // Back to blocking reads, now that it is known to be a regular file.
    ::fcntl(source.get(), F_SETFL, ::fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);

    auto failed = [&](const foundation::ErrorPtr& error) -> std::optional<std::string> {
        MLog("Error copy uninstall script file: " + error->description(), function);
        return std::nullopt;
    };
    // A folder of its own, under a name nobody can take first; owner-only until every check has
    // passed.
    Copy copy;
    copy.temporaryFolder = foundation::NSTemporaryDirectory();
    while (copy.temporaryFolder.size() > 1 && copy.temporaryFolder.back() == '/') copy.temporaryFolder.pop_back();
    std::string pattern = copy.temporaryFolder + "/uninstallQel.XXXXXX";
    if (!::mkdtemp(pattern.data())) return failed(foundation::Error::fileError(errno, pattern, true));
    copy.folder = pattern;
    std::string name = scriptPath.substr(scriptPath.rfind('/') + 1);
    copy.path = copy.folder + "/" + name;
    copy.folderFd = FileDescriptor(::open(copy.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (copy.folderFd.get() < 0 || ::fstat(copy.folderFd.get(), &copy.folderMade) != 0) {
        int error = errno;
        ::rmdir(copy.folder.c_str());
        return failed(foundation::Error::fileError(error, copy.folder, true));
    }
    FileDescriptor out(
        ::openat(copy.folderFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (out.get() < 0 || ::fstat(out.get(), &copy.made) != 0 || ::fchmod(out.get(), 0700) != 0) {
        int error = errno;
        removeCopy(copy.folderFd.get(), copy.folder, name, copy.made);
        return failed(foundation::Error::fileError(error, copy.path, true));
    }
    auto discard = [&](std::optional<std::string> result) {
        removeCopy(copy.folderFd.get(), copy.folder, name, copy.made);
        return result;
    };
    if (int error = copyBounded(source.get(), out.get(), kMaxScriptSize)) {
        if (error == EFBIG)
            return discard(refuse(scriptPath + " is larger than " + std::to_string(kMaxScriptSize) + " bytes"));
        return discard(failed(foundation::Error::fileError(error, copy.path, true)));
    }

    if (!scriptRequirement_) return discard(refuse("no signing requirement is configured"));
    if (copy.folderMade.st_uid != fileSystemUid() || copy.made.st_uid != copy.folderMade.st_uid)
        return discard(refuse("the copy does not belong to the user it is made for"));
    if (auto risk = tamperRisk(copy, 0700, 0700)) return discard(refuse(*risk));
    FileDescriptor check(::openat(copy.folderFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (check.get() < 0 || ::fstat(check.get(), &opened) != 0 || !sameItem(opened, copy.made))
        return discard(refuse("the copy cannot be read back"));
    auto identity = security::CodeIdentity::ofDescriptor(
        check.get(), copy.path, security::Signature::pathForFile(foundation::Roots::fileSystemPath(scriptPath)));
    if (!identity) return discard(refuse(identity.error()->localizedDescription()));
    if (auto failure = security::checkRequirement(identity.value(), *scriptRequirement_))
        return discard(refuse(*failure));
    // The user it runs as must reach and read it; nobody else may change it. A folder of that
    // user's own stays theirs alone; one of root's opens for reading and searching only.
    mode_t folderMode = runAs_ && runAs_->uid != copy.folderMade.st_uid ? 0755 : 0700;
    if (::fchmod(out.get(), 0555) != 0 || ::fchmod(copy.folderFd.get(), folderMode) != 0)
        return discard(failed(foundation::Error::fileError(errno, copy.path, true)));
    if (auto risk = tamperRisk(copy, folderMode, 0555)) return discard(refuse(*risk));
    std::string path = copy.path;
    prepared_ = std::make_unique<Copy>(std::move(copy));
    return path;
}

void UninstallQel::runUninstallQelScript(const std::string& path, const std::string& calledFrom) {
    MLog("runUninstallQelScript: " + path, "runUninstallQelScript(_:calledFrom:)");
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(calledFrom.c_str()), nullptr};
    int error = 0;
    int pidfd = startScript(argv, runAs_, error);
    if (pidfd < 0) {
        MLog("Can't start uninstall script " + path + ": " + std::strerror(error),
             "runUninstallQelScript(_:calledFrom:)");
        if (prepared_)
            removeCopy(prepared_->folderFd.get(), prepared_->folder, path.substr(path.rfind('/') + 1), prepared_->made);
        return;
    }
    // Not waited for here; reaped when it ends, its copy removed then.
    ScriptReaper::shared().watch(pidfd, prepared_ ? std::move(*prepared_) : Copy{});
    prepared_.reset();
}

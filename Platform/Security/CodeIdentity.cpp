#include "Security/CodeIdentity.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Security/SecurityError.h"

namespace security {

using foundation::Result;

namespace {

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() { if (fd >= 0) ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// The process id a pidfd refers to (-1 once the process is gone), from its fdinfo.
pid_t pidOfPidfd(int pidfd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("Pid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 4));
    return 0;
}

bool hasExited(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do n = ::poll(&p, 1, 0); while (n < 0 && errno == EINTR);
    return n != 0;  // readable (ended) or an error: either way not the process we meant
}

// Field 22 of /proc/<pid>/stat, the start time; where no pidfd exists it tells a reused pid.
std::optional<unsigned long long> startTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const char* p = text.c_str() + close + 2;
    for (int field = 3; field < 22 && *p; ++field) {
        p = std::strchr(p, ' ');
        if (!p) return std::nullopt;
        ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

}  // namespace

Result<CodeIdentity> CodeIdentity::ofDescriptor(int fd, const std::string& path, const std::string& signaturePath) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return foundation::Error::fileError(errno, path, false);
    auto digest = sha256OfDescriptor(fd, path);
    if (!digest) return digest.error();
    CodeIdentity identity;
    identity.path = path;
    identity.digest = digest.value();
    auto signature = Signature::readFromFile(signaturePath.empty() ? Signature::pathForFile(path) : signaturePath);
    if (signature) identity.signature = signature.value();
    else identity.signatureError = signature.error();
    return identity;
}

Result<CodeIdentity> CodeIdentity::ofFile(const std::string& path, const std::string& signaturePath) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return foundation::Error::fileError(errno, path, false);
    return ofDescriptor(file.fd, path, signaturePath);
}

Result<CodeIdentity> CodeIdentity::ofProcess(pid_t pid, int pidfd) {
    if (pid <= 0) return makeError(SecurityErrorCode::ProcessGone, "no process id");
    int ownedPidfd = -1;
    if (pidfd < 0) ownedPidfd = pidfd = openPidfd(pid);
    Descriptor pidfdGuard(ownedPidfd);
    if (pidfd < 0 && errno != ENOSYS)
        return makeError(SecurityErrorCode::ProcessGone, "process " + std::to_string(pid) + " is gone");
    if (pidfd >= 0 && pidOfPidfd(pidfd) != pid)
        return makeError(SecurityErrorCode::ProcessGone, "process " + std::to_string(pid) + " is gone");
    auto startedAt = pidfd < 0 ? startTime(pid) : std::nullopt;

    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    ssize_t length = ::readlink(exe.c_str(), target, sizeof target - 1);
    if (length < 0) return foundation::Error::fileError(errno, exe, false);
    std::string path(target, static_cast<std::size_t>(length));
    static const std::string kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        return makeError(SecurityErrorCode::FileUnreadable,
                         "the executable of process " + std::to_string(pid) + " was deleted or replaced");
    // The bytes hashed are those of the file the kernel runs, not whatever the path names now.
    Descriptor file(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return foundation::Error::fileError(errno, exe, false);
    auto identity = ofDescriptor(file.fd, path);
    if (!identity) return identity;

    bool gone = pidfd >= 0 ? hasExited(pidfd) : (!startedAt || startTime(pid) != startedAt);
    if (gone)
        return makeError(SecurityErrorCode::ProcessGone,
                         "process " + std::to_string(pid) + " ended while its code was read");
    identity->pid = pid;
    return identity;
}

std::optional<std::string> checkRequirement(const CodeIdentity& identity, const Requirement& requirement) {
    if (!identity.signature)
        return "not signed (" + (identity.signatureError ? identity.signatureError->localizedDescription()
                                                         : std::string("no signature")) + ")";
    const Signature& signature = *identity.signature;
    if (signature.identifier != requirement.identifier)
        return "signed for identifier \"" + signature.identifier + "\", not \"" + requirement.identifier + "\"";
    if (signature.publicKey != requirement.publicKey)
        return "signed by another key (" + hexString(signature.publicKey) + ")";
    if (!signature.isValidFor(identity.digest))
        return "the signature does not match the executable (changed after signing)";
    return std::nullopt;
}

}  // namespace security

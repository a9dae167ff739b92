#include "Foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "Foundation/Roots.h"

namespace foundation {

namespace {

std::string real(const std::string& platformPath) { return Roots::fileSystemPath(platformPath); }

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string trimmed(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// One folder removal: the platform path of the folder being worked on (grown and cut back as the
// walk goes down and up) and the first failure met.
struct Removal {
    std::string path;
    std::string failedPath;
    int firstError = 0;

    void fail(int error, std::string_view name = {}) {
        if (firstError) return;
        firstError = error;
        failedPath = name.empty() ? path : path + "/" + std::string(name);
    }
};

void removeFolderAt(int parent, const char* name, Removal& removal);

// Empties the open folder `folder`. The listing's entry type says what each entry is: files and
// links are unlinked at once, and only folders are opened (relative to their parent, without
// following a link), so no entry costs a failed open or a stat.
void removeContents(int folder, Removal& removal) {
    // One buffer per thread: a level's listing is over before the walk goes down a level.
    constexpr std::size_t kBufferSize = 32 * 1024;
    alignas(8) thread_local char buffer[kBufferSize];
    std::vector<std::string> subfolders;
    for (;;) {
        long n = ::syscall(SYS_getdents64, folder, buffer, kBufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            removal.fail(errno);
            return;
        }
        if (n == 0) break;
        for (long offset = 0; offset < n;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const char* entryName = entry->d_name;
            if (entryName[0] == '.' && (entryName[1] == 0 || (entryName[1] == '.' && entryName[2] == 0))) continue;
            if (entry->d_type == DT_DIR) {
                subfolders.emplace_back(entryName);
                continue;
            }
            if (::unlinkat(folder, entryName, 0) == 0 || errno == ENOENT) continue;
            // A folder after all (an unknown entry type, or one swapped in since the listing).
            if (errno == EISDIR) subfolders.emplace_back(entryName);
            else removal.fail(errno, entryName);
        }
    }
    for (const auto& subfolder : subfolders) removeFolderAt(folder, subfolder.c_str(), removal);
}

// Removes the folder `name` inside the open folder `parent` with everything in it. A link swapped
// in for the folder is removed as a link, never followed.
void removeFolderAt(int parent, const char* name, Removal& removal) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT) return;
        if ((error == ENOTDIR || error == ELOOP) && (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)) return;
        removal.fail(error, name);
        return;
    }
    const std::size_t length = removal.path.size();
    removal.path += '/';
    removal.path += name;
    const int before = removal.firstError;
    removeContents(fd, removal);
    ::close(fd);
    removal.path.resize(length);
    if (removal.firstError != before) return;
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) removal.fail(errno, name);
}

int copyTree(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        target.resize(static_cast<std::size_t>(n));
        return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), (st.st_mode & 07777) | S_IWUSR | S_IXUSR) != 0) return errno;
        DIR* dir = ::opendir(from.c_str());
        if (!dir) return errno;
        int first = 0;
        while (dirent* entry = ::readdir(dir)) {
            std::string n = entry->d_name;
            if (n == "." || n == "..") continue;
            if (int e = copyTree(from + "/" + n, to + "/" + n); e && !first) first = e;
        }
        ::closedir(dir);
        ::chmod(to.c_str(), st.st_mode & 07777);
        return first;
    }
    if (!S_ISREG(st.st_mode)) return ENOTSUP;
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return errno;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.fd < 0) return errno;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out.fd, buf + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            off += w;
        }
    }
    ::fchmod(out.fd, st.st_mode & 07777);
    return 0;
}

}  // namespace

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat st {};
    if (path.empty() || ::stat(real(path).c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FileManager::isExecutableFileAtPath(const std::string& path) const { return !path.empty() && ::access(real(path).c_str(), X_OK) == 0; }
bool FileManager::isReadableFileAtPath(const std::string& path) const { return !path.empty() && ::access(real(path).c_str(), R_OK) == 0; }
bool FileManager::isWritableFileAtPath(const std::string& path) const { return !path.empty() && ::access(real(path).c_str(), W_OK) == 0; }

ErrorPtr FileManager::removeItemAtPath(const std::string& path) const {
    std::string p = trimmed(path);
    if (p.empty()) return Error::fileError(ENOENT, path, true);
    std::string disk = trimmed(real(p));
    std::string name = nameOf(disk);
    if (disk == "/" || name == "." || name == ".." || name.empty()) return Error::fileError(EPERM, path, true);
    Fd parent(::open(parentOf(disk).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) return Error::fileError(errno, path, true);
    struct stat st {};
    if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Error::fileError(errno, path, true);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent.fd, name.c_str(), 0) == 0) return nullptr;
        if (errno != EISDIR) return Error::fileError(errno, path, true);
    }
    Removal removal;
    removal.path = p.substr(0, p.find_last_of('/'));
    removeFolderAt(parent.fd, name.c_str(), removal);
    if (removal.firstError) return Error::fileError(removal.firstError, removal.failedPath.empty() ? p : removal.failedPath, true);
    return nullptr;
}

ErrorPtr FileManager::copyItemAtPath(const std::string& from, const std::string& to) const {
    std::string src = real(trimmed(from)), dst = real(trimmed(to));
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return Error::fileError(errno, from, false);
    if (::lstat(dst.c_str(), &st) == 0) return Error::fileError(EEXIST, to, true);
    if (int e = copyTree(src, dst)) return Error::fileError(e, to, true);
    return nullptr;
}

ErrorPtr FileManager::moveItemAtPath(const std::string& from, const std::string& to) const {
    std::string src = real(trimmed(from)), dst = real(trimmed(to));
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return Error::fileError(errno, from, false);
    if (::lstat(dst.c_str(), &st) == 0) return Error::fileError(EEXIST, to, true);
    if (::rename(src.c_str(), dst.c_str()) == 0) return nullptr;
    if (errno != EXDEV) return Error::fileError(errno, to, true);
    if (auto err = copyItemAtPath(from, to)) return err;
    return removeItemAtPath(from);
}

ErrorPtr FileManager::createDirectoryAtPath(const std::string& path, bool intermediates, std::optional<mode_t> permissions) const {
    std::string disk = trimmed(real(path));
    mode_t mode = permissions.value_or(0755);
    if (!intermediates) {
        if (::mkdir(disk.c_str(), mode) != 0) return Error::fileError(errno, path, true);
        if (permissions) ::chmod(disk.c_str(), mode);
        return nullptr;
    }
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = disk.find('/', pos + 1);
        std::string part = disk.substr(0, pos);
        if (part.empty()) continue;
        struct stat st {};
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return Error::fileError(pos == std::string::npos ? EEXIST : ENOTDIR, path, true);
            continue;
        }
        if (::mkdir(part.c_str(), pos == std::string::npos ? mode : 0755) != 0 && errno != EEXIST)
            return Error::fileError(errno, path, true);
    }
    if (permissions) ::chmod(disk.c_str(), mode);
    return nullptr;
}

bool FileManager::createFileAtPath(const std::string& path, const std::vector<std::uint8_t>& contents, std::optional<mode_t> permissions) const {
    std::string disk = real(path);
    Fd fd(::open(disk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions.value_or(0644)));
    if (fd.fd < 0) return false;
    std::size_t off = 0;
    while (off < contents.size()) {
        ssize_t w = ::write(fd.fd, contents.data() + off, contents.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<std::size_t>(w);
    }
    if (permissions) ::fchmod(fd.fd, *permissions);
    return true;
}

std::optional<std::vector<std::uint8_t>> FileManager::contentsAtPath(const std::string& path) const {
    Fd fd(::open(real(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

ErrorPtr FileManager::setPOSIXPermissions(const std::string& path, mode_t permissions) const {
    if (::chmod(real(path).c_str(), permissions & 07777) != 0) return Error::fileError(errno, path, true);
    return nullptr;
}

std::optional<mode_t> FileManager::posixPermissions(const std::string& path) const {
    struct stat st {};
    if (::stat(real(path).c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

Result<std::uint64_t> FileManager::fileSizeAtPath(const std::string& path) const {
    struct stat st {};
    if (::lstat(real(path).c_str(), &st) != 0) return Error::fileError(errno, path, false);
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> FileManager::destinationOfSymbolicLinkAtPath(const std::string& path) const {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(real(trimmed(path)).c_str(), target.data(), target.size());
    if (n < 0) return Error::fileError(errno, path, false);
    target.resize(static_cast<std::size_t>(n));
    return target;
}

Result<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(const std::string& path) const {
    DIR* dir = ::opendir(real(path).c_str());
    if (!dir) return Error::fileError(errno, path, false);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string n = entry->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::vector<URLPtr>> FileManager::contentsOfDirectoryAtURL(const URL& url) const {
    auto names = contentsOfDirectoryAtPath(url.path());
    if (!names) return names.error();
    std::vector<URLPtr> out;
    auto folder = url.hasDirectoryPath() ? url.absoluteURL() : URL::fileURLWithPath(url.path(), true);
    for (const auto& n : names.value()) out.push_back(folder->URLByAppendingPathComponent(n));
    return out;
}

URLPtr FileManager::temporaryDirectory() const { return URL::fileURLWithPath(NSTemporaryDirectory(), true); }

std::vector<URLPtr> FileManager::URLsForDirectory(SearchPathDirectory kind, SearchPathDomainMask domains) const {
    std::vector<URLPtr> out;
    for (const auto& p : searchPathsForDirectoriesInDomains(kind, domains)) out.push_back(URL::fileURLWithPath(p, true));
    return out;
}

std::string FileManager::currentDirectoryPath() const {
    std::string buf(4096, '\0');
    if (!::getcwd(buf.data(), buf.size())) return "/";
    return std::string(buf.c_str());
}

std::string NSTemporaryDirectory() {
    std::string t = "/tmp/";
    if (const char* env = std::getenv("TMPDIR"); env && *env) t = env;
    if (t.back() != '/') t += '/';
    return t;
}

}  // namespace foundation

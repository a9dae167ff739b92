/*
 * Carries out file operations on platform paths, each first mapped to a file-system path through
 * Roots. Removal is the careful path: removeItemAtPath reaches the item's parent through
 * openParentFolderAtPath. That walk starts at "/", opens one component at a time and follows only
 * links that pass an ownership rule. The folder's contents are then removed with
 * descriptor-relative calls, level by level without recursion, keeping only the first failure.
 * Copying, moving, creating and reading use plain path calls. Failures come back as file errors
 * naming the caller's path, or as false or none where the signature has no error.
 */
#include "Foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <cstdlib>
#include <string_view>

#include "Foundation/Roots.h"

namespace foundation {

namespace {

std::string real(const std::string& platformPath) { return Roots::fileSystemPath(platformPath); }

// The text after the last slash, or the whole path without one; "/a/" gives "".
std::string nameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a//" becomes "/a" and "/" stays "/", since the root must keep its slash.
std::string trimmed(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// A path's components, without empty ones.
std::deque<std::string> componentsOf(std::string_view path) {
    std::deque<std::string> out;
    // The loop runs while i reaches the end, so a last component without a trailing slash is
    // taken; "/a//b/" gives a and b.
    for (std::size_t i = 0; i <= path.size();) {
        auto next = path.find('/', i);
        if (next == std::string_view::npos) next = path.size();
        if (next > i) out.emplace_back(path.substr(i, next - i));
        i = next + 1;
    }
    return out;
}

// Device and inode together identify a file whatever its names.
bool sameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinksOnTheWay = 40;
// Each step opens only a lookup descriptor and refuses both non-folders and links, so it yields a
// folder or an error to inspect.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The walk of FileManager::openParentFolderAtPath on a real path. Returns the folder, or -1 with
// `error` set (and `why` for a refusal of the walk's own).
int walkToParent(const std::string& disk, std::string& name, int& error, std::string& why) {
    std::string absolute = disk;
    // A relative path is joined to the working folder, so the walk always begins at "/".
    if (absolute.empty() || absolute[0] != '/') absolute = FileManager().currentDirectoryPath() + "/" + absolute;
    if (absolute.size() >= PATH_MAX) {
        error = ENAMETOOLONG;
        return -1;
    }
    auto pending = componentsOf(absolute);
    // The last component must name an item: "/", "a/." and "a/.." give EINVAL.
    if (pending.empty() || pending.back() == "." || pending.back() == "..") {
        error = EINVAL;
        why = "no item is named";
        return -1;
    }
    // The last component is never opened or resolved, so a link there is handed back as itself.
    name = std::move(pending.back());
    pending.pop_back();
    auto fail = [&](int e, std::string text = {}) {
        error = e;
        why = std::move(text);
        return -1;
    };
    // The user whose rights this thread's file access has; setfsuid with an invalid id only says.
    const uid_t self = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    FileDescriptor current(::open("/", kWalkFlags));
    struct stat root {};
    // fail returns -1, so each such return ends the walk with `error` set.
    if (current.get() < 0 || ::fstat(current.get(), &root) != 0) return fail(errno);
    // The folders below "/" on the way to `current`, outermost first: ".." must climb back to
    // exactly these, never to wherever a folder has since been moved.
    std::vector<struct stat> passed;
    // Where `current` is, for the refusals to name what refused.
    std::string at = "/";
    auto inAt = [&at](const std::string& child) { return (at == "/" ? at : at + "/") + child; };
    int links = 0;
    while (!pending.empty()) {
        std::string component = std::move(pending.front());
        pending.pop_front();
        if (component == ".") continue;
        if (component == "..") {
            if (passed.empty()) continue;  // ".." of "/" is "/"
            // ".." is opened from the folder reached, then checked against the identity recorded
            // one level up; at "/a/b", with passed = [a, b], it must be a, and at one level down
            // it must be root.
            FileDescriptor up(::openat(current.get(), "..", kWalkFlags));
            struct stat st {};
            if (up.get() < 0 || ::fstat(up.get(), &st) != 0) return fail(errno);
            if (!sameItem(st, passed.size() > 1 ? passed[passed.size() - 2] : root))
                return fail(ELOOP, "a folder on the way was moved");
            passed.pop_back();
            // "/a/b" becomes "/a"; "/a" gives rfind 0, and max with 1 keeps "/".
            at.erase(std::max<std::size_t>(at.rfind('/'), 1));
            current = std::move(up);
            continue;
        }
        FileDescriptor next(::openat(current.get(), component.c_str(), kWalkFlags));
        if (next.get() >= 0) {
            struct stat st {};
            if (::fstat(next.get(), &st) != 0) return fail(errno);
            // The identity is recorded so a later ".." can be checked against it.
            passed.push_back(st);
            at = inAt(component);
            current = std::move(next);
            continue;
        }
        // O_PATH|O_NOFOLLOW opens a link itself, which O_DIRECTORY then refuses.
        int openError = errno;
        // Other errors, such as ENOENT or EACCES, end the walk as they are.
        if (openError != ENOTDIR && openError != ELOOP) return fail(openError);
        struct stat link {
        }, holder{};
        // A folder here means the entry changed between the open and this look, so it is refused;
        // a plain file on the way gives ENOTDIR.
        if (::fstatat(current.get(), component.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
        if (!S_ISLNK(link.st_mode)) {
            if (S_ISDIR(link.st_mode)) return fail(ELOOP, "\"" + inAt(component) + "\" was swapped on the way");
            return fail(ENOTDIR);
        }
        // holder is the folder that contains the link.
        if (::fstat(current.get(), &holder) != 0) return fail(errno);
        // Only a link that nobody but root could have made or changed says where root goes next.
        // A thread with a user's file-system ids may follow that user's own links as well: they
        // lead only where that user's rights reach anyway.
        auto trusted = [self](uid_t owner) { return owner == 0 || owner == self; };
        // The link is refused unless both it and its folder are owned by root or this thread's
        // file-system user, and the folder is not writable by group or others.
        if (!trusted(link.st_uid) || !trusted(holder.st_uid) || (holder.st_mode & (S_IWGRP | S_IWOTH)))
            return fail(ELOOP, "\"" + inAt(component) + "\" on the way is a link that not only root could have made");
        // Links are counted over the whole walk, not per component.
        if (++links > kMaxLinksOnTheWay) return fail(ELOOP);
        // readlinkat writes no terminator; a result filling the buffer may be cut off, so it is
        // refused as too long, and an empty target gives ENOENT.
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlinkat(current.get(), component.c_str(), target.data(), target.size());
        if (n < 0) return fail(errno);
        if (static_cast<std::size_t>(n) >= target.size()) return fail(ENAMETOOLONG);
        if (n == 0) return fail(ENOENT);
        target.resize(static_cast<std::size_t>(n));
        // An absolute target restarts from "/" and forgets the recorded identities; a relative one
        // goes on from the current folder.
        if (target[0] == '/') {
            current = FileDescriptor(::open("/", kWalkFlags));
            if (current.get() < 0) return fail(errno);
            passed.clear();
            at = "/";
        }
        auto inside = componentsOf(target);
        // The target's components go before those still pending: pending [c] with target "x/y"
        // becomes [x, y, c].
        pending.insert(pending.begin(), std::make_move_iterator(inside.begin()), std::make_move_iterator(inside.end()));
    }
    // The caller owns the returned lookup descriptor.
    return current.release();
}

// One folder removal: the platform path of the folder being worked on (grown and cut back as the
// walk goes down and up) and the first failure met.
struct Removal {
    std::string path;
    std::string failedPath;
    int firstError = 0;

    // Only the first failure is kept; a given name points it at that entry inside `path`.
    void fail(int error, std::string_view name = {}) {
        if (firstError) return;
        firstError = error;
        failedPath = name.empty() ? path : path + "/" + std::string(name);
    }
};

// A folder being emptied: its name in its parent, its identity, and the sub-folders its listing
// left to remove. Only the deepest few levels keep their folder open.
struct Level {
    std::string name;
    struct stat id {};
    // -1 once closed to bound the number of open descriptors.
    int fd = -1;
    std::vector<std::string> subfolders;
};
// How many of the deepest levels keep their descriptor open.
constexpr std::size_t kOpenLevels = 16;

// Lists the open folder `folder`: files and links are unlinked at once (the listing's entry type
// says what each entry is, so no entry costs a failed open or a stat); folders are returned.
std::vector<std::string> removeNonFolders(int folder, Removal& removal) {
    // One buffer per thread: a level's listing is over before the walk goes down a level.
    constexpr std::size_t kBufferSize = 32 * 1024;
    // The alignment keeps the 64-bit fields of the records aligned.
    alignas(8) thread_local char buffer[kBufferSize];
    std::vector<std::string> subfolders;
    for (;;) {
        // Each call goes on where the previous one stopped; 0 means the listing is over.
        long n = ::syscall(SYS_getdents64, folder, buffer, kBufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A listing error is recorded, and the subfolders found so far are still returned.
            removal.fail(errno);
            break;
        }
        if (n == 0) break;
        for (long offset = 0; offset < n;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer + offset);
            // Advancing first keeps the skip of "." and ".." from stalling the loop.
            offset += entry->d_reclen;
            const char* entryName = entry->d_name;
            if (entryName[0] == '.' && (entryName[1] == 0 || (entryName[1] == '.' && entryName[2] == 0))) continue;
            // Only DT_DIR is trusted to be a folder; DT_UNKNOWN goes to unlinkat, which tells by
            // EISDIR.
            if (entry->d_type == DT_DIR) {
                subfolders.emplace_back(entryName);
                continue;
            }
            // Flag 0 removes a file or link itself, never its target; ENOENT means it is already
            // gone.
            if (::unlinkat(folder, entryName, 0) == 0 || errno == ENOENT) continue;
            // A folder after all (an unknown entry type, or one swapped in since the listing).
            if (errno == EISDIR) subfolders.emplace_back(entryName);
            else removal.fail(errno, entryName);
        }
    }
    return subfolders;
}

// Removes the folder `name` inside the open folder `parent` with everything in it, without
// recursion: the levels on the way down are a list, and a level whose folder was closed is
// reopened through ".." of its child only when that is still the folder it was. A link swapped
// in for a folder is removed as a link, never followed.
void removeFolderAt(int parent, const std::string& top, Removal& removal) {
    std::vector<Level> levels;
    auto closeAll = [&] {
        for (auto& level : levels)
            if (level.fd >= 0) ::close(level.fd);
        levels.clear();
    };
    // A child that vanished is skipped; ENOTDIR or ELOOP means a file or link now stands there,
    // and it is unlinked as such.
    auto enter = [&](int holder, const std::string& name) {
        int fd = ::openat(holder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == ENOENT) return;
            if ((error == ENOTDIR || error == ELOOP) && (::unlinkat(holder, name.c_str(), 0) == 0 || errno == ENOENT))
                return;
            removal.fail(error, name);
            return;
        }
        Level level;
        level.name = name;
        level.fd = fd;
        // The identity is kept so a later reopen through ".." can be checked.
        if (::fstat(fd, &level.id) != 0) {
            removal.fail(errno, name);
            ::close(fd);
            return;
        }
        // The path grows by "/name" here and is cut back when the level is done.
        removal.path += '/';
        removal.path += name;
        // Files are removed on entry, so a level then holds only the subfolders left to do.
        level.subfolders = removeNonFolders(fd, removal);
        levels.push_back(std::move(level));
        // With 17 levels, levels[0] is closed: only the top 16 stay open.
        if (levels.size() > kOpenLevels) {
            Level& far = levels[levels.size() - 1 - kOpenLevels];
            ::close(far.fd);
            far.fd = -1;
        }
    };
    // If the top folder cannot be entered, levels stays empty and the loop never runs.
    enter(parent, top);
    while (!levels.empty()) {
        // Depth first, the last-listed subfolder first.
        if (!levels.back().subfolders.empty()) {
            std::string child = std::move(levels.back().subfolders.back());
            levels.back().subfolders.pop_back();
            enter(levels.back().fd, child);
            continue;
        }
        // The top of the stack always has an open descriptor, because a closed parent is reopened
        // below before it becomes the top.
        Level done = std::move(levels.back());
        levels.pop_back();
        removal.path.resize(removal.path.size() - done.name.size() - 1);
        int holder = parent;
        if (!levels.empty()) {
            Level& up = levels.back();
            if (up.fd < 0) {
                // The parent is reopened from the folder just emptied and must match its recorded
                // identity.
                up.fd = ::openat(done.fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                struct stat st {};
                if (up.fd < 0 || ::fstat(up.fd, &st) != 0 || !sameItem(st, up.id)) {
                    // Moved while it was emptied: going on by name could reach anywhere.
                    ::close(done.fd);
                    // The openat errno when it failed, ESTALE when a different folder answered.
                    removal.fail(up.fd < 0 ? errno : ESTALE, up.name);
                    // The removal stops here and leaves the rest in place.
                    closeAll();
                    return;
                }
            }
            holder = up.fd;
        }
        ::close(done.fd);
        // ENOENT is ignored; a folder left non-empty by an earlier failure fails here too, but
        // only the first failure is kept.
        if (::unlinkat(holder, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) removal.fail(errno, done.name);
    }
}

// Copies a link as a link, a folder with its contents and a regular file byte by byte; other types
// give ENOTSUP. Returns 0 or the first errno met.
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
        // Owner write and search are added so the contents can be created inside; the exact mode
        // is set once they are done.
        if (::mkdir(to.c_str(), (st.st_mode & 07777) | S_IWUSR | S_IXUSR) != 0) return errno;
        DIR* dir = ::opendir(from.c_str());
        if (!dir) return errno;
        int first = 0;
        while (dirent* entry = ::readdir(dir)) {
            std::string n = entry->d_name;
            if (n == "." || n == "..") continue;
            // One failed entry does not stop the copy; the first errno is returned after all
            // entries are tried.
            if (int e = copyTree(from + "/" + n, to + "/" + n); e && !first) first = e;
        }
        ::closedir(dir);
        ::chmod(to.c_str(), st.st_mode & 07777);
        return first;
    }
    if (!S_ISREG(st.st_mode)) return ENOTSUP;
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    // O_EXCL makes an existing destination fail with EEXIST.
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.get() < 0) return errno;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out.get(), buf + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            off += w;
        }
    }
    ::fchmod(out.get(), st.st_mode & 07777);
    return 0;
}

}  // namespace

FileManager& FileManager::defaultManager() {
    // One instance for the process, created on first use.
    static FileManager manager;
    return manager;
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat st {};
    // stat follows links, so a dangling link counts as absent; an empty path is never found.
    if (path.empty() || ::stat(real(path).c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FileManager::isExecutableFileAtPath(const std::string& path) const {
    // access checks with the process's real user and group ids.
    return !path.empty() && ::access(real(path).c_str(), X_OK) == 0;
}
bool FileManager::isReadableFileAtPath(const std::string& path) const {
    return !path.empty() && ::access(real(path).c_str(), R_OK) == 0;
}
bool FileManager::isWritableFileAtPath(const std::string& path) const {
    return !path.empty() && ::access(real(path).c_str(), W_OK) == 0;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // The descriptor held is closed before taking the other's; self-assignment changes
        // nothing.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Result<ParentFolder> FileManager::openParentFolderAtPath(const std::string& path) const {
    std::string name, why;
    int error = 0;
    // On failure `error` holds the errno and `why` a reason only for refusals of the walk's own.
    int fd = walkToParent(real(path), name, error, why);
    if (fd < 0) {
        auto failure = Error::fileError(error, path, true);
        // A refusal keeps the mapped domain and code but replaces the sentence with one naming the
        // reason.
        if (!why.empty()) {
            auto info = MutableDictionary::make();
            info->setObject(String::make(path), std::string(kFilePathErrorKey));
            info->setObject(String::make("\u201c" + path + "\u201d couldn\u2019t be reached: " + why + "."),
                            std::string(kLocalizedDescriptionKey));
            info->setObject(Error::make(std::string(kPOSIXErrorDomain), error), std::string(kUnderlyingErrorKey));
            failure = Error::make(failure->domain(), failure->code(), info);
        }
        return failure;
    }
    return ParentFolder{FileDescriptor(fd), std::move(name)};
}

ErrorPtr FileManager::removeItemAtPath(const std::string& path) const {
    // Trimming makes "/a/b/" remove b rather than name an empty item.
    std::string p = trimmed(path);
    if (p.empty()) return Error::fileError(ENOENT, path, true);
    std::string disk = trimmed(real(p));
    std::string name = nameOf(disk);
    // The root, "." and ".." are refused with EPERM.
    if (disk == "/" || name == "." || name == ".." || name.empty()) return Error::fileError(EPERM, path, true);
    auto parent = openParentFolderAtPath(p);
    if (!parent) return parent.error();
    int folder = parent.value().folder.get();
    name = parent.value().name;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW inspects a link itself, so a link to a folder is unlinked, not emptied.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Error::fileError(errno, path, true);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) return nullptr;
        // EISDIR means a folder took its place since the look, so it falls through to folder
        // removal.
        if (errno != EISDIR) return Error::fileError(errno, path, true);
    }
    Removal removal;
    // The parent part of the platform path, which removeFolderAt grows by each name.
    removal.path = p.substr(0, p.find_last_of('/'));
    removeFolderAt(folder, name, removal);
    if (removal.firstError)
        return Error::fileError(removal.firstError, removal.failedPath.empty() ? p : removal.failedPath, true);
    return nullptr;
}

ErrorPtr FileManager::copyItemAtPath(const std::string& from, const std::string& to) const {
    std::string src = real(trimmed(from)), dst = real(trimmed(to));
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return Error::fileError(errno, from, false);
    // lstat so even a dangling link at the destination counts as existing.
    if (::lstat(dst.c_str(), &st) == 0) return Error::fileError(EEXIST, to, true);
    if (int e = copyTree(src, dst)) return Error::fileError(e, to, true);
    return nullptr;
}

ErrorPtr FileManager::moveItemAtPath(const std::string& from, const std::string& to) const {
    std::string src = real(trimmed(from)), dst = real(trimmed(to));
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return Error::fileError(errno, from, false);
    if (::lstat(dst.c_str(), &st) == 0) return Error::fileError(EEXIST, to, true);
    // rename works within one file system; EXDEV across file systems falls back to copy then
    // remove.
    if (::rename(src.c_str(), dst.c_str()) == 0) return nullptr;
    if (errno != EXDEV) return Error::fileError(errno, to, true);
    // If the copy fails the source is kept.
    if (auto err = copyItemAtPath(from, to)) return err;
    return removeItemAtPath(from);
}

ErrorPtr FileManager::createDirectoryAtPath(const std::string& path, bool intermediates,
                                            std::optional<mode_t> permissions) const {
    std::string disk = trimmed(real(path));
    mode_t mode = permissions.value_or(0755);
    if (!intermediates) {
        if (::mkdir(disk.c_str(), mode) != 0) return Error::fileError(errno, path, true);
        // mkdir applies the umask, so given permissions are set again exactly.
        if (permissions) ::chmod(disk.c_str(), mode);
        return nullptr;
    }
    // For "/a/b" the prefixes "/a" then "/a/b" are checked in turn; the search starts past index 0
    // so the leading slash yields no empty part.
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = disk.find('/', pos + 1);
        std::string part = disk.substr(0, pos);
        if (part.empty()) continue;
        struct stat st {};
        if (::stat(part.c_str(), &st) == 0) {
            // An existing non-folder gives EEXIST when it is the last part, ENOTDIR on the way; an
            // existing folder at the end counts as success.
            if (!S_ISDIR(st.st_mode)) return Error::fileError(pos == std::string::npos ? EEXIST : ENOTDIR, path, true);
            continue;
        }
        // Folders on the way get 0755, the last one `mode`; EEXIST from a concurrent creation is
        // ignored.
        if (::mkdir(part.c_str(), pos == std::string::npos ? mode : 0755) != 0 && errno != EEXIST)
            return Error::fileError(errno, path, true);
    }
    if (permissions) ::chmod(disk.c_str(), mode);
    return nullptr;
}

bool FileManager::createFileAtPath(const std::string& path, const std::vector<std::uint8_t>& contents,
                                   std::optional<mode_t> permissions) const {
    std::string disk = real(path);
    // Existing contents are replaced, and a link at the path is followed.
    FileDescriptor fd(::open(disk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions.value_or(0644)));
    if (fd.get() < 0) return false;
    std::size_t off = 0;
    while (off < contents.size()) {
        ssize_t w = ::write(fd.get(), contents.data() + off, contents.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<std::size_t>(w);
    }
    // Set after writing so the umask cannot narrow the mode.
    if (permissions) ::fchmod(fd.get(), *permissions);
    return true;
}

std::optional<std::vector<std::uint8_t>> FileManager::contentsAtPath(const std::string& path) const {
    FileDescriptor fd(::open(real(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    // A folder opens for reading, so it is refused here.
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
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
    // Only permission, setuid, setgid and sticky bits are passed on.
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
    // lstat, so a link reports the length of its own target text.
    if (::lstat(real(path).c_str(), &st) != 0) return Error::fileError(errno, path, false);
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> FileManager::destinationOfSymbolicLinkAtPath(const std::string& path) const {
    std::string target(4096, '\0');
    // The target is returned as stored, relative or absolute, unresolved.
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
    // Names are sorted bytewise, since the listing order is whatever the file system gives.
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::vector<URLPtr>> FileManager::contentsOfDirectoryAtURL(const URL& url) const {
    auto names = contentsOfDirectoryAtPath(url.path());
    if (!names) return names.error();
    std::vector<URLPtr> out;
    // The folder URL is marked as a directory so each name is appended beneath it.
    auto folder = url.hasDirectoryPath() ? url.absoluteURL() : URL::fileURLWithPath(url.path(), true);
    for (const auto& n : names.value()) out.push_back(folder->URLByAppendingPathComponent(n));
    return out;
}

URLPtr FileManager::temporaryDirectory() const { return URL::fileURLWithPath(NSTemporaryDirectory(), true); }

std::vector<URLPtr> FileManager::URLsForDirectory(SearchPathDirectory kind, SearchPathDomainMask domains) const {
    std::vector<URLPtr> out;
    for (const auto& p : searchPathsForDirectoriesInDomains(kind, domains))
        out.push_back(URL::fileURLWithPath(p, true));
    return out;
}

std::string FileManager::currentDirectoryPath() const {
    std::string buf(4096, '\0');
    // "/" when the working folder cannot be read.
    if (!::getcwd(buf.data(), buf.size())) return "/";
    // Cuts the buffer at the terminator getcwd wrote.
    return std::string(buf.c_str());
}

std::string NSTemporaryDirectory() {
    std::string t = "/tmp/";
    // TMPDIR wins when set and non-empty; the result always ends with "/".
    if (const char* env = std::getenv("TMPDIR"); env && *env) t = env;
    if (t.back() != '/') t += '/';
    return t;
}

}  // namespace foundation

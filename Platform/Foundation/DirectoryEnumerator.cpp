/*
 * Walks a folder tree depth first, keeping one open DIR per level in levels_. nextObject reads the
 * top folder and returns each entry. A folder it returns is entered only on the following call, so
 * the caller can call skipDescendants in between. Children are opened relative to the parent's
 * descriptor without following links. A folder that fails to open goes to the error handler, which
 * can stop the walk. isFilePackageAtPath decides which folders SkipsPackageDescendants leaves
 * unentered.
 */
#include "Foundation/DirectoryEnumerator.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/Roots.h"

namespace foundation {

// Owns its DIR; closedir also closes the descriptor that fdopendir took over.
struct DirectoryEnumerator::Level {
    DIR* dir = nullptr;
    std::string platformPath;  // of the folder, without a trailing slash
    ~Level() {
        if (dir) ::closedir(dir);
    }
    int fd() const { return ::dirfd(dir); }
};

namespace {

std::string joined(const std::string& folder, const std::string& name) {
    // Avoids a doubled slash at the root: "/" and "etc" give "/etc".
    return folder.empty() || folder.back() != '/' ? folder + "/" + name : folder + name;
}

std::optional<URLResourceValues> statValues(int folderFd, const char* name, ResourceKeys keys, bool& isFolder,
                                            bool& isLink) {
    struct stat st {};
    isFolder = isLink = false;
    // Looks at the entry itself, not a link's target; a failure gives no values and leaves both
    // flags false.
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    isFolder = S_ISDIR(st.st_mode);
    isLink = S_ISLNK(st.st_mode);
    URLResourceValues v;
    if (keys & IsSymbolicLinkKey) v.isSymbolicLink = S_ISLNK(st.st_mode);
    if (keys & IsDirectoryKey) v.isDirectory = isFolder;
    // Folders never get a size.
    if ((keys & FileSizeKey) && !isFolder) v.fileSize = static_cast<std::int64_t>(st.st_size);
    return v;
}

}  // namespace

bool isFilePackageAtPath(const std::string& path) {
    static const char* const kPackageExtensions[] = {
        "app",           "appex",     "bundle",   "framework", "plugin",      "kext",       "xpc",
        "pkg",           "mpkg",      "prefPane", "saver",     "qlgenerator", "mdimporter", "wdgt",
        "photoslibrary", "rtfd",      "scptd",    "xcodeproj", "xcworkspace", "playground", "download",
        "sparsebundle",  "fcpbundle", "theater",  "band",
    };
    std::string disk = Roots::fileSystemPath(path);
    struct stat st {};
    // A missing path or anything that is not a folder is never a package.
    if (::stat(disk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.find_last_of('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // dot > 0 keeps a name such as ".app" from counting as an extension. "Foo.APP/" trims to
    // "Foo.APP" and matches case-insensitively.
    if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
        std::string ext = name.substr(dot + 1);
        for (const char* known : kPackageExtensions)
            if (::strcasecmp(ext.c_str(), known) == 0) return true;
    }
    // Without a known extension, either marker file inside Contents makes it a package.
    return ::access((disk + "/Contents/Info.plist").c_str(), F_OK) == 0 ||
           ::access((disk + "/Contents/PkgInfo").c_str(), F_OK) == 0;
}

DirectoryEnumerator::DirectoryEnumerator(ResourceKeys keys, unsigned options, ErrorHandler errorHandler,
                                         PackageTest isPackage)
    : keys_(keys),
      options_(options),
      errorHandler_(std::move(errorHandler)),
      isPackage_(isPackage ? std::move(isPackage) : PackageTest(isFilePackageAtPath)) {}

DirectoryEnumerator::~DirectoryEnumerator() = default;

std::unique_ptr<DirectoryEnumerator> DirectoryEnumerator::make(const URL& folder, ResourceKeys keys, unsigned options,
                                                               ErrorHandler errorHandler, PackageTest isPackage) {
    std::unique_ptr<DirectoryEnumerator> e(
        new DirectoryEnumerator(keys, options, std::move(errorHandler), std::move(isPackage)));
    // Trailing slashes go, but "/" stays.
    std::string path = folder.path();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The folder named by the caller may be reached through a link unless DoesNotFollowLinkAtPath
    // says otherwise; nothing below it ever is.
    if (!e->push(AT_FDCWD, Roots::fileSystemPath(path), path, !(options & DoesNotFollowLinkAtPath))) return nullptr;
    return e;
}

bool DirectoryEnumerator::push(int parentFd, const std::string& name, const std::string& platformPath,
                               bool followLink) {
    // O_NOFOLLOW: a link swapped in for a folder between the listing and here is not entered.
    int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        // Saved first, since close may change errno.
        int err = errno;
        if (fd >= 0) ::close(fd);
        // A handler that answers false stops the walk; with no handler the walk goes on.
        if (errorHandler_ &&
            !errorHandler_(*URL::fileURLWithPath(platformPath, true), Error::fileError(err, platformPath, false)))
            stopped_ = true;
        return false;
    }
    auto level = std::make_unique<Level>();
    level->dir = dir;
    level->platformPath = platformPath;
    levels_.push_back(std::move(level));
    return true;
}

URLPtr DirectoryEnumerator::nextObject() {
    // The folder returned last is entered now, after the caller had a chance to call
    // skipDescendants.
    if (pendingName_) {
        std::string name = std::move(*pendingName_), path = std::move(*pendingPath_);
        pendingName_.reset();
        pendingPath_.reset();
        // No readdir has run since that folder was returned, so it is still a child of the top
        // level.
        if (!skip_ && !stopped_ && !levels_.empty()) push(levels_.back()->fd(), name, path);
    }
    skip_ = false;
    isFolder_ = isLink_ = false;
    values_.reset();
    while (!levels_.empty() && !stopped_) {
        Level& top = *levels_.back();
        errno = 0;
        dirent* entry = ::readdir(top.dir);
        if (!entry) {
            // Popping closes that folder, and the walk resumes in its parent.
            levels_.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if ((options_ & SkipsHiddenFiles) && name[0] == '.') continue;
        std::string path = joined(top.platformPath, name);
        bool isFolder = false;
        // Without keys the entry type answers; only an unknown type costs a stat.
        if (keys_ || entry->d_type == DT_UNKNOWN) {
            auto values = statValues(top.fd(), name, keys_, isFolder, isLink_);
            // values_ stays none when no keys were asked or the stat failed.
            if (keys_) values_ = values;
        } else {
            isFolder = entry->d_type == DT_DIR;
            isLink_ = entry->d_type == DT_LNK;
        }
        isFolder_ = isFolder;
        // Only real folders are entered, never links to them, and only when neither skip option
        // rules them out.
        if (isFolder && !(options_ & SkipsSubdirectoryDescendants) &&
            !((options_ & SkipsPackageDescendants) && isPackage_ && isPackage_(path))) {
            pendingName_ = name;
            pendingPath_ = path;
        }
        return URL::fileURLWithPath(path, isFolder);
    }
    // Once the walk is stopped or exhausted, every folder is closed, and later calls return none.
    levels_.clear();
    return nullptr;
}

}  // namespace foundation

#pragma once
// The file manager: existence tests, removal, copying, folders, permissions and search paths.
// Paths and URLs are in the platform's form; every call translates them through Roots.
// Failures come back as errors in the platform's file-error domain with its codes.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/URL.h"

namespace foundation {

// The platform's search-path kinds (raw values as the platform numbers them).
enum class SearchPathDirectory : unsigned {
    ApplicationDirectory = 1,
    DemoApplicationDirectory = 2,
    DeveloperApplicationDirectory = 3,
    AdminApplicationDirectory = 4,
    LibraryDirectory = 5,
    DeveloperDirectory = 6,
    UserDirectory = 7,
    DocumentationDirectory = 8,
    DocumentDirectory = 9,
    CoreServiceDirectory = 10,
    AutosavedInformationDirectory = 11,
    DesktopDirectory = 12,
    CachesDirectory = 13,
    ApplicationSupportDirectory = 14,
    DownloadsDirectory = 15,
    InputMethodsDirectory = 16,
    MoviesDirectory = 17,
    MusicDirectory = 18,
    PicturesDirectory = 19,
    PrinterDescriptionDirectory = 20,
    SharedPublicDirectory = 21,
    PreferencePanesDirectory = 22,
    ApplicationScriptsDirectory = 23,
    AllApplicationsDirectory = 100,
    AllLibrariesDirectory = 101,
    TrashDirectory = 102,
};

// Domains, as a bit mask.
using SearchPathDomainMask = unsigned;
inline constexpr SearchPathDomainMask UserDomainMask = 1;
inline constexpr SearchPathDomainMask LocalDomainMask = 2;
inline constexpr SearchPathDomainMask NetworkDomainMask = 4;
inline constexpr SearchPathDomainMask SystemDomainMask = 8;
inline constexpr SearchPathDomainMask AllDomainsMask = 0x0ffff;

// Folder names of the platform's Library that the product appends itself.
namespace LibraryFolder {
inline constexpr const char* Library = "Library";
inline constexpr const char* ApplicationSupport = "Application Support";
inline constexpr const char* Caches = "Caches";
inline constexpr const char* LaunchAgents = "LaunchAgents";
inline constexpr const char* LaunchDaemons = "LaunchDaemons";
inline constexpr const char* Preferences = "Preferences";
inline constexpr const char* Logs = "Logs";
}  // namespace LibraryFolder

// Platform-form paths of a kind in the domains of the mask, in the order user, local, network,
// system; kinds a domain does not have are left out.
std::vector<std::string> searchPathsForDirectoriesInDomains(SearchPathDirectory kind, SearchPathDomainMask domains);

// The temporary folder with a trailing slash ($TMPDIR, else "/tmp/").
std::string NSTemporaryDirectory();

// An open descriptor, closed when it goes away.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// The folder that holds the item a path names, and the item's name in it.
struct ParentFolder {
    FileDescriptor folder;  // O_PATH: for the *at calls, fstat and further walks
    std::string name;
};

class FileManager {
public:
    FileManager() = default;
    static FileManager& defaultManager();

    // Follows symbolic links: a dangling link does not exist.
    bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
    bool isExecutableFileAtPath(const std::string& path) const;
    bool isReadableFileAtPath(const std::string& path) const;
    bool isWritableFileAtPath(const std::string& path) const;

    // Reaches the folder that holds the item `path` names from "/", one component at a time
    // (a relative path from the current folder's real path). A link on the way is followed only
    // when root owns it and only root can write the folder that holds it (or, on a thread with a
    // user's file-system ids, that user in place of root or beside it); any other link refuses
    // the walk with ELOOP (file error 512), as does a ".." that would not climb back the way the
    // walk came down. Interior "." and ".." mean what they mean to the kernel; the item itself
    // is not looked at, so it may be a link or missing. Refuses "", "/" and a last component of
    // "." or "..". Access checks are the kernel's, under the calling thread's file-system ids.
    Result<ParentFolder> openParentFolderAtPath(const std::string& path) const;

    // Removes a file, a link (as a link) or a folder with all its contents, never following a
    // link inside. The item is reached as openParentFolderAtPath() reaches it. Refuses the root
    // folder and a last component of "." or "..". Depth costs neither stack nor descriptors.
    [[nodiscard]] ErrorPtr removeItemAtPath(const std::string& path) const;
    [[nodiscard]] ErrorPtr removeItemAtURL(const URL& url) const { return removeItemAtPath(url.path()); }

    // Copies a file, link or folder tree; the destination must not exist.
    [[nodiscard]] ErrorPtr copyItemAtPath(const std::string& from, const std::string& to) const;
    [[nodiscard]] ErrorPtr copyItemAtURL(const URL& from, const URL& to) const {
        return copyItemAtPath(from.path(), to.path());
    }
    [[nodiscard]] ErrorPtr moveItemAtPath(const std::string& from, const std::string& to) const;

    [[nodiscard]] ErrorPtr createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                                 std::optional<mode_t> permissions = std::nullopt) const;
    [[nodiscard]] ErrorPtr createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const {
        return createDirectoryAtPath(url.path(), withIntermediateDirectories);
    }
    // Writes a whole file (replacing one that is there).
    [[nodiscard]] bool createFileAtPath(const std::string& path, const std::vector<std::uint8_t>& contents,
                                        std::optional<mode_t> permissions = std::nullopt) const;
    std::optional<std::vector<std::uint8_t>> contentsAtPath(const std::string& path) const;

    [[nodiscard]] ErrorPtr setPOSIXPermissions(const std::string& path, mode_t permissions) const;
    std::optional<mode_t> posixPermissions(const std::string& path) const;
    // Size of a file (not following a final link).
    Result<std::uint64_t> fileSizeAtPath(const std::string& path) const;
    Result<std::string> destinationOfSymbolicLinkAtPath(const std::string& path) const;

    // Names of the entries of a folder (no "." or ".."), sorted.
    Result<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path) const;
    Result<std::vector<URLPtr>> contentsOfDirectoryAtURL(const URL& url) const;

    URLPtr temporaryDirectory() const;
    std::vector<URLPtr> URLsForDirectory(SearchPathDirectory kind, SearchPathDomainMask domains) const;
    std::string currentDirectoryPath() const;
};

}  // namespace foundation

/*
 * Builds the folder URLs a cleaner scans for one user: library, caches, logs, mail downloads,
 * temporary folders and leftovers. Most per-user lists come from usersDomainMaskFor. It asks the
 * file manager for the user domain. When the process runs as root, rewriteRootHome moves each
 * answer that lies under root's home to the same place under the named user's home. Container logs
 * and caches are found by walking the library's Containers folder with findDirs and keeping the
 * paths that end in a given suffix.
 */
#include "NSFileManager+Additions.h"

#include <algorithm>

#include "Foundation/DirectoryEnumerator.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/SystemLog.h"

namespace NSFileManagerAdditions {

using foundation::LocalDomainMask;
using foundation::SystemDomainMask;
using foundation::URL;
using foundation::UserDomainMask;

namespace {

// leftoversDirectories turns each name into two entries: one under the local /Library and one
// under the user's own Library.
const std::vector<std::string> kLeftoversFolderNames = {
    "Application Support",     "Preferences", "LaunchAgents", "LaunchDaemons", "PreferencePanes", "StartupItems",
    "Saved Application State",
};
constexpr const char* kLibraryComponent = "/Library/";
constexpr const char* kContainers = "Containers";
constexpr const char* kLogs = "Logs";
// These suffixes are matched against the end of enumerated paths, so a hit is any folder named
// Logs or Caches inside a container's Data/Library.
constexpr const char* kContainersLogSuffix = "/Data/Library/Logs/";
constexpr const char* kContainersCacheSuffix = "/Data/Library/Caches/";
constexpr const char* kMailDownloads = "/Mail Downloads";
constexpr const char* kTmp = "/tmp";
constexpr const char* kSystem = "/System";
constexpr const char* kRootUserName = "root";
constexpr const char* kFallbackRootHome = "/var/root";
constexpr const char* kFallbackUsersFolder = "/Users";

// Null when the file manager returns no URL for that directory and domain.
URLPtr firstURL(const FileManager& fileManager, SearchPathDirectory kind, foundation::SearchPathDomainMask domain) {
    auto urls = fileManager.URLsForDirectory(kind, domain);
    return urls.empty() ? nullptr : urls.front();
}

// Appends a text to the URL's path as the platform's URLByAppendingPathComponent does with a
// text that holds slashes: the result keeps a trailing slash when the text has one.
URLPtr appending(const URLPtr& url, const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.front() == '/') trimmed.erase(trimmed.begin());
    // A trailing slash marks a folder. For example, "/Library/" becomes "Library" with the folder
    // flag set, while "/tmp" becomes "tmp" and the flag is left for the URL call to decide.
    bool folder = !trimmed.empty() && trimmed.back() == '/';
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    // An empty text or one made only of slashes leaves the URL unchanged.
    if (trimmed.empty()) return url;
    return url->URLByAppendingPathComponent(trimmed, folder ? std::optional<bool>(true) : std::nullopt);
}

void addUnique(std::vector<URLPtr>& into, const std::vector<URLPtr>& urls) {
    for (const auto& url : urls) {
        // Duplicates are judged by isEqual, not by pointer. The first occurrence is kept, so the
        // order is first-seen across every call on the same list.
        bool seen = std::any_of(into.begin(), into.end(), [&](const URLPtr& u) { return u->isEqual(*url); });
        if (!seen) into.push_back(url);
    }
}

}  // namespace

// Trailing slashes are stripped from the folder, but a lone "/" is kept. With folder "/var/root/"
// the prefix is "/var/root": "/var/root/Library" is inside, but "/var/rootx" is not, because the
// character after the prefix must be '/' or the end of the path.
bool isPathInside(const std::string& path, const std::string& folder) {
    std::string prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // An empty folder contains nothing.
    if (prefix.empty()) return false;
    // The root folder holds every absolute path.
    if (prefix == "/") return !path.empty() && path.front() == '/';
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

bool isSafeUserName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length of 5 keeps the NUL character in the set; a plain C string would end
    // before it.
    return name.find_first_of(std::string("/?#%\0", 5)) == std::string::npos;
}

URLPtr applicationsDirectory(const FileManager& fileManager) {
    return firstURL(fileManager, SearchPathDirectory::ApplicationDirectory, LocalDomainMask);
}

URLPtr libraryDirectory(const FileManager& fileManager) {
    return firstURL(fileManager, SearchPathDirectory::LibraryDirectory, LocalDomainMask);
}

// A fixed path; the file manager argument is not consulted.
URLPtr systemDirectory(const FileManager&) { return URL::fileURLWithPath(kSystem, true); }

std::vector<URLPtr> cachesDirectories(const FileManager& fileManager) {
    return fileManager.URLsForDirectory(SearchPathDirectory::CachesDirectory, SystemDomainMask);
}

std::vector<URLPtr> rewriteRootHome(const std::vector<URLPtr>& urls, const std::string& rootHomeText,
                                    const std::string& usersPath, const std::string& userName) {
    // Example: root home "/var/root/", users path "/Users" and user "guest" turn
    // "/var/root/Library/Caches" into "/Users/guest/Library/Caches", while "/Library/Caches" is
    // passed through unchanged.
    std::string rootHomePath = rootHomeText;
    while (rootHomePath.size() > 1 && rootHomePath.back() == '/') rootHomePath.pop_back();
    // Without a user there is no per-user folder to point at; root's own folders stay.
    if (!isSafeUserName(userName)) return urls;
    std::string userHome = usersPath;
    if (userHome.empty() || userHome.back() != '/') userHome += '/';
    userHome += userName;
    std::vector<URLPtr> result;
    result.reserve(urls.size());
    for (const auto& url : urls) {
        std::string path = url->path();
        if (!isPathInside(path, rootHomePath)) {
            result.push_back(url);
            continue;
        }
        // When root's home is "/", every path is inside it, so the whole path becomes the tail.
        // Otherwise the tail starts at the slash right after the home.
        std::string rest = rootHomePath == "/" ? path : path.substr(rootHomePath.size());
        // The rebuilt URL keeps the original's folder flag.
        result.push_back(URL::fileURLWithPath(userHome + rest, url->hasDirectoryPath()));
    }
    return result;
}

std::vector<URLPtr> usersDomainMaskFor(SearchPathDirectory directory, const FileManager& fileManager,
                                       const std::string& userName) {
    auto urls = fileManager.URLsForDirectory(directory, UserDomainMask);
    // A process that is not root already gets its own home from the file manager, so no rewrite is
    // needed.
    if (foundation::ProcessInfo::userName() != kRootUserName) return urls;

    std::string rootHome;
    // Root's home is taken from the file manager first, then from the process's home directory,
    // and finally from a fixed path.
    if (auto url = firstURL(fileManager, SearchPathDirectory::UserDirectory, UserDomainMask)) rootHome = url->path();
    if (rootHome.empty()) rootHome = foundation::ProcessInfo::homeDirectory();
    if (rootHome.empty()) rootHome = kFallbackRootHome;
    std::string usersPath = kFallbackUsersFolder;
    // The users' parent folder comes from the local domain, else it defaults to /Users.
    if (auto url = firstURL(fileManager, SearchPathDirectory::UserDirectory, LocalDomainMask)) usersPath = url->path();
    return rewriteRootHome(urls, rootHome, usersPath, userName);
}

// The home is built as the users folder plus the name; no account lookup is made.
URLPtr userHomeDirectory(const std::string& userName, const FileManager& fileManager) {
    auto users = firstURL(fileManager, SearchPathDirectory::UserDirectory, LocalDomainMask);
    if (!users) users = URL::fileURLWithPath(kFallbackUsersFolder, true);
    return users->URLByAppendingPathComponent(userName, true);
}

std::vector<URLPtr> leftoversDirectories(const std::string& userName, const FileManager& fileManager) {
    // appending gives "<home>/Library/" as a folder URL.
    auto userLibrary = appending(userHomeDirectory(userName, fileManager), kLibraryComponent);
    std::vector<URLPtr> result;
    for (const auto& name : kLeftoversFolderNames) {
        // The local entry is an absolute /Library path and does not depend on the file manager.
        result.push_back(URL::fileURLWithPath(std::string(kLibraryComponent) + name));
        result.push_back(userLibrary->URLByAppendingPathComponent(name));
    }
    return result;
}

std::vector<URLPtr> usersLibrary(const std::string& userName) {
    return usersDomainMaskFor(SearchPathDirectory::LibraryDirectory, FileManager::defaultManager(), userName);
}

std::vector<URLPtr> userLogsPathsForLibrary(const URLPtr& library) {
    // A null library gives an empty list.
    if (!library) return {};
    // Container log folders come first and the library's own Logs folder last; the Logs entry is
    // added without checking that it exists.
    auto result = findDirs(FileManager::defaultManager(), library->URLByAppendingPathComponent(kContainers),
                           kContainersLogSuffix);
    result.push_back(library->URLByAppendingPathComponent(kLogs));
    return result;
}

std::vector<URLPtr> userLogsPaths(const std::string& userName) {
    auto libraries = usersLibrary(userName);
    if (libraries.empty()) return {};
    // Only the first library URL is used.
    return userLogsPathsForLibrary(libraries.front());
}

std::vector<URLPtr> usersCache(const std::string& userName) {
    std::vector<URLPtr> result;
    auto libraries = usersLibrary(userName);
    if (!libraries.empty()) {
        // The caches search looks for the containers' caches folders, not their logs.
        addUnique(result,
                  findDirs(FileManager::defaultManager(), libraries.front()->URLByAppendingPathComponent(kContainers),
                           kContainersCacheSuffix));
    }
    // The domain caches folders follow the container caches, and addUnique drops any URL that
    // appears in both lists.
    addUnique(result,
              usersDomainMaskFor(SearchPathDirectory::CachesDirectory, FileManager::defaultManager(), userName));
    return result;
}

std::vector<URLPtr> usersMailAttachment(const std::string& userName) {
    auto libraries = usersLibrary(userName);
    if (libraries.empty()) return {};
    // A single entry, "<library>/Mail Downloads", added without checking that it exists.
    return {appending(libraries.front(), kMailDownloads)};
}

URLPtr userTemporary(const std::string& userName) {
    return appending(userHomeDirectory(userName, FileManager::defaultManager()), kTmp);
}

URLPtr globalTemporary() { return globalTemporaryAt(kTmp); }

URLPtr globalTemporaryAt(const std::string& link) {
    auto destination = FileManager::defaultManager().destinationOfSymbolicLinkAtPath(link);
    if (destination.ok()) {
        std::string target = destination.value();
        // A relative link target is relative to the folder holding the link.
        if (!target.empty() && target.front() != '/') target = link.substr(0, link.find_last_of('/') + 1) + target;
        // Example: a link "/tmp" whose target is "private/tmp" gives "/private/tmp". An absolute
        // target is used as it is.
        return URL::fileURLWithPath(target, true);
    }
    // Here the global temporary folder is usually a real folder, not a link.
    bool isDirectory = false;
    // When the path is not a link, it is accepted only if a folder exists there.
    if (FileManager::defaultManager().fileExistsAtPath(link, &isDirectory) && isDirectory) {
        return URL::fileURLWithPath(link, true);
    }
    foundation::NSLog("Attention! Global temporary directory not found.");
    // Null means no global temporary folder is known, and temporary() then leaves it out.
    return nullptr;
}

std::vector<URLPtr> temporary(const std::optional<std::string>& userName) {
    std::vector<URLPtr> result;
    // The user's folder comes first when a name is given; the global folder is added only when it
    // was found.
    if (userName) result.push_back(userTemporary(*userName));
    if (auto global = globalTemporary()) result.push_back(global);
    return result;
}

std::vector<URLPtr> findDirs(const FileManager&, const URLPtr& url, const std::string& suffix) {
    std::vector<URLPtr> result;
    if (!url) return result;
    // Enumerated paths carry no trailing slash, so the suffix's own is not part of the test.
    std::string wanted = suffix;
    while (!wanted.empty() && wanted.back() == '/') wanted.pop_back();

    // No error handler: a folder that cannot be read is passed over and the walk goes on.
    auto enumerator = foundation::DirectoryEnumerator::make(*url, 0, foundation::SkipsPackageDescendants);
    // If the enumerator cannot be made, for example for a missing folder, the result is an empty
    // list.
    if (!enumerator) return result;
    while (auto item = enumerator->nextObject()) {
        std::string path = item->path();
        // Example: ".../Containers/x/Data/Library/Logs" ends with "/Data/Library/Logs" and is
        // kept, but ".../Logs/old" is not.
        if (path.size() >= wanted.size() && path.compare(path.size() - wanted.size(), wanted.size(), wanted) == 0)
            result.push_back(item);
    }
    return result;
}

}  // namespace NSFileManagerAdditions

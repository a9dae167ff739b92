#include "FileManager+Extensions.h"

namespace FileManagerExtensions {

std::string addPlistExtensionIfNeeded(const std::string& name) {
    static const std::string ending = "plist";
    if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
        return name;
    return name + ".plist";
}

bool isFileExists(const FileManager& fileManager, const std::string& path, bool isDirectory) {
    bool report = isDirectory;
    return fileManager.fileExistsAtPath(path, &report);
}

bool isFileExists(const FileManager& fileManager, const foundation::URL& url, bool isDirectory) {
    return isFileExists(fileManager, url.path(), isDirectory);
}

}  // namespace FileManagerExtensions

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "Foundation/DirectoryEnumerator.h"
#include "Foundation/Roots.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/StringUtilities.h"
#include "Foundation/UnicodeText.h"
#include "MLog.h"
#include "NSFileManager+Additions.h"

namespace FileManagerExtensions {

using foundation::DirectoryEnumerator;
using foundation::URL;
using foundation::URLPtr;

namespace {

// Reports one item: values only when keys were given, and then exactly for those keys.
void report(const URL& url, const std::optional<foundation::ResourceKeys>& keys, const FileHandler& fileHandler,
            const std::optional<foundation::URLResourceValues>& known = std::nullopt) {
    ResourceValues values;
    if (keys) values = known ? known : foundation::DirectoryListing::resourceValues(url.fileSystemPath(), *keys);
    if (fileHandler) fileHandler(url, values);
}

// One controlled walk: the caller's handlers plus whether an error handler has asked to stop.
struct ControlledWalk {
    const std::optional<foundation::ResourceKeys>& keys;
    unsigned options;
    const FileHandler& fileHandler;
    const SubpathHandler& subpathHandler;
    const ErrorHandler& errorHandler;
    const Canceller& canceller;
    bool stopped = false;

    bool goesOn() { return !stopped && !(canceller && canceller()); }
};

void walkFolder(ControlledWalk& walk, const URL& folder, unsigned enumeratorOptions) {
    DirectoryEnumerator::ErrorHandler onError;
    if (walk.errorHandler) {
        onError = [&walk](const URL& url, const foundation::ErrorPtr& error) {
            if (!walk.errorHandler(url, error)) walk.stopped = true;
            return !walk.stopped;
        };
    }
    auto enumerator = DirectoryEnumerator::make(folder, walk.keys.value_or(0),
                                                enumeratorOptions | foundation::SkipsSubdirectoryDescendants, onError);
    if (!enumerator) return;
    while (auto child = enumerator->nextObject()) {
        if (!walk.goesOn()) return;
        auto action =
            walk.subpathHandler ? walk.subpathHandler(*child) : FileManagerEnumerationAction::continueEnumeration;
        if (action == FileManagerEnumerationAction::skipPath) continue;
        // The platform's folder test follows links: a link to a folder counts as a folder, but
        // the walk never goes through a link.
        const bool link = enumerator->isSymbolicLink();
        if (link ? isDirectory(*child) : enumerator->isFolder()) {
            report(*child, std::nullopt, walk.fileHandler);
            if (link || action == FileManagerEnumerationAction::foundNeeded) continue;
            if ((walk.options & foundation::SkipsPackageDescendants) && foundation::isFilePackageAtPath(child->path()))
                continue;
            walkFolder(walk, *child, walk.options | foundation::DoesNotFollowLinkAtPath);
            if (walk.stopped) return;
        } else {
            report(*child, walk.keys, walk.fileHandler, walk.keys ? enumerator->resourceValues() : std::nullopt);
        }
    }
}

// The walks behind numberOfPaths and directorySize, which need no URL per item: an entry's type
// answers, a size costs one statx, a folder none. Entries come in listing order and a folder is
// entered where it is found, so items come in the same order as from the walks above. Holds one
// descriptor and one small listing buffer per level of the current path, whatever the size of
// its folders, with a stack of its own rather than recursion.
class TreeWalk {
public:
    enum class Next { sibling, descend, leaveFolder };
    struct Item {
        std::string_view name;
        const foundation::URLResourceValues* values;  // null when they could not be read
        const std::string* folderPath;  // the platform path of its folder, when kept
    };

    TreeWalk(foundation::ResourceKeys keys, unsigned options, bool keepPaths)
        : keys_(keys | foundation::IsDirectoryKey),
          options_(options & foundation::SkipsHiddenFiles),
          keepPaths_(keepPaths) {}
    ~TreeWalk() {
        while (!levels_.empty()) pop();
    }
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // Walks below the folder at `platformPath` (a link there is followed unless `followLink` is
    // false); `visit(const Item&)` answers what comes next. Nothing happens for a folder that
    // cannot be opened; a listing that fails part-way ends that folder.
    template <class Visit>
    void run(const std::string& platformPath, bool followLink, Visit&& visit) {
        std::string path = platformPath;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        int fd = ::open(foundation::Roots::fileSystemPath(path).c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
        if (fd < 0) return;
        push(fd, std::move(path));
        std::string_view name;
        const foundation::URLResourceValues* values = nullptr;
        while (!levels_.empty()) {
            Level& top = levels_.back();
            if (!top.cursor->next(name, values)) {
                pop();
                continue;
            }
            const Next next = visit(Item{name, values, keepPaths_ ? &top.path : nullptr});
            if (next == Next::leaveFolder) {
                pop();
            } else if (next == Next::descend) {
                // O_NOFOLLOW: a link swapped in for the folder since the listing is not entered.
                int child = ::openat(top.cursor->fd(), std::string(name).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) push(child, keepPaths_ ? joined(top.path, name) : std::string());
            }
        }
    }

    static bool isFolder(const Item& item) { return item.values && item.values->isDirectory.value_or(false); }
    static std::string joined(const std::string& folder, std::string_view name) {
        std::string path = folder;
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
        return path;
    }

private:
    struct Level {
        std::unique_ptr<foundation::DirectoryListing::Cursor> cursor;
        std::string path;
    };

    void push(int fd, std::string path) {
        levels_.push_back(
            Level{std::make_unique<foundation::DirectoryListing::Cursor>(fd, keys_, options_), std::move(path)});
    }
    void pop() {
        ::close(levels_.back().cursor->fd());
        levels_.pop_back();
    }

    const foundation::ResourceKeys keys_;
    const unsigned options_;
    const bool keepPaths_;
    std::vector<Level> levels_;
};

}  // namespace

bool isDirectory(const FileManager& fileManager, const URL& url) {
    bool folder = false;
    return fileManager.fileExistsAtPath(url.path(), &folder) && folder;
}

bool isDirectory(const URL& url) { return isDirectory(FileManager::defaultManager(), url); }

void enumerate(const FileManager& /*fileManager*/, const std::vector<URLPtr>& directories,
               std::optional<foundation::ResourceKeys> keys, unsigned options, const FileHandler& fileHandler,
               const ErrorHandler& errorHandler) {
    for (const auto& url : directories) {
        if (!url) continue;
        if (!isDirectory(*url)) {
            report(*url, keys, fileHandler);
            continue;
        }
        auto enumerator = DirectoryEnumerator::make(*url, keys.value_or(0), options, errorHandler);
        if (!enumerator) continue;
        while (auto item = enumerator->nextObject()) {
            report(*item, keys, fileHandler, keys ? enumerator->resourceValues() : std::nullopt);
        }
    }
}

void enumerate(const FileManager& /*fileManager*/, const std::vector<URLPtr>& directories,
               std::optional<foundation::ResourceKeys> keys, unsigned options, const FileHandler& fileHandler,
               const SubpathHandler& subpathHandler, const ErrorHandler& errorHandler, const Canceller& canceller) {
    ControlledWalk walk{keys,         options & ~static_cast<unsigned>(foundation::DoesNotFollowLinkAtPath),
                        fileHandler,  subpathHandler,
                        errorHandler, canceller};
    for (const auto& url : directories) {
        if (!url) continue;
        if (!isDirectory(*url)) report(*url, keys, fileHandler);
        else walkFolder(walk, *url, options);
        if (walk.stopped) return;
    }
}

// The controlled walk with a counting handler, without its URLs: every child is one report
// (a link to a folder too, which is never entered), and a folder is entered unless it is a
// package the options skip.
std::uint64_t numberOfPaths(const FileManager& /*fileManager*/, const std::vector<URLPtr>& urls, unsigned options,
                            const Canceller& canceller) {
    std::uint64_t count = 0;
    const bool packages = options & foundation::SkipsPackageDescendants;
    for (const auto& url : urls) {
        if (!url) continue;
        if (!isDirectory(*url)) {
            ++count;
            continue;
        }
        TreeWalk walk(0, options, packages);
        walk.run(url->path(), !(options & foundation::DoesNotFollowLinkAtPath), [&](const TreeWalk::Item& item) {
            if (canceller && canceller()) return TreeWalk::Next::leaveFolder;
            ++count;
            if (!TreeWalk::isFolder(item)) return TreeWalk::Next::sibling;
            if (packages && foundation::isFilePackageAtPath(TreeWalk::joined(*item.folderPath, item.name)))
                return TreeWalk::Next::sibling;
            return TreeWalk::Next::descend;
        });
    }
    return count;
}

// The deep walk's sum without its URLs: the logical sizes of everything below that is not a
// folder (links as links), every folder entered.
std::uint64_t directorySize(const URL& url) {
    std::uint64_t total = 0;
    const auto add = [&total](const foundation::URLResourceValues* values) {
        if (values && values->fileSize && *values->fileSize > 0) total += static_cast<std::uint64_t>(*values->fileSize);
    };
    auto own = URL::fileURLWithPath(url.path());
    if (!isDirectory(*own)) {
        auto values = foundation::DirectoryListing::resourceValues(own->fileSystemPath(), foundation::FileSizeKey);
        add(values ? &*values : nullptr);
        return total;
    }
    TreeWalk walk(foundation::FileSizeKey, 0, false);
    walk.run(own->path(), true, [&](const TreeWalk::Item& item) {
        if (TreeWalk::isFolder(item)) return TreeWalk::Next::descend;
        add(item.values);
        return TreeWalk::Next::sibling;
    });
    return total;
}

std::pair<std::vector<URLPtr>, std::uint64_t> remove(const std::vector<URLPtr>& filesURLs) {
    std::vector<URLPtr> failed;
    std::uint64_t freed = 0;
    const FileManager& fileManager = FileManager::defaultManager();
    for (const auto& url : filesURLs) {
        if (!url) continue;
        // A link goes as a link: only its own bytes are freed, whatever it points at.
        auto own = foundation::DirectoryListing::resourceValues(
            url->fileSystemPath(), foundation::IsSymbolicLinkKey | foundation::FileSizeKey);
        std::uint64_t size = own && own->isSymbolicLink.value_or(false)
                                 ? static_cast<std::uint64_t>(std::max<std::int64_t>(own->fileSize.value_or(0), 0))
                                 : directorySize(*url);
        if (auto error = fileManager.removeItemAtURL(*url)) {
            failed.push_back(url);
            MLog("Failed to remove file at path: " + url->absoluteString() + ", " + error->localizedDescription(),
                 "remove(filesURLs:)");
        } else {
            freed += size;
            MLog("Successfully removed file at path: " + url->absoluteString(), "remove(filesURLs:)");
        }
    }
    return {failed, freed};
}

void createDirectoriesIfNotExist(const FileManager& fileManager, const std::string& path) {
    if (isFileExists(fileManager, path)) return;
    if (auto error = fileManager.createDirectoryAtURL(*URL::fileURLWithPath(path, true), true))
        MLogF("createDirectoriesIfNotExist(path:)", "Failed create directory at path:%@ (%@)", path,
              error->description());
}

std::optional<std::vector<std::string>> contentOfDirectory(const FileManager& fileManager, const std::string& path) {
    if (!isFileExists(fileManager, path, true)) return std::nullopt;
    auto names = fileManager.contentsOfDirectoryAtPath(path);
    if (!names) {
        MLogF("contentOfDirectory(path:)", "Directory isn't exist at path:%@ (%@)", path,
              names.error()->localizedDescription());
        return std::nullopt;
    }
    return names.value();
}

std::optional<std::vector<std::string>> contentOfDirectory(const FileManager& fileManager, const URL& url) {
    return contentOfDirectory(fileManager, url.path());
}

std::optional<std::vector<std::string>> contentOfDirectory(const FileManager& fileManager, const std::string& path,
                                                           const std::string& filesExtension) {
    auto names = contentOfDirectory(fileManager, path);
    if (!names) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& name : *names)
        if (foundation::hasSuffix(foundation::lowercased(name), filesExtension)) kept.push_back(name);
    return kept;
}

std::optional<std::vector<std::string>> contentOfDirectory(const FileManager& fileManager, const URL& url,
                                                           const std::string& filesExtension) {
    return contentOfDirectory(fileManager, url.path(), filesExtension);
}

bool isDirectoryEmpty(const FileManager& fileManager, const std::string& path) {
    auto names = contentOfDirectory(fileManager, path);
    if (names) return names->empty();
    // A folder that could not be listed may well hold files: that is no answer of "empty".
    bool folder = false;
    return !(fileManager.fileExistsAtPath(path, &folder) && folder);
}

bool isDirectoryEmpty(const FileManager& fileManager, const URL& url) {
    return isDirectoryEmpty(fileManager, url.path());
}

std::vector<std::string> filesAt(const FileManager& /*fileManager*/, const std::vector<std::string>& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths) {
        // Items come with absolute paths, also for a relative folder: cut off the folder's own.
        auto folder = URL::fileURLWithPath(path, true);
        std::string base = folder->path();
        auto enumerator = DirectoryEnumerator::make(*folder, 0, 0);
        if (!enumerator) continue;
        const std::size_t prefix = base == "/" ? 1 : base.size() + 1;
        while (auto item = enumerator->nextObject()) {
            std::string itemPath = item->path();
            while (itemPath.size() > 1 && itemPath.back() == '/') itemPath.pop_back();
            result.push_back(itemPath.substr(std::min(prefix, itemPath.size())));
        }
    }
    return result;
}

bool isFileInOtherUserSpace(const FileManager& fileManager, const std::string& path) {
    auto users =
        fileManager.URLsForDirectory(foundation::SearchPathDirectory::UserDirectory, foundation::LocalDomainMask);
    if (users.empty() || !users.front()) return false;
    std::string usersPath = users.front()->path();
    if (!NSFileManagerAdditions::isPathInside(path, usersPath)) return false;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed == usersPath) return false;
    return !NSFileManagerAdditions::isPathInside(path, foundation::ProcessInfo::homeDirectory());
}

URLPtr getUserHomeDir(const std::string& userName) {
    auto users = FileManager::defaultManager().URLsForDirectory(foundation::SearchPathDirectory::UserDirectory,
                                                                foundation::LocalDomainMask);
    if (users.empty() || !users.front()) return URL::URLWithString("file:///Users");
    // The name must stay one folder name inside the users folder, whatever a URL text makes of it.
    if (!NSFileManagerAdditions::isSafeUserName(userName)) return nullptr;
    return URL::URLWithString(users.front()->absoluteString() + userName);
}

std::vector<URLPtr> leftoversDirs(const std::string& userName) {
    static const char* const kLeftoverFolders[] = {
        "Application Support",     "Preferences", "LaunchAgents", "LaunchDaemons", "PreferencePanes", "StartupItems",
        "Saved Application State",
    };
    auto home = getUserHomeDir(userName);
    if (!home) return {};
    auto library = home->URLByAppendingPathComponent("/Library/");
    std::vector<URLPtr> result;
    for (const char* name : kLeftoverFolders) {
        result.push_back(URL::fileURLWithPath(std::string("/Library/") + name));
        result.push_back(library->URLByAppendingPathComponent(name));
    }
    return result;
}

}  // namespace FileManagerExtensions

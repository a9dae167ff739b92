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

#include "AppKit/Workspace.h"
#include "Foundation/DirectoryEnumerator.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/StringUtilities.h"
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
        auto action = walk.subpathHandler ? walk.subpathHandler(*child) : FileManagerEnumerationAction::continueEnumeration;
        if (action == FileManagerEnumerationAction::skipPath) continue;
        // The platform's folder test follows links: a link to a folder counts as a folder, but
        // the walk never goes through a link.
        const bool link = enumerator->isSymbolicLink();
        if (link ? isDirectory(*child) : enumerator->isFolder()) {
            report(*child, std::nullopt, walk.fileHandler);
            if (link || action == FileManagerEnumerationAction::foundNeeded) continue;
            if ((walk.options & foundation::SkipsPackageDescendants) &&
                appkit::Workspace::shared().isFilePackageAtPath(child->path()))
                continue;
            walkFolder(walk, *child, walk.options | foundation::DoesNotFollowLinkAtPath);
            if (walk.stopped) return;
        } else {
            report(*child, walk.keys, walk.fileHandler, walk.keys ? enumerator->resourceValues() : std::nullopt);
        }
    }
}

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
    ControlledWalk walk{keys, options & ~static_cast<unsigned>(foundation::DoesNotFollowLinkAtPath), fileHandler,
                        subpathHandler, errorHandler, canceller};
    for (const auto& url : directories) {
        if (!url) continue;
        if (!isDirectory(*url)) report(*url, keys, fileHandler);
        else walkFolder(walk, *url, options);
        if (walk.stopped) return;
    }
}

std::uint64_t numberOfPaths(const FileManager& fileManager, const std::vector<URLPtr>& urls, unsigned options,
                            const Canceller& canceller) {
    std::uint64_t count = 0;
    enumerate(fileManager, urls, std::nullopt, options, [&count](const URL&, const ResourceValues&) { ++count; },
              nullptr, nullptr, canceller);
    return count;
}

std::uint64_t directorySize(const URL& url) {
    std::uint64_t total = 0;
    enumerate(FileManager::defaultManager(), {URL::fileURLWithPath(url.path())}, foundation::FileSizeKey, 0,
              [&total](const URL&, const ResourceValues& values) {
                  if (values && values->fileSize && *values->fileSize > 0) total += static_cast<std::uint64_t>(*values->fileSize);
              },
              nullptr);
    return total;
}

std::pair<std::vector<URLPtr>, std::uint64_t> remove(const std::vector<URLPtr>& filesURLs) {
    std::vector<URLPtr> failed;
    std::uint64_t freed = 0;
    const FileManager& fileManager = FileManager::defaultManager();
    for (const auto& url : filesURLs) {
        if (!url) continue;
        // A link goes as a link: only its own bytes are freed, whatever it points at.
        auto own = foundation::DirectoryListing::resourceValues(url->fileSystemPath(),
                                                                foundation::IsSymbolicLinkKey | foundation::FileSizeKey);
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
        MLogF("createDirectoriesIfNotExist(path:)", "Failed create directory at path:%@ (%@)", path, error->description());
}

std::optional<std::vector<std::string>> contentOfDirectory(const FileManager& fileManager, const std::string& path) {
    if (!isFileExists(fileManager, path, true)) return std::nullopt;
    auto names = fileManager.contentsOfDirectoryAtPath(path);
    if (!names) {
        MLogF("contentOfDirectory(path:)", "Directory isn't exist at path:%@ (%@)", path, names.error()->localizedDescription());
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

bool isDirectoryEmpty(const FileManager& fileManager, const URL& url) { return isDirectoryEmpty(fileManager, url.path()); }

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
    auto users = fileManager.URLsForDirectory(foundation::SearchPathDirectory::UserDirectory, foundation::LocalDomainMask);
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
        "Application Support", "Preferences", "LaunchAgents", "LaunchDaemons",
        "PreferencePanes", "StartupItems", "Saved Application State",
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

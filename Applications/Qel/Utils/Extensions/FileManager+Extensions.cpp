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

DirectoryEnumerator::PackageTest packageTest() {
    return [](const std::string& path) { return appkit::Workspace::shared().isFilePackageAtPath(path); };
}

void walkFolder(const FileManager& fileManager, const URL& folder, const std::optional<foundation::ResourceKeys>& keys,
                unsigned options, const FileHandler& fileHandler, const SubpathHandler& subpathHandler,
                const ErrorHandler& errorHandler, const Canceller& canceller) {
    auto enumerator = DirectoryEnumerator::make(folder, keys.value_or(0),
                                                options | foundation::SkipsSubdirectoryDescendants, errorHandler);
    options &= ~static_cast<unsigned>(foundation::DoesNotFollowLinkAtPath);
    if (!enumerator) return;
    while (auto child = enumerator->nextObject()) {
        if (canceller && canceller()) return;
        auto action = subpathHandler ? subpathHandler(*child) : FileManagerEnumerationAction::continueEnumeration;
        if (action == FileManagerEnumerationAction::skipPath) continue;
        // The platform's folder test follows links; only a link needs asking again.
        bool folder = enumerator->isSymbolicLink() ? isDirectory(*child) : enumerator->isFolder();
        if (folder) {
            report(*child, std::nullopt, fileHandler);
            if (action == FileManagerEnumerationAction::foundNeeded) continue;
            if ((options & foundation::SkipsPackageDescendants) &&
                appkit::Workspace::shared().isFilePackageAtPath(child->path()))
                continue;
            // A link to a folder passes the folder test; it is reported but never entered.
            walkFolder(fileManager, *child, keys, options | foundation::DoesNotFollowLinkAtPath, fileHandler,
                       subpathHandler, errorHandler, canceller);
        } else {
            report(*child, keys, fileHandler, keys ? enumerator->resourceValues() : std::nullopt);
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
        auto enumerator = DirectoryEnumerator::make(*url, keys.value_or(0), options, errorHandler, packageTest());
        if (!enumerator) continue;
        while (auto item = enumerator->nextObject()) {
            report(*item, keys, fileHandler, keys ? enumerator->resourceValues() : std::nullopt);
        }
    }
}

void enumerate(const FileManager& fileManager, const std::vector<URLPtr>& directories,
               std::optional<foundation::ResourceKeys> keys, unsigned options, const FileHandler& fileHandler,
               const SubpathHandler& subpathHandler, const ErrorHandler& errorHandler, const Canceller& canceller) {
    for (const auto& url : directories) {
        if (!url) continue;
        if (!isDirectory(*url)) report(*url, keys, fileHandler);
        else walkFolder(fileManager, *url, keys, options, fileHandler, subpathHandler, errorHandler, canceller);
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
        std::uint64_t size = directorySize(*url);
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
    return !names || names->empty();
}

bool isDirectoryEmpty(const FileManager& fileManager, const URL& url) { return isDirectoryEmpty(fileManager, url.path()); }

std::vector<std::string> filesAt(const FileManager& /*fileManager*/, const std::vector<std::string>& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths) {
        std::string base = path;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        auto enumerator = DirectoryEnumerator::make(*URL::fileURLWithPath(base, true), 0, 0);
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
    if (!foundation::hasPrefix(path, usersPath) || path == usersPath) return false;
    return !foundation::hasPrefix(path, foundation::ProcessInfo::homeDirectory());
}

URLPtr getUserHomeDir(const std::string& userName) {
    auto users = FileManager::defaultManager().URLsForDirectory(foundation::SearchPathDirectory::UserDirectory,
                                                                foundation::LocalDomainMask);
    if (users.empty() || !users.front()) return URL::URLWithString("file:///Users");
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

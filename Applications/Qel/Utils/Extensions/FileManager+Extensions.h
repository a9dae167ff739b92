#pragma once
// The product's extension of the platform's file manager.

#include <string>

#include "Foundation/FileManager.h"
#include "Foundation/URL.h"

namespace FileManagerExtensions {

using foundation::FileManager;

// Class operations.

// The name unchanged when it already ends in "plist" (with or without a dot before it), else
// the name followed by ".plist".
std::string addPlistExtensionIfNeeded(const std::string& name);

// Instance operations.

// Whether anything (file, folder or other item) exists at the path. The flag is only the
// starting value of the platform's folder report, which is thrown away: it never narrows the answer.
bool isFileExists(const FileManager& fileManager, const std::string& path, bool isDirectory = false);
bool isFileExists(const FileManager& fileManager, const foundation::URL& url, bool isDirectory = false);

}  // namespace FileManagerExtensions

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Foundation/DirectoryListing.h"

namespace FileManagerExtensions {

// What a subpath handler decides for one item of the controlled walk.
enum class FileManagerEnumerationAction {
    continueEnumeration = 0,  // report it; descend into a folder
    skipPath = 1,  // no report, no descent
    foundNeeded = 2,  // report it; don't descend into a folder
};

using ResourceValues = std::optional<foundation::URLResourceValues>;
using FileHandler = std::function<void(const foundation::URL& url, const ResourceValues& values)>;
using ErrorHandler = std::function<bool(const foundation::URL& url, const foundation::ErrorPtr& error)>;
using SubpathHandler = std::function<FileManagerEnumerationAction(const foundation::URL& url)>;
using Canceller = std::function<bool()>;

// Deep walk: every item below each folder of the list (not the folder itself), or a non-folder
// URL of the list itself. Items get their values for `keys` (absent without keys).
void enumerate(const FileManager& fileManager, const std::vector<foundation::URLPtr>& directories,
               std::optional<foundation::ResourceKeys> keys, unsigned options, const FileHandler& fileHandler,
               const ErrorHandler& errorHandler);

// Controlled walk, one folder level at a time: the subpath handler decides per item and the
// canceller is asked before every child on every level. Folders are reported without values; a
// link to a folder is reported as one but never entered. Every level's enumerator gets the error
// handler, and its answer to stop ends the whole walk.
void enumerate(const FileManager& fileManager, const std::vector<foundation::URLPtr>& directories,
               std::optional<foundation::ResourceKeys> keys, unsigned options, const FileHandler& fileHandler,
               const SubpathHandler& subpathHandler, const ErrorHandler& errorHandler, const Canceller& canceller);

bool isDirectory(const FileManager& fileManager, const foundation::URL& url);
// Through the default file manager.
bool isDirectory(const foundation::URL& url);

// Items the controlled walk reports (not the folders of the list themselves).
std::uint64_t numberOfPaths(const FileManager& fileManager, const std::vector<foundation::URLPtr>& urls,
                            unsigned options, const Canceller& canceller);

// Logical sizes of everything at and below the URL, hidden files and package contents included.
std::uint64_t directorySize(const foundation::URL& url);

// Removes each item (a folder with its contents, a link as a link), logging each outcome; returns
// the URLs that could not be removed, in input order, and the bytes freed.
[[nodiscard]] std::pair<std::vector<foundation::URLPtr>, std::uint64_t> remove(
    const std::vector<foundation::URLPtr>& filesURLs);

// Listings, folder checks and user paths.
inline const std::string plistFileExtension = "plist";
inline const std::string bashScriptExtension = "sh";
inline const std::string photoslibraryFileExtension = "photoslibrary";

void createDirectoriesIfNotExist(const FileManager& fileManager, const std::string& path);
// True for nothing there, a file, or a folder without entries; false for a folder that cannot be
// listed.
bool isDirectoryEmpty(const FileManager& fileManager, const std::string& path);
bool isDirectoryEmpty(const FileManager& fileManager, const foundation::URL& url);
// Names of the folder's direct entries, hidden ones included; none for nothing there, a file or
// an unreadable folder.
std::optional<std::vector<std::string>> contentOfDirectory(const FileManager& fileManager, const std::string& path);
std::optional<std::vector<std::string>> contentOfDirectory(const FileManager& fileManager, const foundation::URL& url);
// The names whose lower-case form ends with `filesExtension` exactly as given.
std::optional<std::vector<std::string>> contentOfDirectory(const FileManager& fileManager, const std::string& path,
                                                           const std::string& filesExtension);
std::optional<std::vector<std::string>> contentOfDirectory(const FileManager& fileManager, const foundation::URL& url,
                                                           const std::string& filesExtension);
// Every subpath (relative to its folder) of each folder, in order.
std::vector<std::string> filesAt(const FileManager& fileManager, const std::vector<std::string>& paths);
bool isFileInOtherUserSpace(const FileManager& fileManager, const std::string& path);
// The home folder of a user inside the users folder; none when the name makes no URL.
foundation::URLPtr getUserHomeDir(const std::string& userName);
// The system-wide and the user's folder of each leftover kind, in pairs (14 URLs); empty when the
// user name makes no URL.
std::vector<foundation::URLPtr> leftoversDirs(const std::string& userName);

}  // namespace FileManagerExtensions

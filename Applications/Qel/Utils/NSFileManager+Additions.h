#pragma once
// Where a cleaning tool looks for a user's leftovers, logs, caches, mail attachments and
// temporary files. A root process (the daemon) has a home of its own, so user-domain answers
// are moved to the user's own home folder.

#include <optional>
#include <string>
#include <vector>

#include "Foundation/FileManager.h"
#include "Foundation/URL.h"

namespace NSFileManagerAdditions {

using foundation::FileManager;
using foundation::SearchPathDirectory;
using foundation::URLPtr;

// Instance operations.
URLPtr applicationsDirectory(const FileManager& fileManager);
URLPtr libraryDirectory(const FileManager& fileManager);
URLPtr systemDirectory(const FileManager& fileManager);
std::vector<URLPtr> cachesDirectories(const FileManager& fileManager);

// Class operations.
std::vector<URLPtr> usersDomainMaskFor(SearchPathDirectory directory, const FileManager& fileManager,
                                       const std::string& userName);
URLPtr userHomeDirectory(const std::string& userName, const FileManager& fileManager);
std::vector<URLPtr> leftoversDirectories(const std::string& userName, const FileManager& fileManager);
std::vector<URLPtr> userLogsPaths(const std::string& userName);
std::vector<URLPtr> userLogsPathsForLibrary(const URLPtr& library);
std::vector<URLPtr> usersLibrary(const std::string& userName);
std::vector<URLPtr> usersCache(const std::string& userName);
std::vector<URLPtr> usersMailAttachment(const std::string& userName);
std::vector<URLPtr> temporary(const std::optional<std::string>& userName);
URLPtr userTemporary(const std::string& userName);
URLPtr globalTemporary();
// globalTemporary for a link other than "/tmp", so that the missing case can be checked.
URLPtr globalTemporaryAt(const std::string& link);
std::vector<URLPtr> findDirs(const FileManager& fileManager, const URLPtr& url, const std::string& suffix);

// Whether `path` is `folder` or lies inside it, comparing whole path components.
bool isPathInside(const std::string& path, const std::string& folder);
// Whether a user name stands for exactly one folder name: not empty, "." or "..", and without
// "/", NUL or a character that a URL text reads as a delimiter or an escape ("?", "#", "%").
bool isSafeUserName(const std::string& name);

// The user-domain rewrite of usersDomainMaskFor for a root process, on its own so that it can
// be checked without running as root.
std::vector<URLPtr> rewriteRootHome(const std::vector<URLPtr>& urls, const std::string& rootHomePath,
                                    const std::string& usersPath, const std::string& userName);

}  // namespace NSFileManagerAdditions

#pragma once
// A folder-tree walk that yields one URL at a time, depth first. It holds one open folder per
// level of the current path and nothing else, so memory stays flat on very large trees.
// Symbolic links are reported, never followed. Hidden entries (a name starting with ".") are
// skipped only with SkipsHiddenFiles; package contents only with SkipsPackageDescendants.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/DirectoryListing.h"
#include "Foundation/Error.h"
#include "Foundation/URL.h"

namespace foundation {

// A folder the desktop shows as one file (platform path): a bundle kind by its extension, or any
// folder holding Contents/Info.plist or Contents/PkgInfo.
bool isFilePackageAtPath(const std::string& path);

class DirectoryEnumerator {
public:
    // Answers whether the walk goes on after a folder that cannot be read.
    using ErrorHandler = std::function<bool(const URL& url, const ErrorPtr& error)>;
    // The package test used with SkipsPackageDescendants (platform path of a folder);
    // isFilePackageAtPath when none is given.
    using PackageTest = std::function<bool(const std::string& path)>;

    // None when the folder itself cannot be opened (the error handler hears why first).
    static std::unique_ptr<DirectoryEnumerator> make(const URL& folder, ResourceKeys keys, unsigned options,
                                                     ErrorHandler errorHandler = nullptr,
                                                     PackageTest isPackage = nullptr);
    ~DirectoryEnumerator();
    DirectoryEnumerator(const DirectoryEnumerator&) = delete;
    DirectoryEnumerator& operator=(const DirectoryEnumerator&) = delete;

    // The next item, or none once the walk is over.
    URLPtr nextObject();
    // The values of the item nextObject() gave last, for the keys of the walk; none when they
    // were not asked for or could not be read.
    const std::optional<URLResourceValues>& resourceValues() const { return values_; }
    // What the item nextObject() gave last is itself (links not followed).
    bool isFolder() const { return isFolder_; }
    bool isSymbolicLink() const { return isLink_; }
    // Don't descend into the folder nextObject() gave last.
    void skipDescendants() { skip_ = true; }

private:
    struct Level;
    DirectoryEnumerator(ResourceKeys keys, unsigned options, ErrorHandler errorHandler, PackageTest isPackage);
    bool push(int parentFd, const std::string& name, const std::string& platformPath, bool followLink = false);

    ResourceKeys keys_;
    unsigned options_;
    ErrorHandler errorHandler_;
    PackageTest isPackage_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::optional<URLResourceValues> values_;
    // The folder given last, entered on the next call unless skipped.
    std::optional<std::string> pendingName_, pendingPath_;
    bool skip_ = false;
    bool isFolder_ = false;
    bool isLink_ = false;
    bool stopped_ = false;
};

}  // namespace foundation

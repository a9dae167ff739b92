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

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

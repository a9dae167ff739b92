#pragma once
// Movable roots. The system names platform paths ("/Library/Application Support/...",
// "/Applications/Qel.app"); URLs, logs and messages keep that form. Only the calls that touch
// the disk translate them, so tests and demos can run against a private tree.
//   HOME               the user domain (the user's home folder, used as is)
//   QEL_PLATFORM_ROOT  the folder holding the platform's /Applications, /Library, /System and
//                      /Users (default "/")

#include <string>

namespace foundation {

class Roots {
public:
    // QEL_PLATFORM_ROOT without a trailing slash, "" for the real root.
    static std::string platformRoot();
    // The user's home folder ($HOME, else the password database), without a trailing slash.
    static std::string homeDirectory();
    // The real path on disk for a platform path: "/Library/..." and the other top-level platform
    // folders move under the platform root, "~" and "~/..." become the home folder; every other
    // path is returned unchanged. A path holding a NUL byte (a URL's "%00") names nothing: it
    // becomes a path that every system call refuses with ENAMETOOLONG (an invalid file name),
    // also with anything appended, so the part before the NUL is never touched.
    static std::string fileSystemPath(const std::string& platformPath);
    // True for a path that fileSystemPath() turned into that refused path.
    static bool isUnusablePath(const std::string& fileSystemPath);
    // True when the first component of an absolute path is one of the moved platform folders.
    static bool isPlatformPath(const std::string& path);
};

}  // namespace foundation

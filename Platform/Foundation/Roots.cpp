#include "Foundation/Roots.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace foundation {

namespace {
constexpr std::array<std::string_view, 4> kPlatformFolders = {"Applications", "Library", "System", "Users"};

// Longer than PATH_MAX, so the kernel refuses it before looking anything up; its one component
// is longer than NAME_MAX too, for calls relative to a folder.
const std::string& unusablePath() {
    static const std::string path = "/" + std::string(PATH_MAX, '?');
    return path;
}

std::string withoutTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}
}  // namespace

std::string Roots::platformRoot() {
    const char* root = std::getenv("QEL_PLATFORM_ROOT");
    if (!root || !*root) return "";
    std::string r = withoutTrailingSlashes(root);
    return r == "/" ? "" : r;
}

std::string Roots::homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return withoutTrailingSlashes(home);
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return withoutTrailingSlashes(pw->pw_dir);
    return "/";
}

bool Roots::isPlatformPath(const std::string& path) {
    if (path.size() < 2 || path[0] != '/') return false;
    std::string_view rest(path);
    rest.remove_prefix(1);
    std::string_view first = rest.substr(0, rest.find('/'));
    for (auto f : kPlatformFolders)
        if (first == f) return true;
    return false;
}

bool Roots::isUnusablePath(const std::string& fileSystemPath) {
    return fileSystemPath.compare(0, unusablePath().size(), unusablePath()) == 0;
}

std::string Roots::fileSystemPath(const std::string& platformPath) {
    if (platformPath.find('\0') != std::string::npos) return unusablePath();
    if (platformPath == "~") return homeDirectory();
    if (platformPath.rfind("~/", 0) == 0) return homeDirectory() + platformPath.substr(1);
    if (!isPlatformPath(platformPath)) return platformPath;
    // A home folder that itself lies in a platform folder is a real path already.
    std::string home = homeDirectory();
    if (home != "/" && (platformPath == home || platformPath.rfind(home + "/", 0) == 0)) return platformPath;
    return platformRoot() + platformPath;
}

}  // namespace foundation

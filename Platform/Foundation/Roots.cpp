#include "Foundation/Roots.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace foundation {

namespace {
constexpr std::array<std::string_view, 4> kPlatformFolders = {"Applications", "Library", "System", "Users"};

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

std::string Roots::fileSystemPath(const std::string& platformPath) {
    if (platformPath == "~") return homeDirectory();
    if (platformPath.rfind("~/", 0) == 0) return homeDirectory() + platformPath.substr(1);
    if (!isPlatformPath(platformPath)) return platformPath;
    // A home folder that itself lies in a platform folder is a real path already.
    std::string home = homeDirectory();
    if (home != "/" && (platformPath == home || platformPath.rfind(home + "/", 0) == 0)) return platformPath;
    return platformRoot() + platformPath;
}

}  // namespace foundation

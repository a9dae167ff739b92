/*
 * Keeps a test's environment changes and temporary folders scoped to one object. ScopedEnvironment
 * saves each variable's old value before it changes it and puts the saved values back in reverse
 * order when it is destroyed. TempDir makes a unique folder and later gives back owner rights
 * inside it before removing it. TempRoot combines the two, pointing QEL_PLATFORM_ROOT and HOME
 * into its folder.
 */
#include "TempRoot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

namespace e2e {

namespace fs = std::filesystem;

ScopedEnvironment::ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) set(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    // Saved values are put back in reverse order. A variable changed from before to during to
    // again was saved as before, then during, so during is restored first and before last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

// Every change saves the value it overwrites, repeats included; nullopt stands for a variable that
// was unset.
void ScopedEnvironment::remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

TempDir::TempDir(const std::string& prefix, mode_t mode, const std::string& parent) {
    std::string pattern = (parent.empty() ? fs::temp_directory_path().string() : parent) + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer. On failure path stays
    // empty, and the destructor and folder() then do nothing.
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "no temporary folder " << pattern << ": " << std::strerror(errno);
        return;
    }
    path = pattern;
    ::chmod(path.c_str(), mode);
}

TempDir::~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    // A test may have taken rights away inside; whatever it left goes.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Owner rights are added to each directory before increment() descends into it, so a
        // folder left at mode 0 can still be listed. Links are skipped because permissions() would
        // follow them.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

std::string TempDir::folder(const std::string& relative, mode_t mode) const {
    if (path.empty()) return "";
    std::string made = path + "/" + relative;
    std::error_code ec;
    fs::create_directories(made, ec);
    ::chmod(made.c_str(), mode);
    return made;
}

// dir_ is declared before env_, so the folder exists before the variables are set. On destruction
// the variables are restored before the folder is removed.
TempRoot::TempRoot() : dir_("qel-test") {
    env_.set("QEL_PLATFORM_ROOT", dir_.path);
    env_.set("HOME", dir_.folder("home"));
}

}  // namespace e2e

/*
 * Makes a fresh folder with mkdtemp and points QEL_PLATFORM_ROOT at it and HOME at its home
 * subfolder. The earlier values are saved so the destructor can restore them, or unset them if
 * they were absent. Platform paths then resolve under path, which disk() prepends.
 */
#pragma once
// A private temporary folder that also serves as QEL_PLATFORM_ROOT and HOME for one test.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

class TempRoot {
public:
    TempRoot() {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/qel-test-XXXXXX";
        path = mkdtemp(tmpl.data());
        save("QEL_PLATFORM_ROOT", oldRoot_);
        save("HOME", oldHome_);
        setenv("QEL_PLATFORM_ROOT", path.c_str(), 1);
        std::filesystem::create_directories(path + "/home");
        setenv("HOME", (path + "/home").c_str(), 1);
    }
    ~TempRoot() {
        restore("QEL_PLATFORM_ROOT", oldRoot_);
        restore("HOME", oldHome_);
        std::error_code ec;
        // Owner rights are added first so remove_all can enter folders a test left unreadable.
        // Errors go to ec, so the destructor never throws.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::string disk(const std::string& platformPath) const { return path + platformPath; }
    std::string path;

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) setenv(name, slot->c_str(), 1);
        else unsetenv(name);
    }
    std::optional<std::string> oldRoot_, oldHome_;
};

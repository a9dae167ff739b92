/*
 * Gives each test a fresh folder made by mkdtemp under /tmp, and fills it with files of a chosen
 * size, folders, symbolic links and folders made unreadable. Paths are always given relative to
 * that root. The destructor first gives every locked path mode 0755 again, because remove_all
 * cannot descend into a folder of mode 0, and then deletes the whole tree, ignoring any error.
 */
#pragma once
// A folder tree under /tmp for a test, removed (permissions restored) when the test ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

class TestTree {
public:
    TestTree() {
        char pattern[] = "/tmp/qel-scan-test.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        root_ = made ? made : "/tmp";
        ::chmod(root_.c_str(), 0755);
    }
    ~TestTree() {
        for (const auto& path : locked_) ::chmod(path.c_str(), 0755);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TestTree(const TestTree&) = delete;
    TestTree& operator=(const TestTree&) = delete;

    const std::string& root() const { return root_; }
    // An empty relative path names the root itself, with no separator added.
    std::string path(const std::string& relative) const { return relative.empty() ? root_ : root_ + "/" + relative; }

    void file(const std::string& relative, std::size_t size) {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        // A file of size n holds n 'x' bytes, so a scanner sees exactly n bytes. For example,
        // file("a/g", 1) gives a one-byte file.
        std::ofstream(path(relative), std::ios::binary) << std::string(size, 'x');
    }
    void folder(const std::string& relative) { std::filesystem::create_directories(path(relative)); }
    void link(const std::string& relative, const std::string& target) {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::filesystem::create_symlink(target, path(relative));
    }
    // The path is recorded before its mode is set to 0, so the destructor can restore it even if
    // the test fails afterwards.
    void lock(const std::string& relative) {
        locked_.push_back(path(relative));
        ::chmod(path(relative).c_str(), 0);
    }

private:
    std::string root_;
    std::vector<std::string> locked_;
};

// numberOfPaths and directorySize against what they are defined by: the controlled walk with a
// counting handler, and the deep walk adding up file sizes. Both take their own, shorter way
// through the tree, so every kind of item is here: hard links, links to files and folders, a
// FIFO, hidden files, a package, a deep chain and a folder that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../Support/TempRoot.h"
#include "FileManager+Extensions.h"
#include "OrdinaryUser.h"

using e2e::TempRoot;

namespace fs = std::filesystem;
using namespace foundation;
using namespace FileManagerExtensions;

namespace {

// /Library/w/                     platform path of the tree
//   a 10, .dot 20, hard 30, fifo, toFile -> a, toFolder -> /Library/outside (holds 1000 bytes)
//   sub/twin (hard link to hard), sub/b 40, sub/deep/d1/.../d12/leaf 5
//   Pkg.app/Contents/Info.plist 50, locked/x 60 (locked cannot be read by others), empty/
class CountAndSize : public ::testing::Test {
protected:
    static constexpr int kDepth = 12;
    void SetUp() override {
        write(top + "/a", 10);
        write(top + "/.dot", 20);
        write(top + "/hard", 30);
        write(top + "/sub/b", 40);
        fs::create_hard_link(root.disk(top + "/hard"), root.disk(top + "/sub/twin"));
        ASSERT_EQ(::mkfifo(root.disk(top + "/fifo").c_str(), 0644), 0);
        fs::create_symlink("a", root.disk(top + "/toFile"));
        write("/Library/outside/big", 1000);
        fs::create_directory_symlink(root.disk("/Library/outside"), root.disk(top + "/toFolder"));
        std::string deep = top + "/sub/deep";
        for (int i = 1; i <= kDepth; ++i) deep += "/d" + std::to_string(i);
        write(deep + "/leaf", 5);
        write(top + "/Pkg.app/Contents/Info.plist", 50);
        write(top + "/locked/x", 60);
        fs::create_directories(root.disk(top + "/empty"));
        fs::permissions(root.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(root.disk(top + "/locked"), fs::perms::owner_all);
    }
    void write(const std::string& path, std::size_t bytes) {
        fs::create_directories(fs::path(root.disk(path)).parent_path());
        std::ofstream(root.disk(path)) << std::string(bytes, 'x');
    }
    URLPtr url(const std::string& relative, bool folder = false) const {
        return URL::fileURLWithPath(relative.empty() ? top : top + "/" + relative, folder);
    }
    std::uint64_t linkSize() const { return fs::read_symlink(root.disk(top + "/toFolder")).string().size(); }

    // What the operations are defined by.
    static std::uint64_t walkedCount(const std::vector<URLPtr>& urls, unsigned options, const Canceller& canceller) {
        std::uint64_t count = 0;
        enumerate(
            FileManager::defaultManager(), urls, std::nullopt, options,
            [&](const URL&, const ResourceValues&) { ++count; }, nullptr, nullptr, canceller);
        return count;
    }
    static std::uint64_t walkedSize(const URLPtr& url) {
        std::uint64_t total = 0;
        enumerate(
            FileManager::defaultManager(), {URL::fileURLWithPath(url->path())}, FileSizeKey, 0,
            [&](const URL&, const ResourceValues& values) {
                if (values && values->fileSize && *values->fileSize > 0)
                    total += static_cast<std::uint64_t>(*values->fileSize);
            },
            nullptr);
        return total;
    }

    // 0 when the operations agree with their definitions on every case, else the failed case.
    int agreeEverywhere(bool cancelled) const {
        auto& fm = FileManager::defaultManager();
        const std::vector<std::vector<URLPtr>> lists = {
            {url("", true)},
            {url("sub", true), url("a"), url("missing"), url("toFolder"), url("locked", true), url("", true)},
            {url("toFile"), url("fifo"), url("empty", true)},
        };
        const unsigned optionSets[] = {0, SkipsHiddenFiles, SkipsPackageDescendants,
                                       SkipsHiddenFiles | SkipsPackageDescendants, DoesNotFollowLinkAtPath};
        int failure = 1;
        for (const auto& urls : lists)
            for (unsigned options : optionSets) {
                if (numberOfPaths(fm, urls, options, nullptr) != walkedCount(urls, options, nullptr)) return failure;
                ++failure;
            }
        // A canceller that says stop once, at its n-th call, leaves only that folder; one that
        // says it from then on ends the walk. Both are asked the same questions in the same order.
        const std::vector<URLPtr> whole = {url("", true), url("sub", true)};
        const std::uint64_t total = cancelled ? walkedCount(whole, 0, nullptr) : 0;
        for (std::uint64_t n = 1; n <= total + 1 && cancelled; ++n) {
            for (bool once : {true, false}) {
                auto canceller = [n, once, calls = std::uint64_t{0}]() mutable {
                    return once ? ++calls == n : ++calls >= n;
                };
                // Each call gets its own copy, counting from 0.
                if (numberOfPaths(fm, whole, 0, canceller) != walkedCount(whole, 0, canceller))
                    return 100 + static_cast<int>(n);
            }
        }
        for (const char* relative :
             {"", "sub", "sub/deep", "a", "toFile", "toFolder", "fifo", "missing", "locked", "empty"}) {
            auto u = url(relative);
            if (directorySize(*u) != walkedSize(u)) return 200 + failure++;
        }
        return 0;
    }

    TempRoot root;
    const std::string top = "/Library/w";
};

}  // namespace

TEST_F(CountAndSize, WhatTheTreeHolds) {
    auto& fm = FileManager::defaultManager();
    // a .dot hard fifo toFile toFolder sub twin b deep d1..d12 leaf Pkg.app Contents Info.plist locked x empty
    EXPECT_EQ(numberOfPaths(fm, {url("", true)}, 0, nullptr), 17u + kDepth);
    EXPECT_EQ(numberOfPaths(fm, {url("", true)}, SkipsHiddenFiles | SkipsPackageDescendants, nullptr), 14u + kDepth);
    // A hard link counts as often as it is found; a link counts its own bytes, not its target's.
    EXPECT_EQ(directorySize(*url("")), 10u + 20 + 30 + 30 + 1 + linkSize() + 40 + 5 + 50 + 60);
    EXPECT_EQ(directorySize(*url("toFolder")), 1000u);
    EXPECT_EQ(directorySize(*url("toFile")), 1u);
}

TEST_F(CountAndSize, AgreeWithTheWalksTheyAreDefinedBy) {
    EXPECT_EQ(agreeEverywhere(true), 0) << "as root";
    // Without the right to read the locked folder: it is counted, its contents are not.
    const int asNobody = asOrdinaryUser([this] {
        if (numberOfPaths(FileManager::defaultManager(), {url("", true)}, 0, nullptr) != 16u + kDepth) return 99;
        return agreeEverywhere(false);
    });
    EXPECT_EQ(asNobody, 0) << "as nobody (" << kCouldNotBecomeNobody << ": could not become nobody)";
}

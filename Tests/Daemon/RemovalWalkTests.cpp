// The daemon removes what a client names with root rights: links inside the tree, or swapped in
// while it runs, must be removed as links and never followed.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Foundation/FileManager.h"

namespace fs = std::filesystem;

namespace {

class RemovalWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qel-removal-XXXXXX";
        dir = ::mkdtemp(pattern);
        outside = dir + "/outside";
        fs::create_directories(outside + "/keep");
        std::ofstream(outside + "/keep/precious") << "keep me";
    }
    void TearDown() override { fs::remove_all(dir); }
    bool outsideIntact() const {
        std::ifstream in(outside + "/keep/precious");
        std::string text;
        std::getline(in, text);
        return text == "keep me";
    }
    std::string dir, outside;
};

TEST_F(RemovalWalkTest, LinksInsideTheTreeAreRemovedNotFollowed) {
    std::string tree = dir + "/tree";
    fs::create_directories(tree + "/a/b");
    std::ofstream(tree + "/a/b/file") << "x";
    fs::create_directory_symlink(outside, tree + "/a/toOutside");
    fs::create_symlink(outside + "/keep/precious", tree + "/a/b/toPrecious");
    fs::create_symlink(dir + "/missing", tree + "/dangling");

    EXPECT_EQ(foundation::FileManager().removeItemAtPath(tree), nullptr);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(outsideIntact());

    // A link named itself is removed as a link.
    std::string link = dir + "/link";
    fs::create_directory_symlink(outside, link);
    EXPECT_EQ(foundation::FileManager().removeItemAtPath(link), nullptr);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(outsideIntact());
}

TEST_F(RemovalWalkTest, LinkSwappedInForASubfolderDuringRemovalIsNotFollowed) {
    // The outside folder holds the same names as the sub-folder, so a walk that goes on by path
    // after the swap would delete them there.
    const int kFiles = 3000;
    auto name = [](int i) { return "/n" + std::to_string(i); };
    std::string tree = dir + "/tree", big = tree + "/big";
    for (int i = 0; i < kFiles; ++i) std::ofstream(outside + name(i)) << i;
    bool swapped = false;
    // On a busy machine the walk may finish before the swapper acts; then try again.
    for (int attempt = 0; attempt < 20 && !swapped; ++attempt) {
        fs::remove_all(tree);
        fs::remove_all(dir + "/parked");
        fs::create_directories(big);
        for (int i = 0; i < kFiles; ++i) std::ofstream(big + name(i)) << i;
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            // Swap as soon as the walk is inside the sub-folder: when one of its entries has gone.
            for (bool started = false; !started && !done;)
                for (int i = 0; i < kFiles && !started; ++i) started = ::access((big + name(i)).c_str(), F_OK) != 0;
            swapped = ::rename(big.c_str(), (dir + "/parked").c_str()) == 0 && ::symlink(outside.c_str(), big.c_str()) == 0;
        });
        foundation::FileManager().removeItemAtPath(tree);
        done = true;
        swapper.join();
    }
    if (!swapped) GTEST_SKIP() << "the walk always finished before the swap";
    int left = 0;
    for (int i = 0; i < kFiles; ++i) left += fs::exists(outside + name(i));
    EXPECT_EQ(left, kFiles);
    EXPECT_TRUE(outsideIntact());
}

}  // namespace

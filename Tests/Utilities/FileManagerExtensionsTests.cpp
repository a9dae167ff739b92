/*
 * Tests two file helpers: the one that adds a ".plist" ending to a name, and the existence check,
 * called with a path string or with a URL.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FileManager+Extensions.h"

namespace {

TEST(FileManagerExtensionsTest, PlistEndingIsAddedOnlyWhenMissing) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The cases show the test is whether a name ends in "plist", with or without a dot: "myplist"
    // and "plist" stay as they are, "a.plis" gains ".plist", and an empty name becomes just
    // ".plist".
    for (const Case& c : {Case{"com.kallomir.qel.QelUserAgent.plist", "com.kallomir.qel.QelUserAgent.plist"},
                          Case{"com.jx.qel.Agent", "com.jx.qel.Agent.plist"}, Case{"", ".plist"},
                          Case{"myplist", "myplist"}, Case{"plist", "plist"}, Case{"a.plis", "a.plis.plist"}})
        EXPECT_EQ(FileManagerExtensions::addPlistExtensionIfNeeded(c.in), c.out) << c.in;
}

TEST(FileManagerExtensionsTest, AnyItemExistsWhateverTheFlag) {
    // The process id in the folder name keeps parallel runs of this binary apart.
    auto dir = std::filesystem::temp_directory_path() / ("fmext-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "file") << "x";
    const auto& fm = foundation::FileManager::defaultManager();
    // A folder checked with false and a file checked with true both count as existing, so the flag
    // does not decide the answer.
    EXPECT_TRUE(FileManagerExtensions::isFileExists(fm, (dir / "folder").string(), false));
    EXPECT_TRUE(FileManagerExtensions::isFileExists(fm, (dir / "file").string(), true));
    EXPECT_FALSE(FileManagerExtensions::isFileExists(fm, (dir / "missing").string(), true));
    auto url = foundation::URL::fileURLWithPath((dir / "folder").string());
    EXPECT_TRUE(FileManagerExtensions::isFileExists(fm, *url, false));
    // The URL form is called here without its flag, so it has a default.
    EXPECT_FALSE(FileManagerExtensions::isFileExists(fm, *foundation::URL::fileURLWithPath((dir / "nope").string())));
    std::filesystem::remove_all(dir);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "../Foundation/TempRoot.h"
#include "FileLogger.h"
#include "FileManager+Extensions.h"
#include "Foundation/ProcessInfo.h"
#include "MLog.h"

namespace fs = std::filesystem;
using namespace foundation;
using namespace FileManagerExtensions;

namespace {

void write(const std::string& path, std::size_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << std::string(bytes, 'x');
}

// top/                 the folder walked (platform path /Library/t)
//   file               3 bytes
//   .hidden            5 bytes
//   sub/inner          7 bytes
//   Tool.app/Contents/Info.plist   11 bytes
class Walks : public ::testing::Test {
protected:
    void SetUp() override {
        top = "/Library/t";
        write(root.disk(top + "/file"), 3);
        write(root.disk(top + "/.hidden"), 5);
        write(root.disk(top + "/sub/inner"), 7);
        write(root.disk(top + "/Tool.app/Contents/Info.plist"), 11);
    }
    // Reports as "relative path" or "relative path=size" when values came with a size, "+" when
    // values came without one.
    std::vector<std::string> run(const std::function<void(const FileHandler&)>& walk) {
        std::vector<std::string> seen;
        walk([&](const URL& url, const ResourceValues& values) {
            std::string p = url.path();
            if (p.size() > 1 && p.back() == '/') p.pop_back();
            p = p.substr(std::min(p.size(), top.size() + 1));
            if (values) p += values->fileSize ? "=" + std::to_string(*values->fileSize) : "+";
            seen.push_back(p);
        });
        std::sort(seen.begin(), seen.end());
        return seen;
    }
    URLPtr topURL() const { return URL::fileURLWithPath(top, true); }
    TempRoot root;
    std::string top;
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(Walks, DeepWalkReportsEverythingBelowTheFolderWithValues) {
    auto& fm = FileManager::defaultManager();
    EXPECT_EQ(run([&](auto& h) { enumerate(fm, {topURL()}, FileSizeKey, 0, h, nullptr); }),
              (V{".hidden=5", "Tool.app+", "Tool.app/Contents+", "Tool.app/Contents/Info.plist=11", "file=3", "sub+", "sub/inner=7"}));
    EXPECT_EQ(run([&](auto& h) { enumerate(fm, {topURL()}, std::nullopt, SkipsHiddenFiles | SkipsPackageDescendants, h, nullptr); }),
              (V{"Tool.app", "file", "sub", "sub/inner"}));
}

TEST_F(Walks, ControlledWalkCases) {
    auto& fm = FileManager::defaultManager();
    struct Case {
        const char* name;
        unsigned options;
        SubpathHandler subpath;
        Canceller canceller;
        V expected;
    };
    auto forSub = [](FileManagerEnumerationAction a) {
        return SubpathHandler([a](const URL& u) {
            return u.lastPathComponent() == "sub" ? a : FileManagerEnumerationAction::continueEnumeration;
        });
    };
    const Case cases[] = {
        {"plain: folders without values, files with", 0, nullptr, nullptr,
         {".hidden=5", "Tool.app", "Tool.app/Contents", "Tool.app/Contents/Info.plist=11", "file=3", "sub", "sub/inner=7"}},
        {"skip", SkipsHiddenFiles, forSub(FileManagerEnumerationAction::skipPath), nullptr,
         {"Tool.app", "Tool.app/Contents", "Tool.app/Contents/Info.plist=11", "file=3"}},
        {"found needed", SkipsHiddenFiles, forSub(FileManagerEnumerationAction::foundNeeded), nullptr,
         {"Tool.app", "Tool.app/Contents", "Tool.app/Contents/Info.plist=11", "file=3", "sub"}},
        {"packages", SkipsHiddenFiles | SkipsPackageDescendants, nullptr, nullptr, {"Tool.app", "file=3", "sub", "sub/inner=7"}},
        {"cancelled at once", 0, nullptr, [] { return true; }, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run([&](auto& h) { enumerate(fm, {topURL()}, FileSizeKey, c.options, h, c.subpath, nullptr, c.canceller); }),
                  c.expected)
            << c.name;
    // A file of the list is reported even by a walk cancelled at once.
    auto file = URL::fileURLWithPath(top + "/file");
    EXPECT_EQ(run([&](auto& h) { enumerate(fm, {file, topURL()}, FileSizeKey, 0, h, nullptr, nullptr, [] { return true; }); }),
              (V{"file=3"}));
}

TEST_F(Walks, CountsAndSizes) {
    auto& fm = FileManager::defaultManager();
    fs::create_directories(root.disk("/Library/empty"));
    EXPECT_EQ(numberOfPaths(fm, {topURL()}, 0, nullptr), 7u);
    EXPECT_EQ(numberOfPaths(fm, {URL::fileURLWithPath(top + "/file")}, 0, nullptr), 1u);
    EXPECT_EQ(numberOfPaths(fm, {URL::fileURLWithPath("/Library/empty", true)}, 0, nullptr), 0u);
    EXPECT_EQ(directorySize(*topURL()), 3u + 5u + 7u + 11u);
    EXPECT_EQ(directorySize(*URL::fileURLWithPath(top + "/sub/inner")), 7u);
    EXPECT_EQ(directorySize(*URL::fileURLWithPath("/Library/missing")), 0u);
}

TEST_F(Walks, LinksAreReportedNotFollowed) {
    auto& fm = FileManager::defaultManager();
    write(root.disk("/Library/outside/secret"), 100);
    fs::create_directory_symlink(root.disk("/Library/outside"), root.disk(top + "/sub/link"));
    EXPECT_EQ(directorySize(*topURL()), 26u + fs::read_symlink(root.disk(top + "/sub/link")).string().size());
    auto seen = run([&](auto& h) { enumerate(fm, {topURL()}, std::nullopt, SkipsHiddenFiles, h, nullptr, nullptr, nullptr); });
    EXPECT_TRUE(std::count(seen.begin(), seen.end(), "sub/link"));
    EXPECT_FALSE(std::count(seen.begin(), seen.end(), "sub/link/secret"));
}

TEST_F(Walks, AnUnreadableFolderIsSkippedAndTheErrorHandlerDecides) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    fs::create_directories(root.disk(top + "/locked/x"));
    fs::permissions(root.disk(top + "/locked"), fs::perms::none);
    int errors = 0;
    auto seen = run([&](auto& h) {
        enumerate(FileManager::defaultManager(), {topURL()}, std::nullopt, SkipsHiddenFiles, h,
                  [&](const URL&, const ErrorPtr&) { return ++errors, true; });
    });
    fs::permissions(root.disk(top + "/locked"), fs::perms::owner_all);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(std::count(seen.begin(), seen.end(), "locked"));
    EXPECT_TRUE(std::count(seen.begin(), seen.end(), "file"));
}

namespace {

class Logged : public ::testing::Test {
protected:
    void SetUp() override {
        FileLogger::resetSharedForTesting();
        logPath = root.disk("/Library/Application Support/com.jx.qel/log/" + ProcessInfo::processName() + ".log");
        fs::create_directories(fs::path(logPath).parent_path());
        std::ofstream(logPath).close();
    }
    void TearDown() override {
        MLogFlushForTesting();
        FileLogger::resetSharedForTesting();
    }
    std::vector<std::string> lines() {
        MLogFlushForTesting();
        std::ifstream in(logPath);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(": ") + 2));
        return out;
    }
    TempRoot root;
    std::string logPath;
};

}  // namespace

TEST_F(Logged, RemoveReportsFailuresInInputOrderAndCountsFreedBytes) {
    write(root.disk("/Library/ten"), 10);
    auto ten = URL::fileURLWithPath("/Library/ten");
    auto missing = URL::fileURLWithPath("/Library/no such");
    auto [failed, freed] = FileManagerExtensions::remove({ten, missing});
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->path(), "/Library/no such");
    EXPECT_EQ(freed, 10u);
    EXPECT_FALSE(fs::exists(root.disk("/Library/ten")));
    auto log = lines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(<Main> FileManager\+Extensions.cpp remove\(filesURLs:\)\[\d+\]: "Successfully removed file at path: file:///Library/ten")"))) << log[0];
    EXPECT_TRUE(std::regex_match(log[1], std::regex(R"(.*remove\(filesURLs:\)\[\d+\]: "Failed to remove file at path: file:///Library/no%20such, .+")"))) << log[1];

    auto [none, zero] = FileManagerExtensions::remove({});
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(Logged, ListingsAndFolderChecks) {
    auto& fm = FileManager::defaultManager();
    for (const char* n : {"A.PLIST", "b.plist", "c.txt", "myplist"}) write(root.disk(std::string("/Library/l/") + n), 1);
    EXPECT_EQ(contentOfDirectory(fm, std::string("/Library/l"), "plist"), (V{"A.PLIST", "b.plist", "myplist"}));
    EXPECT_EQ(contentOfDirectory(fm, std::string("/Library/l"), "PLIST"), V{});
    EXPECT_EQ(contentOfDirectory(fm, std::string("/Library/nothing")), std::nullopt);
    EXPECT_TRUE(lines().empty()) << "a missing path logs nothing";
    EXPECT_EQ(contentOfDirectory(fm, std::string("/Library/l/c.txt")), std::nullopt);
    auto log = lines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("contentOfDirectory(path:)"), std::string::npos);
    EXPECT_NE(log[0].find("Directory isn't exist at path:/Library/l/c.txt ("), std::string::npos) << log[0];

    EXPECT_TRUE(isDirectoryEmpty(fm, std::string("/Library/nothing")));
    write(root.disk("/Library/h/.only"), 1);
    EXPECT_FALSE(isDirectoryEmpty(fm, std::string("/Library/h")));

    createDirectoriesIfNotExist(fm, "/Library/l/c.txt");  // a file is there: nothing happens
    createDirectoriesIfNotExist(fm, "/Library/x/y/z");
    EXPECT_TRUE(fs::is_directory(root.disk("/Library/x/y/z")));
    EXPECT_EQ(lines().size(), 1u);

    auto subpaths = filesAt(fm, {"/Library/x", "/Library/h"});
    EXPECT_EQ(std::set<std::string>(subpaths.begin(), subpaths.end()), (std::set<std::string>{"y", "y/z", ".only"}));
}

TEST(UserPaths, OtherUsersSpaceAndLeftovers) {
    TempRoot root;
    auto& fm = FileManager::defaultManager();
    std::string users = fm.URLsForDirectory(SearchPathDirectory::UserDirectory, LocalDomainMask).front()->path();
    EXPECT_FALSE(isFileInOtherUserSpace(fm, users));
    EXPECT_TRUE(isFileInOtherUserSpace(fm, users + "/someone-else/x"));
    EXPECT_FALSE(isFileInOtherUserSpace(fm, "/Library/x"));
    setenv("HOME", (users + "/me").c_str(), 1);
    EXPECT_FALSE(isFileInOtherUserSpace(fm, users + "/me/Documents"));

    auto dirs = leftoversDirs("bob");
    ASSERT_EQ(dirs.size(), 14u);
    EXPECT_EQ(dirs[0]->path(), "/Library/Application Support");
    EXPECT_EQ(dirs[1]->path(), users + "/bob/Library/Application Support");
    EXPECT_EQ(dirs[13]->path(), users + "/bob/Library/Saved Application State");
    EXPECT_EQ(getUserHomeDir("no valid name"), nullptr) << "a name with a blank makes no URL";
    EXPECT_TRUE(leftoversDirs("no valid name").empty());
}

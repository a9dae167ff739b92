/*
 * Exercises the file-manager extension functions against a temporary root whose disk() maps
 * platform paths such as /Library/t to real places on disk. The tests cover deep and controlled
 * walks, counts and sizes, removal and its log lines, directory listings and user-path helpers.
 * The Walks and NestedWalks fixtures build small trees in SetUp, and their helpers turn each
 * reported URL into a path relative to the walked folder, so results compare as string vectors.
 * Checks that need unreadable folders go through asOrdinaryUser and return a check number, because
 * a root process can read every folder. The Logged tests flush the captured log before they read
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "../Support/LogCapture.h"
#include "../Support/TempRoot.h"
#include "FileLogger.h"
#include "FileManager+Extensions.h"
#include "Foundation/ProcessInfo.h"
#include "MLog.h"
#include "OrdinaryUser.h"

using e2e::TempRoot;

namespace fs = std::filesystem;
using namespace foundation;
using namespace FileManagerExtensions;

namespace {

// Parent folders are created first, so a caller can name a file deep in a tree that does not exist
// yet. The content is `bytes` copies of 'x', so the file size equals `bytes`.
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
    // top is a platform path. Only the disk writes go through root.disk; the URLs built from top
    // are handed to the file manager unchanged.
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
            // Folder URLs may end in '/', as in "/Library/t/sub/". Dropping the slash lets them
            // match "sub" in the expectations, and the size guard keeps a bare "/" whole.
            if (p.size() > 1 && p.back() == '/') p.pop_back();
            // Cuts off top plus its slash, so "/Library/t/sub/inner" becomes "sub/inner". The min
            // keeps substr in range when the reported path is no longer than top, which yields an
            // empty string instead of throwing.
            p = p.substr(std::min(p.size(), top.size() + 1));
            // Three forms come out of this. No values gives the bare path. Values without a
            // fileSize give "+", which is how folders appear in the deep walk. Values with a size
            // give "=n".
            if (values) p += values->fileSize ? "=" + std::to_string(*values->fileSize) : "+";
            seen.push_back(p);
        });
        // Sorting makes these comparisons independent of walk order; walk order is checked only in
        // NestedWalks and in the error test.
        std::sort(seen.begin(), seen.end());
        return seen;
    }
    // The second argument marks the URL as a folder.
    URLPtr topURL() const { return URL::fileURLWithPath(top, true); }
    TempRoot root;
    std::string top;
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(Walks, DeepWalkReportsEverythingBelowTheFolderWithValues) {
    auto& fm = FileManager::defaultManager();
    // FileSizeKey is requested, so files carry their size while folders carry values without a
    // size, hence "sub+" and "Tool.app+". The top folder itself is not reported.
    EXPECT_EQ(run([&](auto& h) { enumerate(fm, {topURL()}, FileSizeKey, 0, h, nullptr); }),
              (V{".hidden=5", "Tool.app+", "Tool.app/Contents+", "Tool.app/Contents/Info.plist=11", "file=3", "sub+",
                 "sub/inner=7"}));
    // With no key requested every entry is a bare path. SkipsHiddenFiles drops .hidden, and
    // SkipsPackageDescendants reports Tool.app but nothing inside it.
    EXPECT_EQ(run([&](auto& h) {
                  enumerate(fm, {topURL()}, std::nullopt, SkipsHiddenFiles | SkipsPackageDescendants, h, nullptr);
              }),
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
    // Builds a handler that returns the given action only for the item named "sub" and continues
    // everywhere else, so each case changes just the action.
    auto forSub = [](FileManagerEnumerationAction a) {
        return SubpathHandler([a](const URL& u) {
            return u.lastPathComponent() == "sub" ? a : FileManagerEnumerationAction::continueEnumeration;
        });
    };
    // In this overload folders come with no values at all ("sub", not "sub+"). skipPath drops sub
    // and its content. foundNeeded keeps sub itself but not sub/inner. A canceller that always
    // says stop reports nothing from the folder.
    const Case cases[] = {
        {"plain: folders without values, files with",
         0,
         nullptr,
         nullptr,
         {".hidden=5", "Tool.app", "Tool.app/Contents", "Tool.app/Contents/Info.plist=11", "file=3", "sub",
          "sub/inner=7"}},
        {"skip",
         SkipsHiddenFiles,
         forSub(FileManagerEnumerationAction::skipPath),
         nullptr,
         {"Tool.app", "Tool.app/Contents", "Tool.app/Contents/Info.plist=11", "file=3"}},
        {"found needed",
         SkipsHiddenFiles,
         forSub(FileManagerEnumerationAction::foundNeeded),
         nullptr,
         {"Tool.app", "Tool.app/Contents", "Tool.app/Contents/Info.plist=11", "file=3", "sub"}},
        {"packages",
         SkipsHiddenFiles | SkipsPackageDescendants,
         nullptr,
         nullptr,
         {"Tool.app", "file=3", "sub", "sub/inner=7"}},
        {"cancelled at once", 0, nullptr, [] { return true; }, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run([&](auto& h) {
                      // Both the handler and the canceller come from the case; the error handler
                      // is null.
                      enumerate(fm, {topURL()}, FileSizeKey, c.options, h, c.subpath, nullptr, c.canceller);
                  }),
                  c.expected)
            << c.name;
    // A file of the list is reported even by a walk cancelled at once.
    auto file = URL::fileURLWithPath(top + "/file");
    // The file URL comes first in the list and is reported even though the canceller says stop at
    // once; the folder after it adds nothing.
    EXPECT_EQ(run([&](auto& h) {
                  enumerate(fm, {file, topURL()}, FileSizeKey, 0, h, nullptr, nullptr, [] { return true; });
              }),
              (V{"file=3"}));
}

TEST_F(Walks, CountsAndSizes) {
    auto& fm = FileManager::defaultManager();
    // The empty folder is made outside top, so the Walks tree stays as its SetUp left it.
    fs::create_directories(root.disk("/Library/empty"));
    // 7 counts every item below top with no options: file, .hidden, sub, sub/inner, Tool.app,
    // Contents and Info.plist. The top itself is not counted.
    EXPECT_EQ(numberOfPaths(fm, {topURL()}, 0, nullptr), 7u);
    EXPECT_EQ(numberOfPaths(fm, {URL::fileURLWithPath(top + "/file")}, 0, nullptr), 1u);
    EXPECT_EQ(numberOfPaths(fm, {URL::fileURLWithPath("/Library/empty", true)}, 0, nullptr), 0u);
    // directorySize sums file bytes over the whole tree, hidden files and package content
    // included: 3+5+7+11 = 26. For a single file it gives that file's size, and for a missing path
    // 0.
    EXPECT_EQ(directorySize(*topURL()), 3u + 5u + 7u + 11u);
    EXPECT_EQ(directorySize(*URL::fileURLWithPath(top + "/sub/inner")), 7u);
    EXPECT_EQ(directorySize(*URL::fileURLWithPath("/Library/missing")), 0u);
}

TEST_F(Walks, LinksAreReportedNotFollowed) {
    auto& fm = FileManager::defaultManager();
    write(root.disk("/Library/outside/secret"), 100);
    fs::create_directory_symlink(root.disk("/Library/outside"), root.disk(top + "/sub/link"));
    // The link adds only its own size, which equals the length of its target text as read_symlink
    // returns it. The 100 bytes behind the link are not counted.
    EXPECT_EQ(directorySize(*topURL()), 26u + fs::read_symlink(root.disk(top + "/sub/link")).string().size());
    auto seen =
        run([&](auto& h) { enumerate(fm, {topURL()}, std::nullopt, SkipsHiddenFiles, h, nullptr, nullptr, nullptr); });
    // The link itself is reported, but the walk does not go through it into the folder it points
    // at.
    EXPECT_TRUE(std::count(seen.begin(), seen.end(), "sub/link"));
    EXPECT_FALSE(std::count(seen.begin(), seen.end(), "sub/link/secret"));
}

TEST_F(Walks, UnreadableFoldersAreSkippedAndTheErrorHandlerDecides) {
    // top/locked and top/sub/locked cannot be read; sub/locked is found one level down.
    fs::create_directories(root.disk(top + "/locked/x"));
    fs::create_directories(root.disk(top + "/sub/locked/y"));
    // Group and others get exec on the temporary root, so a non-root user can still pass through
    // it when the checks run as nobody.
    fs::permissions(root.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // With no permissions the process running check cannot list these folders. A root process
    // could, which is why check goes through asOrdinaryUser.
    fs::permissions(root.disk(top + "/locked"), fs::perms::none);
    fs::permissions(root.disk(top + "/sub/locked"), fs::perms::none);
    // The checks return a number instead of using EXPECT, because they may run in a forked child
    // whose gtest results would never reach this process. The child's exit status carries the
    // number back.
    const auto check = [&]() -> int {
        auto& fm = FileManager::defaultManager();
        // The first pass answers every error with "go on", the second with "stop".
        for (bool goOn : {true, false}) {
            // Reports in walk order, and how many had come when the first error did.
            std::vector<std::string> seen;
            std::size_t seenAtFirstError = 0;
            int errors = 0;
            ErrorHandler onError = [&](const URL&, const ErrorPtr& error) {
                // A null error is answered with false and is not counted.
                if (!error) return false;
                // Records how many items had been reported when the first error arrived. The stop
                // pass then requires that nothing at all was reported after it.
                if (errors++ == 0) seenAtFirstError = seen.size();
                return goOn;
            };
            FileHandler onFile = [&](const URL& url, const ResourceValues&) {
                seen.push_back(url.lastPathComponent());
            };
            enumerate(fm, {topURL()}, std::nullopt, SkipsHiddenFiles, onFile, nullptr, onError, nullptr);
            if (goOn) {
                // Both locked folders are reported and skipped; everything else is walked.
                if (errors != 2) return 1;
                if (std::count(seen.begin(), seen.end(), "locked") != 2) return 2;
                if (std::count(seen.begin(), seen.end(), "x") || std::count(seen.begin(), seen.end(), "y")) return 3;
                if (seen.size() != 8) return 4;  // file, sub, inner, locked, locked, Tool.app, Contents, Info.plist
            } else {
                // The handler's "stop" ends the whole walk, on every level.
                if (errors != 1) return 5;
                if (seen.size() != seenAtFirstError) return 6;
            }
            seen.clear();
            errors = 0;
            // Same handlers through the overload without a subpath handler or canceller. It must
            // give the same counts: 2 errors when going on, and 1 error with no further reports
            // when stopping.
            enumerate(fm, {topURL()}, std::nullopt, SkipsHiddenFiles, onFile, onError);
            if (errors != (goOn ? 2 : 1)) return 7;
            if (!goOn && seen.size() != seenAtFirstError) return 8;
        }
        // A folder that cannot be listed is not reported as empty; a missing one is.
        if (isDirectoryEmpty(fm, top + "/locked")) return 9;
        // The URL overload must agree with the string overload for the unlistable folder one level
        // down.
        if (isDirectoryEmpty(fm, *URL::fileURLWithPath(top + "/sub/locked", true))) return 10;
        if (!isDirectoryEmpty(fm, top + "/missing")) return 11;
        // An unlistable folder gives no listing at all, not an empty one.
        if (contentOfDirectory(fm, top + "/locked")) return 12;
        return 0;
    };
    // Returns 0, the number of the failed check, kCouldNotBecomeNobody if the switch to nobody
    // failed, or a negative value if the child could not be forked or did not exit normally.
    int failed = asOrdinaryUser(check);
    // Permissions are restored before the expectation, so the folders are readable again whether
    // or not the checks passed.
    fs::permissions(root.disk(top + "/locked"), fs::perms::owner_all);
    fs::permissions(root.disk(top + "/sub/locked"), fs::perms::owner_all);
    EXPECT_EQ(failed, 0) << "number of the failed check (" << kCouldNotBecomeNobody << ": could not become nobody)";
}

// top/one               1 byte
//   sub/.hidden         2
//   sub/Inner.app/Contents/Info.plist   3
//   sub/deeper/leaf     4
//   sub/deeper/skipme/x 5
class NestedWalks : public ::testing::Test {
protected:
    void SetUp() override {
        write(root.disk(top + "/one"), 1);
        write(root.disk(top + "/sub/.hidden"), 2);
        write(root.disk(top + "/sub/Inner.app/Contents/Info.plist"), 3);
        write(root.disk(top + "/sub/deeper/leaf"), 4);
        write(root.disk(top + "/sub/deeper/skipme/x"), 5);
    }
    // Relative paths in walk order, "=size" for reports with a size.
    std::vector<std::string> walk(unsigned options, const SubpathHandler& subpath,
                                  const Canceller& canceller = nullptr) {
        std::vector<std::string> seen;
        enumerate(
            FileManager::defaultManager(), {URL::fileURLWithPath(top, true)}, FileSizeKey, options,
            [&](const URL& url, const ResourceValues& values) {
                // Every reported URL lies below top, so cutting off top plus its slash leaves the
                // relative path.
                std::string p = url.path().substr(top.size() + 1);
                if (values && values->fileSize) p += "=" + std::to_string(*values->fileSize);
                seen.push_back(p);
            },
            subpath, nullptr, canceller);
        return seen;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    TempRoot root;
    const std::string top = "/Library/n";
};

// Each case shows that an option or handler still takes effect two levels down. .hidden inside sub
// is skipped. Inner.app is reported but its Contents are not. skipPath on skipme drops it and x.
// foundNeeded on skipme keeps skipme but stops before x. skipPath on the file leaf removes just
// that file.
TEST_F(NestedWalks, OptionsAndTheSubpathHandlerApplyOnEveryLevel) {
    auto at = [](const char* name, FileManagerEnumerationAction action) {
        return SubpathHandler([=](const URL& url) {
            return url.lastPathComponent() == name ? action : FileManagerEnumerationAction::continueEnumeration;
        });
    };
    struct Case {
        const char* name;
        unsigned options;
        SubpathHandler subpath;
        V expected;
    };
    const Case cases[] = {
        {"hidden files skipped below the top",
         SkipsHiddenFiles,
         nullptr,
         {"one=1", "sub", "sub/Inner.app", "sub/Inner.app/Contents", "sub/Inner.app/Contents/Info.plist=3",
          "sub/deeper", "sub/deeper/leaf=4", "sub/deeper/skipme", "sub/deeper/skipme/x=5"}},
        {"hidden files kept below the top",
         0,
         nullptr,
         {"one=1", "sub", "sub/.hidden=2", "sub/Inner.app", "sub/Inner.app/Contents",
          "sub/Inner.app/Contents/Info.plist=3", "sub/deeper", "sub/deeper/leaf=4", "sub/deeper/skipme",
          "sub/deeper/skipme/x=5"}},
        {"a package one level down",
         SkipsHiddenFiles | SkipsPackageDescendants,
         nullptr,
         {"one=1", "sub", "sub/Inner.app", "sub/deeper", "sub/deeper/leaf=4", "sub/deeper/skipme",
          "sub/deeper/skipme/x=5"}},
        {"skipPath two levels down",
         SkipsHiddenFiles | SkipsPackageDescendants,
         at("skipme", FileManagerEnumerationAction::skipPath),
         {"one=1", "sub", "sub/Inner.app", "sub/deeper", "sub/deeper/leaf=4"}},
        {"foundNeeded two levels down",
         SkipsHiddenFiles | SkipsPackageDescendants,
         at("skipme", FileManagerEnumerationAction::foundNeeded),
         {"one=1", "sub", "sub/Inner.app", "sub/deeper", "sub/deeper/leaf=4", "sub/deeper/skipme"}},
        {"skipPath on a file below the top",
         SkipsHiddenFiles | SkipsPackageDescendants,
         at("leaf", FileManagerEnumerationAction::skipPath),
         {"one=1", "sub", "sub/Inner.app", "sub/deeper", "sub/deeper/skipme", "sub/deeper/skipme/x=5"}},
    };
    // Sorting compares content only; walk order is the subject of the next test.
    for (const auto& c : cases) EXPECT_EQ(sorted(walk(c.options, c.subpath)), c.expected) << c.name;
}

TEST_F(NestedWalks, TheCancellerStopsTheWalkOnEveryLevel) {
    // Cancelled as soon as an item one or two levels down has been reported: nothing comes after
    // it, on its own level or any level above.
    for (const char* last : {"sub/deeper/leaf", "sub/deeper/skipme", "sub/deeper/skipme/x", "sub/Inner.app/Contents"}) {
        std::vector<std::string> seen;
        enumerate(
            FileManager::defaultManager(), {URL::fileURLWithPath(top, true)}, std::nullopt, 0,
            [&](const URL& url, const ResourceValues&) { seen.push_back(url.path().substr(top.size() + 1)); }, nullptr,
            nullptr, [&] { return !seen.empty() && seen.back() == last; });
        // ASSERT ends the test before seen.back() could be called on an empty vector.
        ASSERT_FALSE(seen.empty()) << last;
        EXPECT_EQ(seen.back(), last);
        // The stopping item must appear exactly once: unwinding the levels above must not report
        // it again.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), last), 1) << last;
    }
}

namespace {

class Logged : public ::testing::Test {
protected:
    // Each line after its date; unlike LogCapture::lines(), a description that runs over several
    // lines is no failure here.
    std::vector<std::string> lines() const {
        MLogFlushForTesting();
        std::ifstream in(logPath);
        std::vector<std::string> out;
        // Keeps the text after the first ": ", which ends the date prefix.
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(": ") + 2));
        return out;
    }
    LogCapture logFile;
    // These are references into logFile, so they always name the capture's own root and file.
    const TempRoot& root = logFile.root;
    const std::string& logPath = logFile.path;
};

}  // namespace

TEST_F(Logged, RemoveReportsFailuresInInputOrderAndCountsFreedBytes) {
    write(root.disk("/Library/ten"), 10);
    auto ten = URL::fileURLWithPath("/Library/ten");
    auto missing = URL::fileURLWithPath("/Library/no such");
    // remove returns the URLs that could not be removed and the number of bytes freed. Here the
    // 10-byte file goes and the missing path fails.
    auto [failed, freed] = FileManagerExtensions::remove({ten, missing});
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->path(), "/Library/no such");
    EXPECT_EQ(freed, 10u);
    EXPECT_FALSE(fs::exists(root.disk("/Library/ten")));
    auto log = lines();
    ASSERT_EQ(log.size(), 2u);
    // The success line comes first and the failure second, so the log follows input order. The
    // failure line prints the URL, which is why the space appears as %20.
    EXPECT_TRUE(std::regex_match(
        log[0],
        std::regex(
            R"(<Main> FileManager\+Extensions.cpp remove\(filesURLs:\)\[\d+\]: "Successfully removed file at path: file:///Library/ten")")))
        << log[0];
    EXPECT_TRUE(std::regex_match(
        log[1],
        std::regex(R"(.*remove\(filesURLs:\)\[\d+\]: "Failed to remove file at path: file:///Library/no%20such, .+")")))
        << log[1];

    // Empty input fails nothing, frees nothing and logs nothing, so the log still has its 2 lines.
    auto [none, zero] = FileManagerExtensions::remove({});
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(Logged, ListingsAndFolderChecks) {
    auto& fm = FileManager::defaultManager();
    for (const char* n : {"A.PLIST", "b.plist", "c.txt", "myplist"})
        write(root.disk(std::string("/Library/l/") + n), 1);
    // The filter matches names ignoring their case, so "A.PLIST" matches "plist", and "myplist",
    // which has no dot, matches too. An upper-case filter matches nothing.
    EXPECT_EQ(contentOfDirectory(fm, std::string("/Library/l"), "plist"), (V{"A.PLIST", "b.plist", "myplist"}));
    EXPECT_EQ(contentOfDirectory(fm, std::string("/Library/l"), "PLIST"), V{});
    // A missing folder gives no listing and logs nothing. A path that names a file also gives no
    // listing, but writes one log line.
    EXPECT_EQ(contentOfDirectory(fm, std::string("/Library/nothing")), std::nullopt);
    EXPECT_TRUE(lines().empty()) << "a missing path logs nothing";
    EXPECT_EQ(contentOfDirectory(fm, std::string("/Library/l/c.txt")), std::nullopt);
    auto log = lines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("contentOfDirectory(path:)"), std::string::npos);
    EXPECT_NE(log[0].find("Directory isn't exist at path:/Library/l/c.txt ("), std::string::npos) << log[0];

    // A missing folder counts as empty. A folder holding only a hidden file does not.
    EXPECT_TRUE(isDirectoryEmpty(fm, std::string("/Library/nothing")));
    write(root.disk("/Library/h/.only"), 1);
    EXPECT_FALSE(isDirectoryEmpty(fm, std::string("/Library/h")));

    createDirectoriesIfNotExist(fm, "/Library/l/c.txt");  // a file is there: nothing happens
    createDirectoriesIfNotExist(fm, "/Library/x/y/z");
    EXPECT_TRUE(fs::is_directory(root.disk("/Library/x/y/z")));
    // Neither createDirectoriesIfNotExist call logged anything, so the one line from the listing
    // is still the only line.
    EXPECT_EQ(lines().size(), 1u);

    auto subpaths = filesAt(fm, {"/Library/x", "/Library/h"});
    // filesAt merges the subpaths of each folder, relative to that folder and hidden names
    // included. A set is used because order is not pinned.
    EXPECT_EQ(std::set<std::string>(subpaths.begin(), subpaths.end()), (std::set<std::string>{"y", "y/z", ".only"}));
}

TEST(UserPaths, OtherUsersSpaceAndLeftovers) {
    TempRoot root;
    auto& fm = FileManager::defaultManager();
    // The users folder is taken from the file manager rather than written out, so these checks
    // hold wherever it lies.
    std::string users = fm.URLsForDirectory(SearchPathDirectory::UserDirectory, LocalDomainMask).front()->path();
    EXPECT_FALSE(isFileInOtherUserSpace(fm, users));
    EXPECT_TRUE(isFileInOtherUserSpace(fm, users + "/someone-else/x"));
    EXPECT_FALSE(isFileInOtherUserSpace(fm, "/Library/x"));
    // Once HOME points below the users folder, paths inside that home no longer count as another
    // user's space.
    setenv("HOME", (users + "/me").c_str(), 1);
    EXPECT_FALSE(isFileInOtherUserSpace(fm, users + "/me/Documents"));

    auto dirs = leftoversDirs("bob");
    // 14 entries: seven folders, each first in /Library and then in bob's Library.
    ASSERT_EQ(dirs.size(), 14u);
    EXPECT_EQ(dirs[0]->path(), "/Library/Application Support");
    EXPECT_EQ(dirs[1]->path(), users + "/bob/Library/Application Support");
    EXPECT_EQ(dirs[13]->path(), users + "/bob/Library/Saved Application State");
    EXPECT_EQ(getUserHomeDir("no valid name"), nullptr) << "a name with a blank makes no URL";
    EXPECT_TRUE(leftoversDirs("no valid name").empty());
}

// A link to a folder, met by the walk with an error handler, is reported as an item and causes no
// error; the walk does not go into it.
TEST_F(Walks, ControlledWalkReportsALinkToAFolderWithoutAnError) {
    write(root.disk("/Library/outside/secret"), 100);
    fs::create_directory_symlink(root.disk("/Library/outside"), root.disk(top + "/sub/link"));
    int errors = 0;
    auto seen = run([&](auto& h) {
        enumerate(
            FileManager::defaultManager(), {topURL()}, std::nullopt, SkipsHiddenFiles, h, nullptr,
            [&](const URL&, const ErrorPtr&) { return ++errors, true; }, nullptr);
    });
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(seen, (V{"Tool.app", "Tool.app/Contents", "Tool.app/Contents/Info.plist", "file", "sub", "sub/inner",
                       "sub/link"}));
}

TEST_F(Logged, RemovingALinkToAFolderFreesOnlyTheLink) {
    write(root.disk("/Library/target/big"), 1000);
    const std::string target = root.disk("/Library/target");
    fs::create_directory_symlink(target, root.disk("/Library/link"));
    // Only the link is given to remove; its target folder holds 1000 bytes.
    auto [failed, freed] = FileManagerExtensions::remove({URL::fileURLWithPath("/Library/link")});
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(freed, target.size()) << "a link's own bytes are its target text";
    // symlink_status looks at the link itself, because the target it points at still exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.disk("/Library/link"))));
    EXPECT_EQ(fs::file_size(root.disk("/Library/target/big")), 1000u);
}

TEST_F(Logged, ExactFailureLines) {
    auto& fm = FileManager::defaultManager();
    write(root.disk("/Library/f"), 1);
    // /Library/f is a file, so creating /Library/f/sub fails and writes the format-form line
    // checked below.
    createDirectoriesIfNotExist(fm, "/Library/f/sub");
    auto [failed, freed] = FileManagerExtensions::remove({URL::fileURLWithPath("/Library/gone")});
    EXPECT_EQ(failed.size(), 1u);
    MLogFlushForTesting();
    std::ifstream in(logPath);
    // The whole file is read as raw text, because the error description may span lines, which
    // lines() would split apart.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The format form: the path, then the error's full description with its domain and code (the
    // description itself may run over several lines).
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex(
            R"(: <Main> FileManager\+Extensions\.cpp createDirectoriesIfNotExist\(path:\)\[\d+\]: )"
            R"(Failed create directory at path:/Library/f/sub \(Error Domain=NSCocoaErrorDomain Code=\d+ ".+" UserInfo=)")))
        << text;
    // The value form: the whole message in its debug form, the error's localized description last.
    auto log = lines();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(std::regex_match(log.back(),
                                 std::regex(R"(<Main> FileManager\+Extensions\.cpp remove\(filesURLs:\)\[\d+\]: .*)")))
        << log.back();
    // The exact text after "]: " is compared, including the localized description with its
    // typographic quotes.
    EXPECT_EQ(log.back().substr(log.back().find("]: ") + 3),
              "\"Failed to remove file at path: file:///Library/gone, "
              "The file \u201cgone\u201d couldn\u2019t be opened because there is no such file.\"");
}

TEST(UserPaths, OtherUserSpaceComparesWholeComponents) {
    TempRoot root;
    auto& fm = FileManager::defaultManager();
    // The literal case paths below assume the users folder is /Users.
    ASSERT_EQ(fm.URLsForDirectory(SearchPathDirectory::UserDirectory, LocalDomainMask).front()->path(), "/Users");
    setenv("HOME", "/Users/bob", 1);
    // Path components are compared whole. "/Users/bobby" belongs to another user although it
    // begins with "/Users/bob". "/UsersX/thing" lies outside the users folder. The users folder
    // itself, with or without a slash, belongs to no other user.
    const std::pair<const char*, bool> cases[] = {
        {"/Users", false},
        {"/Users/", false},
        {"/Users/bob", false},
        {"/Users/bob/", false},
        {"/Users/bob/Documents/x", false},
        {"/Users/bobby", true},
        {"/Users/bobby/secret", true},
        {"/Users/alice/x", true},
        {"/UsersX/thing", false},
        {"/Library/x", false},
        {"/", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(isFileInOtherUserSpace(fm, path), expected) << path;
    // A trailing slash on HOME does not change the component comparison.
    setenv("HOME", "/Users/bob/", 1);
    EXPECT_FALSE(isFileInOtherUserSpace(fm, "/Users/bob/Documents"));
    EXPECT_TRUE(isFileInOtherUserSpace(fm, "/Users/bobby/secret"));
}

TEST(UserPaths, HomeFolderOnlyForOneSafeName) {
    TempRoot root;
    ASSERT_NE(getUserHomeDir("bob"), nullptr);
    EXPECT_EQ(getUserHomeDir("bob")->absoluteString(), "file:///Users/bob");
    EXPECT_EQ(getUserHomeDir("bob.smith-2")->path(), "/Users/bob.smith-2");
    // Names with ?, #, %, or /, the names "." and "..", and the empty name all give no URL.
    // leftoversDirs gives nothing for each of them, while "bob.smith-2" above is accepted.
    for (const char* name : {"bob?x", "bob#x", "bob%2Fx", "..", ".", "", "a/b", "/", "bob/"}) {
        EXPECT_EQ(getUserHomeDir(name), nullptr) << name;
        EXPECT_TRUE(leftoversDirs(name).empty()) << name;
    }
}

TEST(UserPaths, LeftoversInTheirFullOrder) {
    TempRoot root;
    std::vector<std::string> paths;
    for (const auto& url : leftoversDirs("bob")) paths.push_back(url->path());
    // For each of the seven folders, the system copy comes first and bob's copy second.
    EXPECT_EQ(paths, (V{
                         "/Library/Application Support",
                         "/Users/bob/Library/Application Support",
                         "/Library/Preferences",
                         "/Users/bob/Library/Preferences",
                         "/Library/LaunchAgents",
                         "/Users/bob/Library/LaunchAgents",
                         "/Library/LaunchDaemons",
                         "/Users/bob/Library/LaunchDaemons",
                         "/Library/PreferencePanes",
                         "/Users/bob/Library/PreferencePanes",
                         "/Library/StartupItems",
                         "/Users/bob/Library/StartupItems",
                         "/Library/Saved Application State",
                         "/Users/bob/Library/Saved Application State",
                     }));
}

TEST(Listings, SubpathsOfARelativeFolder) {
    TempRoot root;
    write(root.path + "/rel/x/a", 1);
    write(root.path + "/rel/b", 1);
    auto before = fs::current_path();
    // Relative folder names are resolved against the current directory, which is restored right
    // after the call.
    fs::current_path(root.path);
    auto subpaths = filesAt(FileManager::defaultManager(), {"rel", "rel/x/", "./rel/x"});
    fs::current_path(before);
    std::sort(subpaths.begin(), subpaths.end());
    // "rel/x/" and "./rel/x" name the same folder, so "a" comes twice; the trailing slash and the
    // leading "./" change nothing.
    EXPECT_EQ(subpaths, (V{"a", "a", "b", "x", "x/a"}));
}

TEST(Removal, GoesOnAfterAFailureAndNamesTheFirstItemThatStayed) {
    // tree/kept/ is not writable for its user, so its file stays; everything else goes, links as
    // links, and a 60-level chain of folders below.
    TempRoot root;
    const std::string tree = root.disk("/Library/tree");
    write(tree + "/kept/stays", 3);
    write(tree + "/a/b/c", 1);
    write(root.disk("/Library/outside/keep"), 4);
    fs::create_directory_symlink(root.disk("/Library/outside"), tree + "/a/to-outside");
    std::string deep = tree + "/deep";
    // A 60-level chain of folders below tree, with a file at its end.
    for (int level = 0; level < 60; ++level) deep += "/level" + std::to_string(level);
    write(deep + "/leaf", 2);
    fs::permissions(root.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // As root, the tree is nobody's, who does the removal; otherwise the running user's own.
    const auto chown = [](const std::string& path, uid_t user) {
        // lchown changes the owner of a link itself, not of its target.
        return ::geteuid() == 0 ? ::lchown(path.c_str(), user, user) : 0;
    };
    for (const auto& entry : fs::recursive_directory_iterator(root.disk("/Library")))
        if (entry.path().string().find("/kept") == std::string::npos) {
            EXPECT_EQ(chown(entry.path(), 65534), 0);
        }
    EXPECT_EQ(chown(root.disk("/Library"), 65534), 0);
    // No one gets write permission on kept, so its file cannot be unlinked while all other items
    // can.
    fs::permissions(tree + "/kept",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    int failed = asOrdinaryUser([&] {
        // The removal reports an error, yet goes on removing everything it can.
        auto error = FileManager::defaultManager().removeItemAtPath("/Library/tree");
        if (!error) return 1;
        // The error's file-path entry must name the first item that stayed, kept/stays, not the
        // folder given to removeItemAtPath.
        if (error->userInfo()->objectForKey(std::string(kFilePathErrorKey))->description() !=
            "/Library/tree/kept/stays")
            return 2;
        return 0;
    });
    EXPECT_EQ(failed, 0) << "number of the failed check";
    EXPECT_TRUE(fs::exists(tree + "/kept/stays"));
    EXPECT_FALSE(fs::exists(tree + "/a"));
    EXPECT_FALSE(fs::exists(tree + "/deep"));
    // The link to-outside was removed as a link; the 4-byte file behind it is untouched.
    EXPECT_EQ(fs::file_size(root.disk("/Library/outside/keep")), 4u);
    // Write permission on kept is restored after the checks.
    fs::permissions(tree + "/kept", fs::perms::owner_all);
}

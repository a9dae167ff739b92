/*
 * Checks the folder lookups of DirectoryManager and NSFileManagerAdditions with HOME and
 * QEL_PLATFORM_ROOT pointed into a fresh temporary tree, so no lookup reaches the real system
 * folders. Logical paths keep their system form, such as /Library, while fileSystemPath and the
 * folders the tests create on disk sit under the platform root. Most expectations go through
 * pathsOf so that whole URL lists compare as strings. Two tests branch on whether the process runs
 * as root, because user lookups then answer for the named user instead of the running one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DirectoryManager.h"
#include "Foundation/FileManager.h"
#include "../Support/TempRoot.h"
#include "Foundation/ProcessInfo.h"
#include "NSData+Additions.h"
#include "NSFileManager+Additions.h"

namespace fs = std::filesystem;
using foundation::URL;
using foundation::URLPtr;

namespace {

// Keeps the order of urls, so tests compare the order of a list as well as its contents; an empty
// list gives an empty vector.
std::vector<std::string> pathsOf(const std::vector<URLPtr>& urls) {
    std::vector<std::string> paths;
    for (const auto& url : urls) paths.push_back(url->path());
    return paths;
}

// A private home folder and platform root, so every lookup lands in a temporary tree.
class DirectoriesTest : public ::testing::Test {
protected:
    // Both variables are set before any lookup in a test body, so support folders under HOME and
    // disk paths under the platform root both land inside folder_.
    void SetUp() override {
        environment_.set("HOME", folder_.folder("home"));
        environment_.set("QEL_PLATFORM_ROOT", folder_.folder("root"));
    }
    // Relative to base_, so a path starting with root/ lands under the platform root that lookups
    // translate logical paths into.
    void makeDirs(const fs::path& relative) { fs::create_directories(base_ / relative); }

    e2e::TempDir folder_{"qel-directories"};
    e2e::ScopedEnvironment environment_;
    // Declared after folder_, and members initialise in declaration order, so folder_.path is
    // already set when base_ copies it.
    fs::path base_ = folder_.path;
};

TEST_F(DirectoriesTest, LocalSupportFolderIsAFolderURLInsideTheLocalLibrary) {
    auto support = DirectoryManager::QelLocalApplicationSupport();
    // The space encoded as %20 and the trailing slash mark a folder URL; path() drops both, and
    // fileSystemPath adds the platform root, e.g. base_/root/Library/Application
    // Support/com.jx.qel/log.
    EXPECT_EQ(support->absoluteString(), "file:///Library/Application%20Support/com.jx.qel/");
    auto log = support->URLByAppendingPathComponent("log");
    EXPECT_EQ(log->path(), "/Library/Application Support/com.jx.qel/log");
    EXPECT_EQ(log->fileSystemPath(), (base_ / "root/Library/Application Support/com.jx.qel/log").string());

    auto user = DirectoryManager::QelUserApplicationSupport();
    // Built from HOME, which already points into the temporary tree, so this path carries no
    // platform root prefix.
    EXPECT_EQ(user->path(), (base_ / "home/Library/Application Support/com.jx.qel").string());
    EXPECT_TRUE(user->absoluteString().ends_with("/"));
}

TEST_F(DirectoriesTest, FixedFolders) {
    EXPECT_EQ(pathsOf(DirectoryManager::systemLogs()), (std::vector<std::string>{"/var/log", "/Library/logs"}));
    EXPECT_TRUE(DirectoryManager::systemLogs()[0]->isFileURL());
    EXPECT_EQ(DirectoryManager::QelApplicationURL()->path(), "/Applications/Qel.app");
    EXPECT_EQ(pathsOf(DirectoryManager::library()), (std::vector<std::string>{"/Library"}));
    EXPECT_EQ(pathsOf(DirectoryManager::system()), (std::vector<std::string>{"/System/Library"}));
    EXPECT_EQ(pathsOf(DirectoryManager::systemCache()), (std::vector<std::string>{"/Library/Caches"}));
}

TEST_F(DirectoriesTest, IsInUserLibrary) {
    struct Case {
        const char* path;
        bool expected;
    } cases[] = {
        {"/Users/alice/Library", true},  {"/Users/alice/Library/Caches/com.example", true},
        {"/Volumes/Disk/Library", true}, {"/Library/Caches", false},
        {"/Users/alice", false},         {"/Users/alice/Documents/Library", false},
        {"/Users/alice/library", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DirectoryManager::isInUserLibrary(*URL::fileURLWithPath(c.path, true)), c.expected) << c.path;
    }
}

TEST_F(DirectoriesTest, HexTextAndDigest) {
    // Two lowercase hex digits per byte with leading zeros kept, e.g. bytes 0x00 0xab give 00ab;
    // no bytes give an empty string.
    EXPECT_EQ(com_qel_hexEncodedString(foundation::Data({0x00, 0xab})), "00ab");
    EXPECT_EQ(com_qel_hexEncodedString(foundation::Data()), "");

    // Both hashing entry points are checked: the free function on empty data and
    // NSDataAdditions::sha256 on the three bytes abc, each giving a 32-byte digest.
    auto empty = com_qel_sha256_hash(foundation::Data());
    ASSERT_EQ(empty->length(), 32u);
    EXPECT_EQ(com_qel_hexEncodedString(*empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto abc = NSDataAdditions::sha256(foundation::Data({'a', 'b', 'c'}));
    EXPECT_EQ(com_qel_hexEncodedString(*abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(DirectoriesTest, LeftoversAlternateSystemWideAndPerUser) {
    auto urls = NSFileManagerAdditions::leftoversDirectories("alice", foundation::FileManager::defaultManager());
    // Fourteen entries: seven folder names, each given first as the system-wide /Library folder
    // and then as the same folder in the user's library.
    ASSERT_EQ(urls.size(), 14u);
    // Unlike the support folder's URL, this string has no trailing slash.
    EXPECT_EQ(urls[0]->absoluteString(), "file:///Library/Application%20Support");
    EXPECT_EQ(urls[1]->path(), "/Users/alice/Library/Application Support");
    EXPECT_EQ(urls[2]->path(), "/Library/Preferences");
    EXPECT_EQ(urls[3]->path(), "/Users/alice/Library/Preferences");
    EXPECT_EQ(urls[12]->path(), "/Library/Saved Application State");
    EXPECT_EQ(urls[13]->path(), "/Users/alice/Library/Saved Application State");
}

TEST_F(DirectoriesTest, LeftoversInTheirFullOrder) {
    EXPECT_EQ(pathsOf(NSFileManagerAdditions::leftoversDirectories("alice", foundation::FileManager::defaultManager())),
              (std::vector<std::string>{
                  "/Library/Application Support",
                  "/Users/alice/Library/Application Support",
                  "/Library/Preferences",
                  "/Users/alice/Library/Preferences",
                  "/Library/LaunchAgents",
                  "/Users/alice/Library/LaunchAgents",
                  "/Library/LaunchDaemons",
                  "/Users/alice/Library/LaunchDaemons",
                  "/Library/PreferencePanes",
                  "/Users/alice/Library/PreferencePanes",
                  "/Library/StartupItems",
                  "/Users/alice/Library/StartupItems",
                  "/Library/Saved Application State",
                  "/Users/alice/Library/Saved Application State",
              }));
}

TEST_F(DirectoriesTest, AMissingGlobalTemporaryFolderIsLogged) {
    ::testing::internal::CaptureStderr();
    // A missing folder yields nullptr and one stderr line whose message follows a bracketed
    // prefix, so only the end of the line is matched.
    EXPECT_EQ(NSFileManagerAdditions::globalTemporaryAt((base_ / "no-tmp").string()), nullptr);
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged.ends_with("] Attention! Global temporary directory not found.\n")) << logged;

    // The relative target private/tmp is never created here; the lookup still resolves it against
    // base_ and logs nothing.
    fs::create_directory_symlink("private/tmp", base_ / "tmp-link");
    ::testing::internal::CaptureStderr();
    auto resolved = NSFileManagerAdditions::globalTemporaryAt((base_ / "tmp-link").string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved->path(), (base_ / "private/tmp").string());
}

TEST_F(DirectoriesTest, UserFolders) {
    auto& fm = foundation::FileManager::defaultManager();
    // These answers ignore HOME and the platform root: a named user maps to /Users/<name>, and
    // temporary given a name lists that user's tmp before /tmp.
    EXPECT_EQ(NSFileManagerAdditions::userHomeDirectory("alice", fm)->path(), "/Users/alice");
    EXPECT_EQ(NSFileManagerAdditions::userTemporary("alice")->path(), "/Users/alice/tmp");
    EXPECT_EQ(pathsOf(NSFileManagerAdditions::temporary(std::nullopt)), (std::vector<std::string>{"/tmp"}));
    EXPECT_EQ(pathsOf(NSFileManagerAdditions::temporary("alice")),
              (std::vector<std::string>{"/Users/alice/tmp", "/tmp"}));
    EXPECT_EQ(NSFileManagerAdditions::systemDirectory(fm)->path(), "/System");
    EXPECT_EQ(NSFileManagerAdditions::applicationsDirectory(fm)->path(), "/Applications");
}

TEST_F(DirectoriesTest, UserDomainAnswersForTheRunningUser) {
    auto& fm = foundation::FileManager::defaultManager();
    auto own =
        pathsOf(fm.URLsForDirectory(foundation::SearchPathDirectory::CachesDirectory, foundation::UserDomainMask));
    auto forAlice = pathsOf(
        NSFileManagerAdditions::usersDomainMaskFor(foundation::SearchPathDirectory::CachesDirectory, fm, "alice"));
    // As root the lookup answers for the named user; otherwise it answers for the running user
    // whatever name is passed, so both alice and bob match own.
    if (foundation::ProcessInfo::userName() == "root") {
        EXPECT_EQ(forAlice, (std::vector<std::string>{"/Users/alice/Library/Caches"}));
    } else {
        EXPECT_EQ(forAlice, own);
        EXPECT_EQ(pathsOf(NSFileManagerAdditions::usersDomainMaskFor(foundation::SearchPathDirectory::CachesDirectory,
                                                                     fm, "bob")),
                  own);
    }
    EXPECT_EQ(pathsOf(DirectoryManager::photoCache("alice")).size(), 1u);
    EXPECT_TRUE(DirectoryManager::photoCache("alice")[0]->path().ends_with("/Pictures/iPod Photo Cache"));
}

TEST_F(DirectoriesTest, RootHomeIsMovedToTheUsersOwnHome) {
    std::vector<URLPtr> urls = {
        URL::fileURLWithPath("/var/root/Library/Caches", true),
        URL::fileURLWithPath("/var/root", true),
        URL::fileURLWithPath("/var/rootless/Library", true),
        URL::fileURLWithPath("/Library/Caches", true),
    };
    // Only whole leading components are replaced: /var/rootless shares the text prefix but stays,
    // and entries outside root's home keep their place in the list.
    EXPECT_EQ(pathsOf(NSFileManagerAdditions::rewriteRootHome(urls, "/var/root", "/Users", "alice")),
              (std::vector<std::string>{"/Users/alice/Library/Caches", "/Users/alice", "/var/rootless/Library",
                                        "/Library/Caches"}));
    // No usable user name: root's own folders stay rather than pointing at the users folder.
    for (const char* name : {"", "..", ".", "a/b", "bob?x", "bob#x", "bob%2Fx"}) {
        // Covers the empty name, the dot names, a slash, and the URL characters ?, # and a percent
        // escape.
        EXPECT_EQ(pathsOf(NSFileManagerAdditions::rewriteRootHome(urls, "/var/root", "/Users", name)), pathsOf(urls))
            << name;
    }
}

TEST_F(DirectoriesTest, FindDirsMatchesSuffixWithoutItsSlashAndSkipsPackages) {
    // Only com.a holds the Logs folder the suffix names; its inner subfolder must not come back as
    // a second match, and com.b has Caches only.
    makeDirs("root/Users/alice/Library/Containers/com.a/Data/Library/Logs/inner");
    makeDirs("root/Users/alice/Library/Containers/com.b/Data/Library/Caches");
    // Tool.app, Pane.PREFPANE and Plain (through Contents/Info.plist) each hold a matching Logs
    // folder, so any of them in the results would mean a package was entered.
    makeDirs("root/Users/alice/Library/Containers/Tool.app/Data/Library/Logs");
    // Packages by the workspace's test: any letter case of a bundle extension, or Contents/Info.plist.
    makeDirs("root/Users/alice/Library/Containers/Pane.PREFPANE/Data/Library/Logs");
    makeDirs("root/Users/alice/Library/Containers/Plain/Contents");
    std::ofstream(base_ / "root/Users/alice/Library/Containers/Plain/Contents/Info.plist").close();
    makeDirs("root/Users/alice/Library/Containers/Plain/Data/Library/Logs");
    auto library = URL::fileURLWithPath("/Users/alice/Library", true);
    auto& fm = foundation::FileManager::defaultManager();

    // The suffix is given with slashes at both ends, yet it matches a folder path that has no
    // trailing slash.
    EXPECT_EQ(pathsOf(NSFileManagerAdditions::findDirs(fm, library->URLByAppendingPathComponent("Containers"),
                                                       "/Data/Library/Logs/")),
              (std::vector<std::string>{"/Users/alice/Library/Containers/com.a/Data/Library/Logs"}));
    // The Containers matches come first, then Library/Logs, which is listed although this test
    // never creates it.
    EXPECT_EQ(pathsOf(NSFileManagerAdditions::userLogsPathsForLibrary(library)),
              (std::vector<std::string>{"/Users/alice/Library/Containers/com.a/Data/Library/Logs",
                                        "/Users/alice/Library/Logs"}));
    // A start folder absent from the tree gives an empty list, not an error.
    EXPECT_TRUE(NSFileManagerAdditions::findDirs(fm, URL::fileURLWithPath("/Users/nobody", true), "/Logs").empty());
}

TEST_F(DirectoriesTest, LookupsInTheUsersLibrary) {
    // A root process looks in the named user's home; any other process in its own.
    const bool root = foundation::ProcessInfo::userName() == "root";
    // As root the logical home is /Users/alice and its disk copy sits under the platform root;
    // otherwise HOME already is the disk path, so both are base_/home.
    const std::string home = root ? "/Users/alice" : (base_ / "home").string();
    const fs::path onDisk = root ? base_ / "root/Users/alice" : base_ / "home";
    fs::create_directories(onDisk / "Library/Containers/com.a/Data/Library/Caches");
    fs::create_directories(onDisk / "Library/Containers/com.a/Data/Library/Logs");

    // Each lookup lists container matches before the library folder itself; Mail Downloads and
    // .Trash appear although neither is created.
    EXPECT_EQ(
        pathsOf(NSFileManagerAdditions::usersCache("alice")),
        (std::vector<std::string>{home + "/Library/Containers/com.a/Data/Library/Caches", home + "/Library/Caches"}));
    EXPECT_EQ(pathsOf(NSFileManagerAdditions::userLogsPaths("alice")),
              (std::vector<std::string>{home + "/Library/Containers/com.a/Data/Library/Logs", home + "/Library/Logs"}));
    EXPECT_EQ(pathsOf(NSFileManagerAdditions::usersMailAttachment("alice")),
              (std::vector<std::string>{home + "/Library/Mail Downloads"}));
    EXPECT_EQ(pathsOf(DirectoryManager::trash("alice")), (std::vector<std::string>{home + "/.Trash"}));
}

}  // namespace

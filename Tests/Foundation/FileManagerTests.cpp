/*
 * Exercises the platform-path layer against a temporary root. Platform folders such as /Library,
 * /Applications, /System and ~ map to folders under that root, while other paths stay as they are.
 * Search-path lookups return the platform folder names for each domain. File-manager calls, file
 * handles and process information are then checked through that mapping. Each test writes and
 * reads real files at root.disk(...), the on-disk place of a platform path, and calls the API with
 * the platform path itself. Errors come back as objects carrying a Cocoa domain and code, and a
 * null error means success.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Foundation/FileHandle.h"
#include "Foundation/FileManager.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/Roots.h"
#include "../Support/TempRoot.h"

using e2e::TempRoot;

using namespace foundation;
namespace fs = std::filesystem;

namespace {
void writeFile(const std::string& path, const std::string& text) {
    // Parent folders are made first so the stream can open the file.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    // Reads the whole file; a missing file yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(Roots, PlatformFoldersMoveUnderTheRootAndOtherPathsStay) {
    TempRoot root;
    EXPECT_EQ(Roots::fileSystemPath("/Library/Application Support/x"), root.path + "/Library/Application Support/x");
    EXPECT_EQ(Roots::fileSystemPath("/Applications/Qel.app"), root.path + "/Applications/Qel.app");
    EXPECT_EQ(Roots::fileSystemPath("/System/Library"), root.path + "/System/Library");
    // "/LibraryX" shares a prefix with "/Library" but is a different component, so it is not
    // moved.
    EXPECT_EQ(Roots::fileSystemPath("/LibraryX/a"), "/LibraryX/a");
    EXPECT_EQ(Roots::fileSystemPath("/tmp/a"), "/tmp/a");
    EXPECT_EQ(Roots::fileSystemPath("~/Library"), root.path + "/home/Library");
    // With the QEL_PLATFORM_ROOT variable gone, platform paths are no longer moved.
    unsetenv("QEL_PLATFORM_ROOT");
    EXPECT_EQ(Roots::fileSystemPath("/Library/a"), "/Library/a");
}

TEST(SearchPaths, DomainsUseThePlatformFolderNames) {
    TempRoot root;
    const std::string home = root.path + "/home";
    struct Case {
        SearchPathDirectory kind;
        SearchPathDomainMask domains;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {SearchPathDirectory::ApplicationSupportDirectory, LocalDomainMask, {"/Library/Application Support"}},
        {SearchPathDirectory::ApplicationSupportDirectory, UserDomainMask, {home + "/Library/Application Support"}},
        {SearchPathDirectory::LibraryDirectory,
         UserDomainMask | LocalDomainMask | SystemDomainMask,
         {home + "/Library", "/Library", "/System/Library"}},
        {SearchPathDirectory::CachesDirectory,
         LocalDomainMask | SystemDomainMask,
         {"/Library/Caches", "/System/Library/Caches"}},
        {SearchPathDirectory::AllApplicationsDirectory,
         LocalDomainMask,
         {"/Applications", "/Applications/Utilities", "/Developer/Applications", "/Applications/Demos"}},
        {SearchPathDirectory::PicturesDirectory, UserDomainMask | LocalDomainMask, {home + "/Pictures"}},
        {SearchPathDirectory::TrashDirectory, UserDomainMask, {home + "/.Trash"}},
        {SearchPathDirectory::UserDirectory, LocalDomainMask, {"/Users"}},
        {SearchPathDirectory::UserDirectory, UserDomainMask, {home}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(searchPathsForDirectoriesInDomains(c.kind, c.domains), c.paths) << static_cast<unsigned>(c.kind);
    auto urls = FileManager::defaultManager().URLsForDirectory(SearchPathDirectory::ApplicationSupportDirectory,
                                                               LocalDomainMask);
    ASSERT_EQ(urls.size(), 1u);
    // The space is percent-encoded, and a folder URL ends in a slash.
    EXPECT_EQ(urls[0]->absoluteString(), "file:///Library/Application%20Support/");
}

TEST(FileManager, ExistsAndFolderTestsGoThroughTheRoot) {
    TempRoot root;
    writeFile(root.disk("/Library/f"), "x");
    // dir starts true, so the false that follows shows the call wrote it for a file.
    bool dir = true;
    FileManager fm;
    EXPECT_TRUE(fm.fileExistsAtPath("/Library/f", &dir));
    EXPECT_FALSE(dir);
    EXPECT_TRUE(fm.fileExistsAtPath("/Library", &dir));
    EXPECT_TRUE(dir);
    EXPECT_FALSE(fm.fileExistsAtPath("/Library/none"));
    ASSERT_EQ(symlink("/nowhere/at/all", root.disk("/Library/dangling").c_str()), 0);
    // A dangling link counts as missing, so existence looks at the link's target.
    EXPECT_FALSE(fm.fileExistsAtPath("/Library/dangling"));
}

TEST(FileManager, RemovalTakesContentsAndNeverFollowsLinks) {
    TempRoot root;
    writeFile(root.disk("/outside/keep.txt"), "keep");
    writeFile(root.disk("/Library/tree/a/b/c.txt"), "c");
    // A link inside the tree points outside it; removal must delete the link and leave its
    // target's contents alone.
    fs::create_symlink(root.disk("/outside"), root.disk("/Library/tree/a/link"));
    FileManager fm;
    EXPECT_EQ(fm.removeItemAtPath("/Library/tree"), nullptr);
    EXPECT_FALSE(fs::exists(root.disk("/Library/tree")));
    EXPECT_EQ(readFile(root.disk("/outside/keep.txt")), "keep");
    // A link given by name is removed as a link.
    fs::create_symlink(root.disk("/outside"), root.disk("/Library/l2"));
    EXPECT_EQ(fm.removeItemAtURL(*URL::fileURLWithPath("/Library/l2", false)), nullptr);
    EXPECT_TRUE(fs::exists(root.disk("/outside/keep.txt")));

    auto missing = fm.removeItemAtPath("/Library/none");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(missing->code(), CocoaError::FileNoSuchFile);
    // With the mapping off, "/" is the real root, and its removal is reported as lacking write
    // permission.
    unsetenv("QEL_PLATFORM_ROOT");
    auto rootErr = fm.removeItemAtPath("/");
    ASSERT_TRUE(rootErr);
    EXPECT_EQ(rootErr->code(), CocoaError::FileWriteNoPermission);
}

TEST(FileManager, CopyKeepsTreeAndRefusesAnExistingDestination) {
    TempRoot root;
    writeFile(root.disk("/Library/src/x.sh"), "#!/bin/sh\n");
    // A relative link target; the copy must keep it as a link, not copy the file it names.
    fs::create_symlink("x.sh", root.disk("/Library/src/ln"));
    FileManager fm;
    EXPECT_EQ(fm.copyItemAtPath("/Library/src", "/Library/dst"), nullptr);
    EXPECT_EQ(readFile(root.disk("/Library/dst/x.sh")), "#!/bin/sh\n");
    EXPECT_TRUE(fs::is_symlink(root.disk("/Library/dst/ln")));
    auto exists = fm.copyItemAtPath("/Library/src", "/Library/dst");
    ASSERT_TRUE(exists);
    EXPECT_EQ(exists->code(), CocoaError::FileWriteFileExists);
    auto missing = fm.copyItemAtPath("/Library/none", "/Library/dst2");
    ASSERT_TRUE(missing);
    // A missing source reports the read variant of no-such-file, unlike removal's FileNoSuchFile.
    EXPECT_EQ(missing->code(), CocoaError::FileReadNoSuchFile);

    // 0555 drops write permission but keeps execute for all, so the file still counts as
    // executable.
    EXPECT_EQ(fm.setPOSIXPermissions("/Library/dst/x.sh", 0555), nullptr);
    EXPECT_EQ(fm.posixPermissions("/Library/dst/x.sh"), 0555);
    EXPECT_TRUE(fm.isExecutableFileAtPath("/Library/dst/x.sh"));
}

TEST(FileManager, FoldersAndListings) {
    TempRoot root;
    FileManager fm;
    // Without intermediates the missing "/Library/a" makes this fail, and a non-null error reads
    // as true.
    EXPECT_TRUE(fm.createDirectoryAtPath("/Library/a/b", false));
    // With intermediates, creating a folder that already exists is no error.
    EXPECT_EQ(fm.createDirectoryAtPath("/Library/a/b", true), nullptr);
    EXPECT_EQ(fm.createDirectoryAtPath("/Library/a/b", true), nullptr);
    writeFile(root.disk("/Library/a/z"), "");
    auto names = fm.contentsOfDirectoryAtPath("/Library/a");
    ASSERT_TRUE(names);
    // Listings hold bare names, not paths.
    EXPECT_EQ(names.value(), (std::vector<std::string>{"b", "z"}));
    auto urls = fm.contentsOfDirectoryAtURL(*URL::fileURLWithPath("/Library/a", true));
    ASSERT_TRUE(urls);
    EXPECT_EQ(urls.value()[0]->absoluteString(), "file:///Library/a/b/");
    EXPECT_EQ(fm.contentsOfDirectoryAtPath("/Library/none").error()->code(), CocoaError::FileReadNoSuchFile);
    // A folder cannot be made below the plain file "z".
    EXPECT_EQ(fm.createDirectoryAtPath("/Library/a/z/q", true)->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(fm.temporaryDirectory()->absoluteString().back(), '/');
}

TEST(FileHandle, UpdateSeekTruncateAndWriteAfterRemoval) {
    TempRoot root;
    writeFile(root.disk("/Library/log.txt"), "12345");
    auto opened = FileHandle::forUpdating(*URL::fileURLWithPath("/Library/log.txt", false));
    ASSERT_TRUE(opened);
    auto& h = opened.value();
    // The handle opens at offset 0, and seekToEnd returns the new offset, 5 for "12345".
    EXPECT_EQ(h->seekToEnd().value(), 5u);
    EXPECT_EQ(h->write(std::string_view("67")), nullptr);
    EXPECT_EQ(h->offset().value(), 7u);
    EXPECT_EQ(h->truncate(0), nullptr);
    // Truncating to 0 also moves the offset back to 0.
    EXPECT_EQ(h->offset().value(), 0u);
    EXPECT_EQ(h->write(std::string_view("ab")), nullptr);
    EXPECT_EQ(readFile(root.disk("/Library/log.txt")), "ab");
    fs::remove(root.disk("/Library/log.txt"));
    // After the file is unlinked the open handle still writes, and the offset goes on from 2 to 4.
    EXPECT_EQ(h->write(std::string_view("cd")), nullptr);
    EXPECT_EQ(h->offset().value(), 4u);

    // A folder cannot be opened for updating.
    EXPECT_FALSE(FileHandle::forUpdating(*URL::fileURLWithPath("/Library", true)));
    auto none = FileHandle::forUpdating(*URL::fileURLWithPath("/Library/none", false));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error()->code(), CocoaError::FileNoSuchFile);
}

TEST(ProcessInfo, NameComesFromTheWholeArgv0) {
    std::string saved = ProcessInfo::processName();
    // A long name checks that the whole last component of argv[0] is kept, not a shortened one.
    char arg0[] = "/opt/bin/QelNotificationCenterWithALongName";
    char* argv[] = {arg0, nullptr};
    ProcessInfo::setArguments(1, argv);
    EXPECT_EQ(ProcessInfo::processName(), "QelNotificationCenterWithALongName");
    EXPECT_TRUE(ProcessInfo::isMainThread());
    bool onOther = true;
    // isMainThread is false on any thread other than the one that runs the test.
    std::thread([&] { onOther = ProcessInfo::isMainThread(); }).join();
    EXPECT_FALSE(onOther);
    EXPECT_FALSE(ProcessInfo::userName().empty());
    // Zero arguments restore the name seen before the test.
    ProcessInfo::setArguments(0, nullptr);
    EXPECT_EQ(ProcessInfo::processName(), saved);
}

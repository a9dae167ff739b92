// Removal paths that are not plain absolute paths: the platform layer never lets a decoded NUL
// reach a system call, and the daemon's service refuses every such path before touching disk.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Foundation/FileManager.h"
#include "Foundation/URL.h"
#include "../Support/LogCapture.h"
#include "QelDaemonService.h"

namespace fs = std::filesystem;

namespace {

// A folder of decoys: files and folders that a path, read the wrong way, would name.
class Decoys : public ::testing::Test {
protected:
    void SetUp() override {
        dir = log.root.path + "/tree";
        home = log.root.path + "/home";  // $HOME of this process (TempRoot)
        cwd = log.root.path + "/cwd";
        for (auto folder : {dir + "/x/sub", cwd, home + "/x"}) fs::create_directories(folder);
        for (auto file : {dir + "/x/keep", dir + "/x/sub/inner", dir + "/decoy", cwd + "/rel", home + "/x/mine"})
            std::ofstream(file) << "decoy";
        oldCwd = fs::current_path();
        fs::current_path(cwd);
    }
    void TearDown() override {
        fs::current_path(oldCwd);
        for (auto path : {dir + "/x/keep", dir + "/x/sub/inner", dir + "/decoy", cwd + "/rel", home + "/x/mine"})
            EXPECT_TRUE(fs::exists(path)) << path << " was lost";
    }
    LogCapture log;
    std::string dir, home, cwd;
    fs::path oldCwd;
};

TEST_F(Decoys, ThePlatformLayerNeverActsOnThePartBeforeANul) {
    foundation::FileManager files;
    auto nul = [&](const std::string& rest) {
        auto url = foundation::URL::URLWithString("file://" + dir + rest);
        EXPECT_TRUE(url && url->holdsNulInPath()) << rest;
        return url->path();
    };
    // Each would act on an existing or a new item named by the text before the NUL.
    auto removed = files.removeItemAtPath(nul("/x/keep%00.bak"));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(removed->code(), foundation::CocoaError::FileWriteInvalidFileName);
    EXPECT_NE(files.removeItemAtPath(nul("/x%00/keep")), nullptr);
    EXPECT_FALSE(files.fileExistsAtPath(nul("/x/keep%00.bak")));
    EXPECT_NE(files.createDirectoryAtPath(nul("/made%00/deeper"), true, std::nullopt), nullptr);
    EXPECT_FALSE(files.createFileAtPath(nul("/created%00.txt"), {'x'}, std::nullopt));
    EXPECT_NE(files.copyItemAtPath(dir + "/decoy", nul("/copied%00.bak")), nullptr);
    EXPECT_NE(files.moveItemAtPath(nul("/decoy%00.bak"), dir + "/moved"), nullptr);
    EXPECT_NE(files.setPOSIXPermissions(nul("/decoy%00"), 0777), nullptr);
    EXPECT_FALSE(files.contentsAtPath(nul("/decoy%00.bak")));
    for (auto made : {"/made", "/created", "/copied", "/moved"}) EXPECT_FALSE(fs::exists(dir + made)) << made;
    EXPECT_NE(fs::status(dir + "/decoy").permissions(), fs::perms::all);
}

TEST_F(Decoys, TheServiceRefusesEveryPathThatIsNotAPlainAbsolutePath) {
    struct Case {
        const char* name;
        std::string url, reason;
    } cases[] = {
        {"NUL byte", "file://" + dir + "/x/keep%00.bak", "a NUL byte in the path"},
        {"NUL byte in a folder", "file://" + dir + "/x%00/keep", "a NUL byte in the path"},
        {"home folder", "file:~/x", "a path in a home folder (~)"},
        {"relative", "file:rel", "a relative path"},
        {"last dot-dot", "file://" + dir + "/x/sub/%2E%2E", "a last component of .."},
        {"last dot-dot and a slash", "file://" + dir + "/x/sub/%2E%2E/", "a last component of .."},
        {"last dot", "file://" + dir + "/x/%2E", "a last component of ."},
        {"root folder", "file:///", "the root folder"},
        {"root folder by slashes", "file:////", "the root folder"},
        {"empty", "file:", "an empty path"},
    };
    QelDaemonService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = foundation::URL::URLWithString(c.url);
        ASSERT_NE(url, nullptr);
        int replies = 0;
        service.removeItemAt(url, [&](foundation::URLPtr repliedURL, foundation::ErrorPtr error) {
            ++replies;
            EXPECT_EQ(repliedURL, url);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
            EXPECT_EQ(error->code(), 514);
            EXPECT_EQ(error->userInfo(), nullptr);
        });
        EXPECT_EQ(replies, 1);
        EXPECT_EQ(log.linesWith("\"refused to remove " + url->description() + ": " + c.reason + "\"").size(), 1u);
        EXPECT_EQ(
            log.linesWith("\"remove item at:" + url->description() + " error:Error Domain=NSCocoaErrorDomain Code=514 ")
                .size(),
            1u);
    }
    // The same service removes a plain absolute path, and one whose interior "." and ".." the
    // kernel would resolve: as it resolves them.
    service.removeItemAt(foundation::URL::fileURLWithPath(dir + "/x/sub/inner"),
                         [](auto, auto error) { EXPECT_EQ(error, nullptr); });
    EXPECT_FALSE(fs::exists(dir + "/x/sub/inner"));
    std::ofstream(dir + "/x/sub/inner") << "decoy";
    for (auto text : {"/x/sub/%2E%2E/keep", "/x/%2E/sub/%2E%2E/%2E%2E/x/keep"}) {
        SCOPED_TRACE(text);
        std::optional<foundation::ErrorPtr> error;
        service.removeItemAt(foundation::URL::URLWithString("file://" + dir + text), [&](auto, auto e) { error = e; });
        EXPECT_EQ(error, foundation::ErrorPtr());
        EXPECT_FALSE(fs::exists(dir + "/x/keep"));
        EXPECT_TRUE(fs::exists(dir + "/x/sub/inner"));
        std::ofstream(dir + "/x/keep") << "decoy";
    }
}

TEST_F(Decoys, UninstallOfARefusedLocationRemovesNothingAndStillReplies) {
    QelDaemonService service;
    for (const std::string& text : std::vector<std::string>{"file://" + dir + "/x%00.app", "file:~/x", "file:rel",
                                                            "file://" + dir + "/x/sub/%2E%2E"}) {
        SCOPED_TRACE(text);
        std::optional<bool> reply;
        service.uninstallWithApplicationLocation(foundation::URL::URLWithString(text), [&](bool yes) { reply = yes; });
        EXPECT_EQ(reply, true);
    }
    EXPECT_EQ(log.linesWith("\"run uninstaller\"").size(), 0u);
    EXPECT_EQ(log.linesWith("\"uninstall refused: ").size(), 4u);
}

TEST(ClientCheckAgain, ARefusedClientHasNothingDone) {
    LogCapture log;
    std::string victim = log.root.path + "/victim";
    std::string app = log.root.path + "/Victim.app";
    std::ofstream(victim) << "x";
    fs::create_directories(app + "/Contents");
    int checks = 0;
    QelDaemonService service(std::nullopt, [&]() -> std::optional<std::string> {
        ++checks;
        return "an unsigned library is mapped";
    });
    auto url = foundation::URL::fileURLWithPath(victim);
    foundation::ErrorPtr error;
    service.removeItemAt(url, [&](auto, foundation::ErrorPtr e) { error = e; });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 513);
    std::optional<bool> uninstalled;
    service.uninstallWithApplicationLocation(foundation::URL::fileURLWithPath(app),
                                             [&](bool yes) { uninstalled = yes; });
    EXPECT_EQ(uninstalled, false);
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::exists(app));
    EXPECT_EQ(
        log.linesWith("\"request refused, the client fails the check now: an unsigned library is mapped\"").size(), 2u);
    EXPECT_EQ(log.linesWith("\"run uninstaller\"").size(), 0u);

    // The availability check is not privileged and is never refused.
    std::optional<bool> available;
    service.checkIfAvailableWithCompletion([&](bool yes) { available = yes; });
    EXPECT_EQ(available, true);
    EXPECT_EQ(checks, 2);
}

}  // namespace

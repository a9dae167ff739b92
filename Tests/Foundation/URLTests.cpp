/*
 * Exercises URL and URLComponents: building file URLs from platform paths, appending and trimming
 * components and extensions, strict string parsing, splitting network URLs into parts, resolving
 * against a base, and building and re-reading query items. TempRoot maps platform paths onto a
 * disk folder where a test needs one.
 */
#include <gtest/gtest.h>

#include "Foundation/URL.h"
#include "../Support/TempRoot.h"

#include <filesystem>

using e2e::TempRoot;

using namespace foundation;

TEST(URL, FileURLFromPathIsPercentEncoded) {
    auto url = URL::fileURLWithPath("/Library/Application Support/com.jx.qel/DebugSettings.plist", false);
    EXPECT_EQ(url->absoluteString(), "file:///Library/Application%20Support/com.jx.qel/DebugSettings.plist");
    EXPECT_EQ(url->path(), "/Library/Application Support/com.jx.qel/DebugSettings.plist");
    EXPECT_EQ(url->lastPathComponent(), "DebugSettings.plist");
    EXPECT_EQ(url->pathExtension(), "plist");
    EXPECT_TRUE(url->isFileURL());
    // ; # ? and % are percent-encoded, as is each byte of non-ASCII text, so the path can be read
    // back unchanged.
    EXPECT_EQ(URL::fileURLWithPath("/a;b#c?d%e\xc3\xa9", false)->absoluteString(), "file:///a%3Bb%23c%3Fd%25e%C3%A9");
}

TEST(URL, FoldersEndWithASlashAndAppendingBuildsTheLogPath) {
    TempRoot root;
    // The trailing slash on the appended component marks a folder without looking at the disk.
    auto support =
        URL::fileURLWithPath("/Library/Application Support", true)->URLByAppendingPathComponent("com.jx.qel/");
    EXPECT_EQ(support->absoluteString(), "file:///Library/Application%20Support/com.jx.qel/");
    auto log = support->URLByAppendingPathComponent("log")
                   ->URLByAppendingPathComponent("QelNotificationCenter")
                   ->URLByAppendingPathExtension("log");
    EXPECT_EQ(log->path(), "/Library/Application Support/com.jx.qel/log/QelNotificationCenter.log");
    // fileSystemPath puts the platform path under root.path, which TempRoot exported as
    // QEL_PLATFORM_ROOT; path() stays in platform form.
    EXPECT_EQ(log->fileSystemPath(),
              root.path + "/Library/Application Support/com.jx.qel/log/QelNotificationCenter.log");
    // Without the flag the disk decides.
    std::filesystem::create_directories(root.disk("/Library/x"));
    // x was just created under the root as a folder and y does not exist, so only x gets a
    // directory path.
    EXPECT_TRUE(URL::fileURLWithPath("/Library")->URLByAppendingPathComponent("x")->hasDirectoryPath());
    EXPECT_FALSE(URL::fileURLWithPath("/Library")->URLByAppendingPathComponent("y")->hasDirectoryPath());
    // Only the last extension is removed, so b.tar.gz becomes b.tar. Deleting the last component
    // of /a/b/ leaves the folder /a/.
    EXPECT_EQ(URL::fileURLWithPath("/a/b.tar.gz", false)->URLByDeletingPathExtension()->path(), "/a/b.tar");
    EXPECT_EQ(URL::fileURLWithPath("/a/b/", true)->URLByDeletingLastPathComponent()->absoluteString(), "file:///a/");
}

TEST(URL, StringParsingFollowsThePlatformRules) {
    struct Case {
        const char* text;
        bool valid;
        const char* last;
    };
    // Only text that is already valid URL text is taken. A raw space, a quote, raw non-ASCII
    // bytes, a broken %2 escape, a second # or empty text gives nullptr. %20 is decoded in the
    // last component and + is kept. A bare / and a URL whose path is / both report / as the last
    // component.
    const Case cases[] = {
        {"/work/src/Applications/QelDaemon/main.cpp", true, "main.cpp"},
        {"/work/my src/main.cpp", false, ""},
        {"relative/dir/File+Extensions.cpp", true, "File+Extensions.cpp"},
        {"/a/b%20c.cpp", true, "b c.cpp"},
        {"/a/b%2.cpp", false, ""},
        {"/a/\"q\".cpp", false, ""},
        {"/a/\xc3\xa9.cpp", false, ""},
        {"/a#b#c", false, ""},
        {"", false, ""},
        {"/", true, "/"},
        {"https://www.example.com/?utm_source=a", true, "/"},
    };
    for (const auto& c : cases) {
        auto url = URL::URLWithString(c.text);
        EXPECT_EQ(url != nullptr, c.valid) << c.text;
        if (url) {
            EXPECT_EQ(url->lastPathComponent(), c.last) << c.text;
        }
    }
}

TEST(URL, PiecesOfANetworkURLAndRelativeResolution) {
    auto url = URL::URLWithString("comjxqelurlscheme://com.jx.qel/openLeftoversForAppID:?a.b.c=a.b.c");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "comjxqelurlscheme");
    EXPECT_EQ(url->host(), "com.jx.qel");
    EXPECT_EQ(url->path(), "/openLeftoversForAppID:");
    EXPECT_EQ(url->query(), "a.b.c=a.b.c");
    EXPECT_FALSE(url->isFileURL());
    EXPECT_EQ(URL::URLWithString("file:///var/root")->path(), "/var/root");

    auto base = URL::URLWithString("http://h/a/b/c");
    // ../d against /a/b/c drops c and b, giving /a/d. relativeString and description keep the
    // given text, and description adds the base.
    auto rel = URL::URLWithString("../d?x", base);
    EXPECT_EQ(rel->absoluteString(), "http://h/a/d?x");
    EXPECT_EQ(rel->relativeString(), "../d?x");
    EXPECT_EQ(rel->description(), "../d?x -- http://h/a/b/c");
    // Equality compares the relative text and the base, so an equal pair matches but the resolved
    // absolute URL does not.
    EXPECT_TRUE(rel->isEqual(*URL::URLWithString("../d?x", base)));
    EXPECT_FALSE(rel->isEqual(*rel->absoluteURL()));
}

TEST(URL, PathComponents) {
    EXPECT_EQ(URL::fileURLWithPath("/a/b/", true)->pathComponents(), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_EQ(URL::fileURLWithPath("/", true)->pathComponents(), (std::vector<std::string>{"/"}));
    // A leading dot does not start an extension.
    EXPECT_EQ(URL::fileURLWithPath("/a/.bashrc", false)->pathExtension(), "");
}

#include "Foundation/URLComponents.h"

TEST(URLComponents, CommandURLsAndQueryItems) {
    URLComponents c;
    c.setScheme("comjxqelurlscheme");
    c.setHost("com.jx.qel");
    c.setPath("/openLeftoversForAppID:");
    c.setQueryItems(std::vector<URLQueryItem>{{"a.b.c", "a.b.c"}});
    ASSERT_TRUE(c.url());
    EXPECT_EQ(c.url()->absoluteString(), "comjxqelurlscheme://com.jx.qel/openLeftoversForAppID:?a.b.c=a.b.c");
    c.setQueryItems(std::nullopt);
    c.setPath("/openAssistantHome");
    EXPECT_EQ(c.string(), "comjxqelurlscheme://com.jx.qel/openAssistantHome");

    // Space, & and = in names and values must be escaped on writing and unescaped on reading for
    // the items to come back equal. An item without a value comes back without one.
    c.setQueryItems(std::vector<URLQueryItem>{{"a b&=", "x=y&z"}, {"flag", std::nullopt}});
    auto back = URLComponents::fromString(*c.string());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->queryItems(), (std::vector<URLQueryItem>{{"a b&=", "x=y&z"}, {"flag", std::nullopt}}));
    // With no ? the items are nullopt; a ? with nothing after it gives an empty list.
    EXPECT_EQ(URLComponents::fromString("http://h/p")->queryItems(), std::nullopt);
    EXPECT_EQ(URLComponents::fromString("http://h:8080/p?")->queryItems()->size(), 0u);
    EXPECT_EQ(URLComponents::fromString("http://h:8080/p")->port(), 8080);
    // With a host set, a path not starting with / cannot form a URL.
    URLComponents bad;
    bad.setHost("h");
    bad.setPath("no-slash");
    EXPECT_EQ(bad.url(), nullptr);
}

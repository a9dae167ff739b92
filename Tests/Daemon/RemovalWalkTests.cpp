// The daemon removes what a client names with root rights: links on the way to it are followed
// only when root made them where only root writes, links inside the tree, or swapped in while it
// runs, are removed as links and never followed.

#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "Foundation/FileManager.h"
#include "Foundation/Values.h"
#include "../Support/TempRoot.h"

namespace fs = std::filesystem;

namespace {

class RemovalWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = folder_.path;
        outside = dir + "/outside";
        fs::create_directories(outside + "/keep");
        std::ofstream(outside + "/keep/precious") << "keep me";
    }
    bool outsideIntact() const {
        std::ifstream in(outside + "/keep/precious");
        std::string text;
        std::getline(in, text);
        return text == "keep me";
    }
    e2e::TempDir folder_{"qel-removal", 0700, "/tmp"};
    std::string dir, outside;
};

constexpr uid_t kOther = 65534;

// A link made by `owner`.
void linkAs(const std::string& target, const std::string& link, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0) << link;
}

// The POSIX code under a file error, or 0.
long long posixCodeOf(const foundation::ErrorPtr& error) {
    if (!error || !error->userInfo()) return 0;
    auto under = std::dynamic_pointer_cast<foundation::Error>(
        error->userInfo()->objectForKey(std::string(foundation::kUnderlyingErrorKey)));
    return under ? under->code() : 0;
}

// Root-only decoys and another user's folders, as an attacker on this machine meets them: a
// sticky folder everybody writes to, a folder of the other user's own, and root's own folders.
class LinkOnTheWayTest : public RemovalWalkTest {
protected:
    void SetUp() override {
        RemovalWalkTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root to make";
        ::chmod(dir.c_str(), 0755);
        secret = dir + "/secret";  // root's, 0700: what an attacker wants gone
        fs::create_directories(secret + "/tree/deeper");
        ::chmod(secret.c_str(), 0700);
        for (auto file : {"/victim", "/tree/a", "/tree/deeper/b"}) decoys.push_back(secret + file);
        for (auto& d : decoys) std::ofstream(d) << "root only";
        sticky = dir + "/sticky";
        fs::create_directories(sticky);
        ::chmod(sticky.c_str(), 01777);
        home = dir + "/home";
        fs::create_directories(home);
        ASSERT_EQ(::chown(home.c_str(), kOther, kOther), 0);
    }
    int lost() const {
        int n = 0;
        for (auto& d : decoys) n += !fs::exists(d);
        return n;
    }
    std::string secret, sticky, home;
    std::vector<std::string> decoys;
};

TEST_F(LinkOnTheWayTest, ALinkOnTheWayThatNotOnlyRootCouldMakeRefusesAndTouchesNothing) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string path;
    } cases[] = {
        {"parent is another user's link", [&] { linkAs(secret, home + "/parent", kOther); }, home + "/parent/victim"},
        {"ancestor is another user's link", [&] { linkAs(dir, home + "/ancestor", kOther); },
         home + "/ancestor/secret/tree/a"},
        {"a name in a sticky folder", [&] { linkAs(secret, sticky + "/name", kOther); }, sticky + "/name/victim"},
        {"a whole tree through a linked parent", [&] { linkAs(secret, sticky + "/whole", kOther); },
         sticky + "/whole/tree"},
        {"root's link in a sticky folder", [&] { linkAs(secret, sticky + "/roots", 0); }, sticky + "/roots/victim"},
        {"root's link in another user's folder", [&] { linkAs(secret, home + "/roots", 0); }, home + "/roots/tree"},
        {"another user's link met after a root-made one",
         [&] {
             linkAs(home, dir + "/toHome", 0);
             linkAs(secret, home + "/again", kOther);
         },
         dir + "/toHome/again/victim"},
        {"another user's link as the target of root's",
         [&] {
             linkAs(home + "/chain", dir + "/toChain", 0);
             linkAs(secret, home + "/chain", kOther);
         },
         dir + "/toChain/tree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        auto error = foundation::FileManager().removeItemAtPath(c.path);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
        EXPECT_EQ(error->code(), foundation::CocoaError::FileWriteUnknown);
        EXPECT_EQ(posixCodeOf(error), ELOOP);
        EXPECT_NE(error->localizedDescription().find("is a link that not only root could have made"), std::string::npos)
            << error->localizedDescription();
        EXPECT_EQ(lost(), 0);
    }
}

TEST_F(LinkOnTheWayTest, RootsOwnLinksOnTheWayAreFollowedAndTheItemItselfNever) {
    // Where only root writes, root's link is as good as a folder (as /var/run is).
    std::string real = dir + "/real";
    fs::create_directories(real + "/app/inner");
    std::ofstream(real + "/app/inner/file") << "x";
    linkAs(real, dir + "/absolute", 0);
    linkAs("real/app", dir + "/relative", 0);
    EXPECT_EQ(foundation::FileManager().removeItemAtPath(dir + "/absolute/app/inner/file"), nullptr);
    EXPECT_FALSE(fs::exists(real + "/app/inner/file"));
    EXPECT_EQ(foundation::FileManager().removeItemAtPath(dir + "/relative/inner"), nullptr);
    EXPECT_FALSE(fs::exists(real + "/app/inner"));
    EXPECT_TRUE(fs::exists(real + "/app"));
    // The named item is a root link itself: it goes as a link.
    EXPECT_EQ(foundation::FileManager().removeItemAtPath(dir + "/absolute/app/../../relative"), nullptr);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/relative")));
    EXPECT_TRUE(fs::exists(real + "/app"));
    EXPECT_EQ(lost(), 0);
}

TEST_F(LinkOnTheWayTest, DotsInsideThePathMeanWhatTheyMeanToTheKernel) {
    std::string a = dir + "/a", elsewhere = dir + "/elsewhere";
    fs::create_directories(a + "/b");
    fs::create_directories(elsewhere + "/deep");
    for (auto f : {a + "/x", a + "/y", a + "/z", elsewhere + "/x"}) std::ofstream(f) << "x";
    linkAs(elsewhere + "/deep", a + "/link", 0);
    auto& files = foundation::FileManager::defaultManager();
    EXPECT_EQ(files.removeItemAtPath(a + "/b/../x"), nullptr);
    EXPECT_FALSE(fs::exists(a + "/x"));
    EXPECT_EQ(files.removeItemAtPath(a + "/./b/./../y"), nullptr);
    EXPECT_FALSE(fs::exists(a + "/y"));
    // ".." after a followed link climbs from where the link leads, as the kernel's lookup does.
    EXPECT_EQ(files.removeItemAtPath(a + "/link/../x"), nullptr);
    EXPECT_FALSE(fs::exists(elsewhere + "/x"));
    EXPECT_TRUE(fs::exists(a + "/z"));
    // "/.." is "/".
    EXPECT_EQ(files.removeItemAtPath("/../.." + a + "/z"), nullptr);
    EXPECT_FALSE(fs::exists(a + "/z"));
    // A last "." or ".." names no item of its own.
    for (std::string last : std::vector<std::string>{a + "/b/..", a + "/b/.", a + "/b/../", "/", "//", ""}) {
        SCOPED_TRACE(last);
        auto error = files.removeItemAtPath(last);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    }
    EXPECT_TRUE(fs::exists(a + "/b"));
    EXPECT_EQ(lost(), 0);
}

TEST_F(LinkOnTheWayTest, WithAUsersFileSystemIdsTheirOwnLinksLeadOnlyWhereTheirRightsReach) {
    std::string real = home + "/real";
    fs::create_directories(real);
    ASSERT_EQ(::chown(real.c_str(), kOther, kOther), 0);
    std::ofstream(real + "/theirs") << "x";
    linkAs(real, home + "/own", kOther);
    linkAs(secret, home + "/toSecret", kOther);
    foundation::ErrorPtr own, toSecret;
    // File-system ids are the thread's own: only this thread acts as the other user.
    std::thread([&] {
        ::setfsgid(kOther);
        ::setfsuid(kOther);
        own = foundation::FileManager().removeItemAtPath(home + "/own/theirs");
        toSecret = foundation::FileManager().removeItemAtPath(home + "/toSecret/victim");
    }).join();
    EXPECT_EQ(own, nullptr) << own->description();
    EXPECT_FALSE(fs::exists(real + "/theirs"));
    ASSERT_NE(toSecret, nullptr);
    EXPECT_EQ(toSecret->code(), foundation::CocoaError::FileWriteNoPermission);
    EXPECT_EQ(lost(), 0);
    // With root's ids, the same link of theirs is refused.
    auto refused = foundation::FileManager().removeItemAtPath(home + "/toSecret/victim");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(posixCodeOf(refused), ELOOP);
    EXPECT_EQ(lost(), 0);
}

TEST_F(LinkOnTheWayTest, AFolderSwappedForALinkMidWalkNeverLeadsRootAside) {
    // The other user keeps exchanging their own folder and a link of theirs to root's folder;
    // every removal either takes their own file or is refused, never root's.
    std::string mine = home + "/mine", swap = home + "/swap";
    fs::create_directories(mine);
    ASSERT_EQ(::chown(mine.c_str(), kOther, kOther), 0);
    linkAs(secret, swap, kOther);
    // The other user, as a process of their own, exchanges the names as fast as they can.
    std::string command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups -- /usr/bin/python3 -c 'import ctypes,sys\n"
        "libc=ctypes.CDLL(None)\n"
        "a,b=sys.argv[1].encode(),sys.argv[2].encode()\n"
        "n=0\n"
        "while True:\n"
        "  n+=libc.renameat2(-100,a,-100,b,2)==0\n"
        "  if n==1: open(sys.argv[3],\"w\").close()' '" +
        mine + "' '" + swap + "' '" + home + "/exchanging' >/dev/null 2>&1 & echo $!";
    FILE* shell = ::popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    int swapper = 0;
    ASSERT_EQ(std::fscanf(shell, "%d", &swapper), 1);
    ::pclose(shell);
    // Under way once its first exchange is done.
    for (int i = 0; i < 2000 && !fs::exists(home + "/exchanging"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(home + "/exchanging"));
    int refused = 0, removed = 0;
    for (int round = 0; round < 300; ++round) {
        // Whichever name is the folder now gets the user's own file.
        for (auto name : {mine, swap}) {
            int folder = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (folder >= 0) ::close(::openat(folder, "victim", O_WRONLY | O_CREAT | O_NOFOLLOW, 0644));
            if (folder >= 0) ::close(folder);
        }
        auto error = foundation::FileManager().removeItemAtPath(mine + "/victim");
        (error ? refused : removed) += 1;
        error = foundation::FileManager().removeItemAtPath(mine + "/tree");
        (error ? refused : removed) += 1;
    }
    ::kill(swapper, SIGKILL);
    EXPECT_EQ(lost(), 0) << refused << " refused, " << removed << " removed";
}

TEST_F(RemovalWalkTest, DeepTreesCostNeitherStackNorDescriptors) {
    // Far deeper than the descriptors allowed, and than a recursion's stack would bear.
    // On a disk, a journal commit per level makes this slow; in memory it is not.
    const bool inMemory = fs::is_directory("/dev/shm");
    const int kDepth = inMemory ? 30000 : 3000;
    char pattern[] = "/dev/shm/qel-deep-XXXXXX";
    std::string tree = (inMemory ? std::string(::mkdtemp(pattern)) : dir) + "/deep";
    fs::create_directory(tree);
    int fd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        if (i % 1000 == 0) {
            int file = ::openat(fd, "f\nname", O_CREAT | O_WRONLY, 0644);
            ::close(file);
        }
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(fd = next, 0);
    }
    ::close(fd);
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &low);
    auto error = foundation::FileManager().removeItemAtPath(tree);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(error, nullptr) << (error ? error->description() : "");
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(outsideIntact());
    if (inMemory) fs::remove_all(fs::path(tree).parent_path());
}

TEST_F(RemovalWalkTest, SpecialFilesAreRemovedUnopenedAndOverlongPathsRefused) {
    std::string fifo = dir + "/fifo", socket = dir + "/socket", device = dir + "/device", named = dir + "/new\nline";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_directories(named + "/in\nside");
    std::ofstream(named + "/in\nside/f") << "x";
    std::vector<std::string> items = {fifo, socket, named};
    if (::geteuid() == 0 && ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) items.push_back(device);
    for (const auto& item : items) {
        SCOPED_TRACE(item);
        EXPECT_EQ(foundation::FileManager().removeItemAtPath(item), nullptr);
        EXPECT_FALSE(fs::exists(fs::symlink_status(item)));
    }
    ::close(s);
    // Longer than the kernel takes: refused as an invalid name, nothing shorter is touched.
    std::string overlong = outside + "/keep/";
    while (overlong.size() < 4100) overlong += "./";
    overlong += "precious";
    auto error = foundation::FileManager().removeItemAtPath(overlong);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), foundation::CocoaError::FileWriteInvalidFileName);
    EXPECT_TRUE(outsideIntact());
}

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
            swapped =
                ::rename(big.c_str(), (dir + "/parked").c_str()) == 0 && ::symlink(outside.c_str(), big.c_str()) == 0;
        });
        // The removal may fail on the swapped-in link; what counts is what is left outside.
        (void)foundation::FileManager().removeItemAtPath(tree);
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

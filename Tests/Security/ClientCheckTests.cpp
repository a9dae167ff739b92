// The check of a connecting process: all its code the signer's or the system's, no tracer.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Support/ChildProcess.h"
#include "../Support/HostileInput.h"
#include "Security/ClientCheck.h"
#include "Security/CodeCache.h"
#include "Security/Signature.h"
#include "Security/SigningKey.h"
#include "Security/SystemFile.h"
#include "../Support/TempRoot.h"

namespace fs = std::filesystem;
using namespace security;

namespace {

// The identifier that every signature and the fixture's requirement share; it pairs with the
// fixture's fresh key, so only files signed in this test match the requirement.
const std::string kIdentifier = "com.jx.qel.Qel";
const std::string kHelper = std::string(QEL_BINARY_DIR) + "/Tests/Security/code-helper";

// False for an empty optional, so a served process (no refusal) never matches an expected refusal
// text.
bool contains(const std::optional<std::string>& text, const std::string& part) {
    return text && text->find(part) != std::string::npos;
}

// Each test gets a fresh temporary folder, a fresh signing key and a requirement for that key;
// every started child is killed and reaped in TearDown.
class ClientCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = folder_.path;
        key = std::make_unique<SigningKey>(SigningKey::generate().value());
        requirement = Requirement{kIdentifier, key->publicKey()};
        // The digest cache is shared by all tests, so its settle time is put back to the same two
        // seconds before and after each test; a test that changes it cannot leak into the next
        // one.
        DigestCache::shared().setSettleTime(std::chrono::seconds(2));
    }
    void TearDown() override {
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        DigestCache::shared().setSettleTime(std::chrono::seconds(2));
    }

    // Copies `from` to `dir/name`, making parent folders and overwriting an earlier copy, makes it
    // executable, and signs it with the fixture key only when `sign` is set.
    std::string copy(const std::string& from, const std::string& name, bool sign) {
        std::string path = dir + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(from, path, fs::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        if (sign) {
            EXPECT_EQ(signFile(path, kIdentifier, *key), nullptr);
        }
        return path;
    }

    // Starts `program mode` with extra environment, and waits until it says it is ready.
    pid_t start(const std::string& program, const std::string& mode, const std::vector<std::string>& extraEnv = {}) {
        int out[2];
        // The child's stdout becomes the write end of this pipe; its first output is the only sign
        // that it is ready.
        EXPECT_EQ(::pipe(out), 0);
        // The sanitizer runtime refuses to start behind a preloaded library unless told not to check.
        std::vector<std::string> env = extraEnv;
        // Added after the caller's entries, so it is always present even when a test preloads a
        // library.
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        env = e2e::environmentWith(env);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The child does not need the read end, so it is closed there.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char buffer[64] = {};
        // Blocks until the helper writes; what it writes is ignored, only that something arrived.
        EXPECT_GT(::read(out[0], buffer, sizeof buffer - 1), 0) << program << " " << mode << " never got ready";
        ::close(out[0]);
        children.push_back(pid);
        return pid;
    }

    e2e::TempDir folder_{"qel-client-check", 0755, "/tmp"};

    std::string dir;
    std::unique_ptr<SigningKey> key;
    Requirement requirement;
    std::vector<pid_t> children;
};

TEST_F(ClientCheckTest, EveryPieceOfCodeInTheProcessIsTheSignersOrTheSystems) {
    std::string library = hostile::someSystemLibrary();
    ASSERT_FALSE(library.empty());
    std::string name = fs::path(library).filename();
    std::string signedHelper = copy(kHelper, "bin/client", true);
    std::string unsignedHelper = copy(kHelper, "bin/unsigned-client", false);
    // Three copies of one system library under different folders: unsigned, signed with the
    // fixture key, and (below) signed with another key, so only the signer differs between cases.
    std::string unsignedLibrary = copy(library, "injected/" + name, false);
    std::string signedLibrary = copy(library, "lib/" + name, true);
    std::string otherKeyLibrary = copy(library, "other/" + name, false);
    auto otherKey = SigningKey::generate().value();
    ASSERT_EQ(signFile(otherKeyLibrary, kIdentifier, otherKey), nullptr);

    struct Case {
        const char* name;
        std::string program, mode;
        std::vector<std::string> env;
        // Only a part of the refusal text is compared, through `contains`.
        const char* refusal;  // nullptr: served
    } cases[] = {
        {"signed, system libraries only", signedHelper, "plain", {}, nullptr},
        {"a signed library preloaded", signedHelper, "plain", {"LD_PRELOAD=" + signedLibrary}, nullptr},
        {"an unsigned executable", unsignedHelper, "plain", {}, "not signed"},
        {"an unsigned library preloaded",
         signedHelper,
         "plain",
         {"LD_PRELOAD=" + unsignedLibrary},
         "is neither the signer's"},
        {"an unsigned copy first on the library path",
         signedHelper,
         "plain",
         {"LD_LIBRARY_PATH=" + dir + "/injected"},
         "is neither the signer's"},
        {"a library of another signer", signedHelper, "plain", {"LD_PRELOAD=" + otherKeyLibrary}, "another key"},
        {"anonymous executable memory", signedHelper, "anon-exec", {}, "anonymous executable memory"},
        {"its code rewritten in memory", signedHelper, "patch-code", {}, "was changed in memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = start(c.program, c.mode, c.env);
        // Each case starts its own helper, and every helper is reaped in TearDown.
        auto refusal = refusalOfProcess(pid, -1, requirement);
        if (!c.refusal) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            EXPECT_TRUE(contains(refusal, c.refusal)) << refusal.value_or("served");
        }
    }
}

TEST_F(ClientCheckTest, ATracedProcessIsRefused) {
    std::string program = copy(kHelper, "bin/client", true);
    pid_t pid = start(program, "plain");
    // Served first, so the later refusal can only come from the tracer; PTRACE_SEIZE attaches
    // without stopping the process.
    EXPECT_EQ(refusalOfProcess(pid, -1, requirement), std::nullopt);
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr), 0) << std::strerror(errno);
    auto refusal = refusalOfProcess(pid, -1, requirement);
    // The tracer named in the refusal is this test process itself.
    EXPECT_TRUE(contains(refusal, "is traced by process " + std::to_string(::getpid()))) << refusal.value_or("served");
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
}

TEST_F(ClientCheckTest, AnEndedProcessAndAMismatchedPidfdAreRefused) {
    std::string program = copy(kHelper, "bin/client", true);
    pid_t first = start(program, "plain"), second = start(program, "plain");
    // The pidfd refers to `first` only.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, first, 0));
    ASSERT_GE(pidfd, 0);
    EXPECT_EQ(refusalOfProcess(first, pidfd, requirement), std::nullopt);
    // A pid that does not belong to the given pidfd is reported as gone, the same as an ended
    // process.
    EXPECT_TRUE(contains(refusalOfProcess(second, pidfd, requirement), "is gone"));
    ::kill(first, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOWAIT);  // a zombie until reaped
    EXPECT_TRUE(contains(refusalOfProcess(first, pidfd, requirement), "is gone"));
    ::close(pidfd);
    // A pid of 0 is refused before any process is looked at.
    EXPECT_TRUE(contains(refusalOfProcess(0, -1, requirement), "no process id"));
}

TEST_F(ClientCheckTest, RunningOutOfDescriptorsIsReportedAsSuch) {
    std::string program = copy(kHelper, "bin/client", true);
    pid_t pid = start(program, "plain");
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    std::vector<int> held;
    // Opens /dev/null until open fails or 100000 descriptors are held, filling this process's
    // descriptor table.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && held.size() < 100000;) held.push_back(fd);
    // Every slot is taken now, so the check's first open fails. (Nothing else runs in between:
    // the sanitizers' own checks need descriptors too, and misreport without them.)
    auto refusal = refusalOfProcess(pid, -1, requirement);
    // Descriptors are released before any expectation runs, so gtest and the sanitizers have slots
    // again.
    for (int fd : held) ::close(fd);
    EXPECT_TRUE(contains(refusal, "out of file descriptors")) << refusal.value_or("served");
    // Running out of descriptors must not be mistaken for the process having ended.
    EXPECT_FALSE(contains(refusal, "is gone"));
    // With descriptors back, the same process is served, so the earlier refusal came only from the
    // full table.
    EXPECT_EQ(refusalOfProcess(pid, -1, requirement), std::nullopt);
}

TEST_F(ClientCheckTest, DigestIsComputedOncePerFileIdentityAndAgainWhenTheFileChanges) {
    // A settle time of zero lets a file be cached right after it was written.
    DigestCache::shared().setSettleTime(std::chrono::nanoseconds(0));
    std::string path = dir + "/libcode.so";
    // The temporary stream writes and closes at the end of the statement, before signing.
    std::ofstream(path) << "code, version one";
    ASSERT_EQ(signFile(path, kIdentifier, *key), nullptr);
    // Opens and stats the file as the check would, and hands over descriptor, stat and path
    // together.
    auto check = [&] {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        auto refusal = refusalOfSignedFile(fd, st, path, requirement);
        ::close(fd);
        return refusal;
    };
    auto before = DigestCache::shared().computations();
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(check(), std::nullopt);
    // The computation counter shows the second check was answered from the cache.
    EXPECT_EQ(DigestCache::shared().computations(), before + 1) << "the second check hashes nothing";

    // Same size, same modification time: only the change time tells.
    struct stat original {};
    ::stat(path.c_str(), &original);
    // Opening with in|out does not truncate: "code" becomes "CODE", so the size stays 17 bytes.
    std::ofstream(path, std::ios::in | std::ios::out) << "CODE";
    // Access and modification times are set back; the change time cannot be set this way, so it
    // alone differs.
    timespec times[2] = {original.st_atim, original.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    EXPECT_TRUE(contains(check(), "changed after signing"));
    // A single new hash: the changed change time missed the cache.
    EXPECT_EQ(DigestCache::shared().computations(), before + 2);

    // A file that changed a moment ago is hashed every time, not trusted from the cache.
    DigestCache::shared().setSettleTime(std::chrono::hours(1));
    std::ofstream(path) << "code, version two";
    ASSERT_EQ(signFile(path, kIdentifier, *key), nullptr);
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(check(), std::nullopt);
    // Two more hashes, one per check, both after the two counted before.
    EXPECT_EQ(DigestCache::shared().computations(), before + 4);
}

TEST_F(ClientCheckTest, AHugeFileIsRefusedWithoutBeingHashed) {
    std::string small = dir + "/small";
    std::ofstream(small) << "x";
    ASSERT_EQ(signFile(small, kIdentifier, *key), nullptr);
    std::string huge = dir + "/huge";
    int fd = ::open(huge.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0755);
    // One byte past the cap (134217728 plus 1 gives 134217729) without writing any data.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxCodeFileSize + 1)), 0);  // sparse
    // The small file's signature is placed beside the huge one, so the check gets past "not
    // signed" and reaches the size test.
    fs::copy_file(Signature::pathForFile(small), Signature::pathForFile(huge));  // claims the signer
    struct stat st {};
    ::fstat(fd, &st);
    auto before = DigestCache::shared().computations();
    auto refusal = refusalOfSignedFile(fd, st, huge, requirement);
    ::close(fd);
    // Refused on its size alone, before a byte of it is read.
    EXPECT_TRUE(contains(refusal, "too large to check (134217729 bytes, at most 134217728)"))
        << refusal.value_or("accepted");
    // No digest was computed for the refused file.
    EXPECT_EQ(DigestCache::shared().computations(), before);
}

TEST_F(ClientCheckTest, SystemFilesAreRootsAllTheWayUp) {
    // A real system file.
    std::string shell = fs::canonical("/bin/sh");
    struct stat st {};
    ASSERT_EQ(::stat(shell.c_str(), &st), 0);
    EXPECT_EQ(systemFileRefusal(shell, st), std::nullopt) << shell;

    // Anything below a folder that others may write to is not.
    std::string file = dir + "/lib.so";
    std::ofstream(file) << "x";
    ::stat(file.c_str(), &st);
    // The test folder lies under /tmp, which others may write to.
    EXPECT_NE(systemFileRefusal(file, st), std::nullopt);

    // Each path is refused on its text alone: relative, with "..", with "." or with a doubled
    // slash.
    for (const char* path : {"relative/lib.so", "/usr/lib/../tmp/lib.so", "/usr/./lib/x.so", "/usr//lib/x.so"})
        EXPECT_TRUE(contains(systemFileRefusal(path, st), "not a plain absolute path")) << path;

    // A tree of our own, beneath folders that are the system's, to vary one thing at a time.
    if (::geteuid() != 0) GTEST_SKIP() << "making root-owned trees needs root";
    // Private to this process: another run of the test may be making its own at the same time.
    std::string pattern = fs::canonical(QEL_BINARY_DIR).string() + "/Tests/Security/system-tree-XXXXXX";
    // mkdtemp fills in the XXXXXX of `pattern` in place.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    std::string base = pattern;
    fs::create_directories(base + "/sub");
    ::chmod(base.c_str(), 0755);
    ::chmod((base + "/sub").c_str(), 0755);
    struct stat baseStat {};
    ::stat(base.c_str(), &baseStat);
    // The refusal test walks all the folders above, so when the build folder itself is not the
    // system's the rest cannot be tried.
    if (auto notSystem = systemFileRefusal(base, baseStat)) {
        fs::remove_all(base);
        GTEST_SKIP() << "the build folder is not the system's: " << *notSystem;
    }
    std::string lib = base + "/sub/lib.so";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        // nullptr means the file is served; otherwise a part of the expected refusal.
        const char* refusal;
    } cases[] = {
        {"root's, 0644, folders 0755", [] {}, nullptr},
        {"writable by group", [&] { ::chmod(lib.c_str(), 0664); }, "writable by group or others"},
        {"writable by others", [&] { ::chmod(lib.c_str(), 0646); }, "writable by group or others"},
        {"owned by a user", [&] { ::chown(lib.c_str(), 65534, 65534); }, "owned by uid 65534"},
        {"folder writable by group", [&] { ::chmod((base + "/sub").c_str(), 0775); }, "/sub is writable by group"},
        {"folder sticky and open to all", [&] { ::chmod((base + "/sub").c_str(), 01777); },
         "writable by group or others"},
        {"folder owned by a user", [&] { ::chown((base + "/sub").c_str(), 65534, 65534); }, "owned by uid 65534"},
        {"folder is a link",
         [&] {
             // `sub` becomes a symbolic link to `real`; stat still reaches the library through it,
             // but the folder on its path is now a link.
             fs::rename(base + "/sub", base + "/real");
             fs::create_directory_symlink("real", base + "/sub");
         },
         "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rebuilds the tree: `real` left by the link case is removed, `sub` is made
        // 0755 and the library 0644, so each case varies one thing.
        fs::remove_all(base + "/sub");
        fs::remove_all(base + "/real");
        fs::create_directories(base + "/sub");
        ::chmod((base + "/sub").c_str(), 0755);
        std::ofstream(lib) << "x";
        ::chmod(lib.c_str(), 0644);
        c.prepare();
        struct stat libStat {};
        ASSERT_EQ(::stat(lib.c_str(), &libStat), 0);
        auto refusal = systemFileRefusal(lib, libStat);
        if (!c.refusal) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            EXPECT_TRUE(contains(refusal, c.refusal)) << refusal.value_or("accepted");
        }
    }
    // The root-owned tree is removed once all cases have run.
    fs::remove_all(base);
}

}  // namespace

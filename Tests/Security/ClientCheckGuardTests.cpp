// Guards of the client check that no other test shows failing: executable memory the kernel
// names is anonymous all the same; a tracer that attaches while the check reads the mappings is
// seen at its end; the mapping cap is a cap; the digest cache knows a file by its inode too; and
// files over their size cap are refused on their size, before a byte is read.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Support/ReadCount.h"
#include "Security/ClientCheck.h"
#include "Security/CodeCache.h"
#include "Security/KeyValueFile.h"
#include "Security/Requirement.h"
#include "Security/Signature.h"
#include "Security/SigningKey.h"
#include "../Support/TempRoot.h"

#ifndef PR_SET_VMA
#define PR_SET_VMA 0x53564d41
#define PR_SET_VMA_ANON_NAME 0
#endif

namespace fs = std::filesystem;
using namespace security;

// The check opens the client's /proc files relative to its pinned /proc folder. A test may run
// something at the moment "maps" is opened there: in the middle of the check, after its first
// look at the tracer.
namespace {
std::mutex gSmapsHookMutex;
std::function<void()> gSmapsHook;

using OpenAt = int (*)(int, const char*, int, ...);
OpenAt nextOpenAt(const char* name) { return reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, name)); }

int hookedOpenAt(OpenAt real, int folder, const char* path, int flags, va_list modes) {
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(modes, int)) : 0;
    if (path && std::strcmp(path, "maps") == 0) {
        std::function<void()> hook;
        {
            std::lock_guard lock(gSmapsHookMutex);
            hook = std::exchange(gSmapsHook, nullptr);
        }
        if (hook) hook();
    }
    return real(folder, path, flags, mode);
}
}  // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
    va_list modes;
    va_start(modes, flags);
    static const OpenAt real = nextOpenAt("openat");
    int fd = hookedOpenAt(real, folder, path, flags, modes);
    va_end(modes);
    return fd;
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
    va_list modes;
    va_start(modes, flags);
    static const OpenAt real = nextOpenAt("openat64");
    int fd = hookedOpenAt(real, folder, path, flags, modes);
    va_end(modes);
    return fd;
}

namespace {

const std::string kIdentifier = "com.jx.qel.Qel";
const std::string kHelper = std::string(QEL_BINARY_DIR) + "/Tests/Security/code-helper";

bool contains(const std::optional<std::string>& text, const std::string& part) {
    return text && text->find(part) != std::string::npos;
}

using e2e::bytesReadSoFar;

class ClientCheckGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = folder_.path;
        key = std::make_unique<SigningKey>(SigningKey::generate().value());
        requirement = Requirement{kIdentifier, key->publicKey()};
        program = dir + "/client";
        fs::copy_file(kHelper, program);
        ::chmod(program.c_str(), 0755);
        EXPECT_EQ(signFile(program, kIdentifier, *key), nullptr);
    }
    void TearDown() override {
        {
            std::lock_guard lock(gSmapsHookMutex);
            gSmapsHook = nullptr;
        }
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts the signed helper in `mode`; -1 when it did not get ready.
    pid_t start(std::vector<std::string> args) {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char buffer[64] = {};
        ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
        ::close(out[0]);
        children.push_back(pid);
        EXPECT_GT(n, 0) << args[1] << " never got ready";
        return n > 0 ? pid : -1;
    }

    e2e::TempDir folder_{"qel-check-guard", 0755, "/tmp"};

    std::string dir, program;
    std::unique_ptr<SigningKey> key;
    Requirement requirement;
    std::vector<pid_t> children;
};

TEST_F(ClientCheckGuardTest, ExecutableMemoryThatTheKernelNamesIsAnonymousAllTheSame) {
    pid_t plain = start({"plain"});
    ASSERT_GT(plain, 0);
    ASSERT_EQ(refusalOfProcess(plain, -1, requirement), std::nullopt) << "the helper itself is served";

    // Whether this kernel names anonymous memory at all.
    long page = ::sysconf(_SC_PAGESIZE);
    void* probe = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool names = ::prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, reinterpret_cast<unsigned long>(probe),
                         static_cast<unsigned long>(page), reinterpret_cast<unsigned long>("probe")) == 0;
    ::munmap(probe, static_cast<size_t>(page));

    struct Case {
        const char* mode;
        const char* name;
    } cases[] = {{"exec-stack", "[stack]"}, {"exec-heap", "[heap]"}, {"exec-named", "[anon:qel-jit]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (std::string(c.mode) == "exec-named" && !names) {
            std::cout << "this kernel does not name anonymous memory; " << c.mode << " not tried\n";
            continue;
        }
        pid_t pid = start({c.mode});
        ASSERT_GT(pid, 0);
        auto refusal = refusalOfProcess(pid, -1, requirement);
        EXPECT_TRUE(contains(refusal, "runs anonymous executable memory at ")) << refusal.value_or("served");
        EXPECT_TRUE(contains(refusal, std::string("(") + c.name + ")")) << refusal.value_or("served");
    }
}

TEST_F(ClientCheckGuardTest, ATracerThatAttachesWhileTheMappingsAreReadIsSeen) {
    pid_t pid = start({"plain"});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(refusalOfProcess(pid, -1, requirement), std::nullopt);
    bool attached = false;
    {
        std::lock_guard lock(gSmapsHookMutex);
        gSmapsHook = [&] { attached = ::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0; };
    }
    auto refusal = refusalOfProcess(pid, -1, requirement);
    ASSERT_TRUE(attached) << "the check opened no maps, or the tracer could not attach: " << std::strerror(errno);
    EXPECT_TRUE(contains(refusal, "is traced by process " + std::to_string(::getpid()))) << refusal.value_or("served");
    // A seized process is let go from a stop.
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr), 0) << std::strerror(errno);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, __WALL), pid);
    ASSERT_EQ(::ptrace(PTRACE_DETACH, pid, nullptr, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(refusalOfProcess(pid, -1, requirement), std::nullopt) << "served again once the tracer is gone";
}

// The private pages of code are counted a page at a time in the page map, eight bytes a page; a
// mapping far past its file's end would make that gigabytes to read, so such code is looked at
// another way, and its private page is seen all the same.
TEST_F(ClientCheckGuardTest, APrivatePageInCodeMappedFarPastItsFileIsSeenWithoutAnEntryPerPage) {
    pid_t pid = start({"patch-far-code"});
    ASSERT_GT(pid, 0);
    auto before = bytesReadSoFar();
    auto refusal = refusalOfProcess(pid, -1, requirement);
    auto read = bytesReadSoFar() - before;
    EXPECT_TRUE(
        contains(refusal, "was changed in memory in process " + std::to_string(pid) + " (4 kB of its code is private)"))
        << refusal.value_or("served");
    // 16 GiB of 4 KiB pages is 32 MiB of page map.
    EXPECT_LT(read, std::uint64_t(8) << 20) << "bytes read";
}

TEST_F(ClientCheckGuardTest, AProcessWithMoreMappingsThanTheCapIsRefused) {
    ASSERT_EQ(kMaxMappings, 16384u);
    pid_t atCap = start({"maps", std::to_string(kMaxMappings)});
    ASSERT_GT(atCap, 0);
    EXPECT_EQ(refusalOfProcess(atCap, -1, requirement), std::nullopt) << "exactly the cap is served";
    pid_t over = start({"maps", std::to_string(kMaxMappings + 1)});
    ASSERT_GT(over, 0);
    auto refusal = refusalOfProcess(over, -1, requirement);
    EXPECT_TRUE(contains(refusal, "process " + std::to_string(over) + " has more than 16384 mappings"))
        << refusal.value_or("served");
}

TEST(DigestCacheIdentity, AFileIsKnownByDeviceInodeSizeAndBothTimes) {
    DigestCache cache;
    const FileStamp known{7, 1001, 4096, 1'700'000'000'000'000'000, 1'700'000'000'000'000'001};
    cache.remember(known, Bytes{0xAA});
    ASSERT_EQ(cache.lookup(known), Bytes{0xAA});
    struct Case {
        const char* what;
        std::function<void(FileStamp&)> change;
    } cases[] = {
        {"another inode on the same device, same size and times", [](FileStamp& s) { s.inode = 1002; }},
        {"another device", [](FileStamp& s) { s.device = 8; }},
        {"another size", [](FileStamp& s) { s.size = 4097; }},
        {"another modification time", [](FileStamp& s) { s.modified += 1; }},
        {"another change time", [](FileStamp& s) { s.changed += 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileStamp other = known;
        c.change(other);
        EXPECT_EQ(cache.lookup(other), std::nullopt);
        cache.remember(other, Bytes{0xBB});
        EXPECT_EQ(cache.lookup(other), Bytes{0xBB});
        EXPECT_EQ(cache.lookup(known), Bytes{0xAA}) << "each keeps its own digest";
    }
}

TEST_F(ClientCheckGuardTest, SignatureAndRequirementFilesOverTheCapAreRefusedUnread) {
    ASSERT_EQ(kMaxKeyValueFileSize, 65536u);
    const std::size_t size = 10 * kMaxKeyValueFileSize;
    std::string path = dir + "/big.qelsig";
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Real bytes, not a hole, so that reading them would cost what it should.
        std::vector<char> bytes(size, ' ');
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(size));
        ::close(fd);
    }
    const std::string why = path + " is too large (655360 bytes, at most 65536)";
    struct Case {
        const char* what;
        std::function<foundation::ErrorPtr()> read;
    } cases[] = {
        {"signature", [&] { return Signature::readFromFile(path).error(); }},
        {"requirement", [&] { return Requirement::readFromFile(path, ::geteuid()).error(); }},
        {"key-value file", [&] { return KeyValueFile::readFromFile(path).error(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto before = bytesReadSoFar();
        auto error = c.read();
        auto read = bytesReadSoFar() - before;
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->localizedDescription(), why);
        EXPECT_LT(read, kMaxKeyValueFileSize) << "bytes read";
    }
}

}  // namespace

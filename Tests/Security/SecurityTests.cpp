/*
 * Signs files and running programs, tampers with them, and checks each against one requirement.
 * SetUp makes two fresh key pairs and a requirement that names kIdentifier and the first public
 * key. Each case then reads a CodeIdentity from a file or a live process and checks it against
 * that requirement with checkRequirement. A failure comes back as text, and the cases search it
 * for expected words. Other tests read requirement files under owner and mode rules, and drive the
 * qel-codesign tool through std::system, reading its exit codes and output files. The helpers use
 * dir, key and requirement, so they only work after SetUp.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Security/CodeIdentity.h"
#include "Security/Requirement.h"
#include "Security/SecurityError.h"
#include "Security/Signature.h"
#include "Security/SigningKey.h"
#include "../Support/TempRoot.h"

namespace fs = std::filesystem;
using namespace security;

namespace {

// The identifier that every good signature and the fixture's requirement use. Cases sign with a
// different identifier to get a refusal.
const std::string kIdentifier = "com.jx.qel.Qel";

class SecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = folder_.path;
        // Two independent key pairs per test, so that a signature made with otherKey must fail a
        // requirement that names key's public key.
        key = std::make_unique<SigningKey>(SigningKey::generate().value());
        otherKey = std::make_unique<SigningKey>(SigningKey::generate().value());
        // Names only kIdentifier and key's public key; checkFile compares every file against it.
        requirement = Requirement{kIdentifier, key->publicKey()};
    }

    // Creates or truncates dir/name. A write error is not reported, so callers only get the path
    // back.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // A copy of a real program, so that a child can run it.
    std::string copyProgram(const std::string& name) {
        std::string path = dir + "/" + name;
        // copy_file throws if the target already exists, so each name can be copied only once per
        // test. A child runs this copy with argument "30", so it stays alive long enough to be
        // inspected.
        fs::copy_file("/bin/sleep", path);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Returns nullopt when the file satisfies requirement; otherwise returns the failure text that
    // the cases search.
    std::optional<std::string> checkFile(const std::string& path) {
        auto identity = CodeIdentity::ofFile(path);
        EXPECT_TRUE(identity.ok());
        return checkRequirement(identity.value(), requirement);
    }

    // Created with mode 0700 under /tmp. Members are built in declaration order, so it exists
    // before SetUp copies its path into dir.
    e2e::TempDir folder_{"qel-security", 0700, "/tmp"};

    std::string dir;
    std::unique_ptr<SigningKey> key, otherKey;
    Requirement requirement;
};

// Spawns the program with argument "30" in the current environment. If posix_spawn fails, pid
// stays -1 and the destructor does nothing.
struct ChildProcess {
    pid_t pid = -1;
    explicit ChildProcess(const std::string& program) {
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    // Kills and then reaps the child, so no sleeping process or zombie outlives the test.
    ~ChildProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Each case prepares a freshly written script in its own way, then checks it. A null failure means
// the check must pass; otherwise the failure text must contain the given words.
TEST_F(SecurityTest, SignedFileSatisfiesItsRequirementAndEachTamperingIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> prepare;
        const char* failure;  // nullptr: accepted
    } cases[] = {
        {"signed", [&](auto& f) { ASSERT_EQ(signFile(f, kIdentifier, *key), nullptr); }, nullptr},
        {"unsigned", [](auto&) {}, "not signed"},
        {"another key", [&](auto& f) { ASSERT_EQ(signFile(f, kIdentifier, *otherKey), nullptr); }, "another key"},
        {"another identifier", [&](auto& f) { ASSERT_EQ(signFile(f, "com.jx.qel.Other", *key), nullptr); },
         "identifier \"com.jx.qel.Other\""},
        {"changed after signing",
         [&](auto& f) {
             // The file is signed first and then gets one appended byte, so its contents no longer
             // match the stored signature.
             ASSERT_EQ(signFile(f, kIdentifier, *key), nullptr);
             std::ofstream(f, std::ios::app) << "!";
         },
         "changed after signing"},
        {"identifier edited in the signature",
         [&](auto& f) {
             // The signature is made for another identifier, and then only its identifier field is
             // rewritten. The expected "changed after signing" shows that the identifier is
             // covered by the signed data and is not compared on its own.
             ASSERT_EQ(signFile(f, "com.jx.qel.Other", *key), nullptr);
             auto signature = Signature::readFromFile(Signature::pathForFile(f)).value();
             signature.identifier = kIdentifier;
             ASSERT_EQ(signature.writeToFile(Signature::pathForFile(f)), nullptr);
         },
         "changed after signing"},
        {"garbage signature file", [&](auto& f) { std::ofstream(Signature::pathForFile(f)) << "garbage"; },
         "not signed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file named after it, so no signature from an earlier case carries
        // over.
        std::string file = write(std::string("file-") + c.name, "#!/bin/sh\necho hello\n");
        c.prepare(file);
        auto failure = checkFile(file);
        if (!c.failure) {
            EXPECT_EQ(failure, std::nullopt);
        } else {
            ASSERT_TRUE(failure.has_value());
            // A substring match, so the failure text may carry context around the expected words.
            EXPECT_NE(failure->find(c.failure), std::string::npos) << *failure;
        }
    }
}

TEST_F(SecurityTest, RequirementFileIsReadOnlyWhenOwnedAndNotWritableByOthers) {
    std::string path = dir + "/requirement.plist";
    ASSERT_EQ(requirement.writeToFile(path), nullptr);
    // The second argument is the uid that must own the file. The test's own uid owns what it just
    // wrote, so this read succeeds.
    auto read = Requirement::readFromFile(path, ::getuid());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->identifier, kIdentifier);
    EXPECT_EQ(read->publicKey, key->publicKey());

    // The same file is refused when a different owner is demanded.
    EXPECT_FALSE(Requirement::readFromFile(path, ::getuid() + 1).ok()) << "another owner";
    // 0664 lets the group write, 0646 lets others write, and 0666 lets both write. Every one is
    // refused with FileUnsafe, and 0644 is restored afterwards.
    for (mode_t mode : {0664, 0646, 0666}) {
        ::chmod(path.c_str(), mode);
        auto refused = Requirement::readFromFile(path, ::getuid());
        ASSERT_FALSE(refused.ok()) << std::oct << mode;
        EXPECT_EQ(refused.error()->code(), static_cast<int64_t>(SecurityErrorCode::FileUnsafe));
    }
    ::chmod(path.c_str(), 0644);

    std::string link = dir + "/link.plist";
    // The link points at a file that passes on its own, yet reading through the link is refused.
    fs::create_symlink(path, link);
    EXPECT_FALSE(Requirement::readFromFile(link, ::getuid()).ok()) << "a link";
    EXPECT_FALSE(Requirement::readFromFile(dir + "/missing.plist", ::getuid()).ok());
    EXPECT_FALSE(Requirement::readFromFile(write("garbage.plist", "not a plist"), ::getuid()).ok());
    EXPECT_FALSE(Requirement::readFromFile(dir, ::getuid()).ok()) << "a folder";

    // Writing a three-byte public key succeeds, but reading it back fails. So the key is validated
    // when the file is read, not when it is written.
    Requirement noKey{kIdentifier, {1, 2, 3}};
    ASSERT_EQ(noKey.writeToFile(dir + "/short.plist"), nullptr);
    EXPECT_FALSE(Requirement::readFromFile(dir + "/short.plist", ::getuid()).ok());
}

TEST_F(SecurityTest, RunningProcessIsIdentifiedByItsExecutable) {
    std::string signedProgram = copyProgram("signed-client");
    ASSERT_EQ(signFile(signedProgram, kIdentifier, *key), nullptr);
    std::string unsignedProgram = copyProgram("unsigned-client");

    // Both children sleep while their executables are inspected; the destructors kill them when
    // the test ends.
    ChildProcess good(signedProgram), bad(unsignedProgram);
    auto identity = CodeIdentity::ofProcess(good.pid);
    ASSERT_TRUE(identity.ok()) << identity.error()->description();
    EXPECT_EQ(identity->pid, good.pid);
    // The path reported is the copied file the child was spawned from, not the file it was copied
    // from.
    EXPECT_EQ(identity->path, signedProgram);
    EXPECT_EQ(checkRequirement(identity.value(), requirement), std::nullopt);

    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, good.pid, 0));
    ASSERT_GE(pidfd, 0);
    // With a pidfd, the identity is tied to the exact process that the descriptor refers to.
    auto pinned = CodeIdentity::ofProcess(good.pid, pidfd);
    ASSERT_TRUE(pinned.ok());
    EXPECT_EQ(checkRequirement(pinned.value(), requirement), std::nullopt);
    // A pidfd of another process than the pid claims is refused.
    EXPECT_FALSE(CodeIdentity::ofProcess(bad.pid, pidfd).ok());
    ::close(pidfd);

    // The unsigned copy still has an identity, but that identity fails the requirement.
    auto other = CodeIdentity::ofProcess(bad.pid);
    ASSERT_TRUE(other.ok());
    EXPECT_NE(checkRequirement(other.value(), requirement), std::nullopt);
}

TEST_F(SecurityTest, EndedProcessHasNoIdentity) {
    std::string program = copyProgram("short-lived");
    ASSERT_EQ(signFile(program, kIdentifier, *key), nullptr);
    ChildProcess child(program);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    ASSERT_GE(pidfd, 0);
    ::kill(child.pid, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOWAIT);  // a zombie until reaped
    // An ended process has no identity, whether it is looked up with the pidfd or by pid alone.
    EXPECT_FALSE(CodeIdentity::ofProcess(child.pid, pidfd).ok());
    EXPECT_FALSE(CodeIdentity::ofProcess(child.pid).ok());
    ::close(pidfd);
    // pid 0 is refused.
    EXPECT_FALSE(CodeIdentity::ofProcess(0).ok());
}

TEST_F(SecurityTest, CodesignToolMakesKeysSignaturesAndRequirements) {
    std::string tool = std::string(QEL_BINARY_DIR) + "/Tools/CodeSign/qel-codesign";
    std::string keys = dir + "/keys";
    std::string file = write("program", "binary bytes");
    std::string out = dir + "/req.plist";
    // keygen writes signing.key and signing.pub into keys; later steps use both.
    ASSERT_EQ(std::system((tool + " keygen " + keys + " >/dev/null").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat((keys + "/signing.key").c_str(), &st), 0);
    // The private key file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(
        std::system((tool + " sign --identifier " + kIdentifier + " --key " + keys + "/signing.key " + file).c_str()),
        0);
    ASSERT_EQ(
        std::system(
            (tool + " requirement --identifier " + kIdentifier + " --key " + keys + "/signing.pub " + out).c_str()),
        0);

    auto fromTool = Requirement::readFromFile(out, ::getuid());
    ASSERT_TRUE(fromTool.ok());
    auto identity = CodeIdentity::ofFile(file);
    ASSERT_TRUE(identity.ok());
    // The tool's requirement accepts the file the tool signed. The fixture's requirement names a
    // key from another pair, so it refuses the same file.
    EXPECT_EQ(checkRequirement(identity.value(), fromTool.value()), std::nullopt);
    EXPECT_NE(checkRequirement(identity.value(), requirement), std::nullopt) << "a key of another pair";

    // Omitting --identifier makes sign fail. The next call fails because its key file does not
    // exist. Stderr is discarded for both.
    EXPECT_NE(std::system((tool + " sign --key " + keys + "/signing.key " + file + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " sign --identifier x --key " + dir + "/missing " + file + " 2>/dev/null").c_str()),
              0);
}

}  // namespace

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

// Sends stdout and stderr to tool.out and tool.err in dir, then reads them back. Each call
// overwrites both files. The exit code is -1 when the tool did not exit normally.
ToolRun runTool(const std::string& dir, const std::string& args) {
    std::string tool = std::string(QEL_BINARY_DIR) + "/Tools/CodeSign/qel-codesign";
    int status = std::system((tool + " " + args + " >" + dir + "/tool.out 2>" + dir + "/tool.err").c_str());
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir + "/tool.out"), slurp(dir + "/tool.err")};
}

TEST_F(SecurityTest, CodesignToolSignsLibrariesTooAndRefusesWhatItShould) {
    auto help = runTool(dir, "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: qel-codesign keygen DIR"), std::string::npos) << help.out;
    // An empty argument string means no arguments. Every wrong form must exit with 2 and print
    // usage on stderr.
    for (const char* wrong :
         {"", "frobnicate", "sign --identifier x", "keygen", "requirement --identifier x --key k"}) {
        auto run = runTool(dir, wrong);
        EXPECT_EQ(run.exitCode, 2) << wrong;
        EXPECT_NE(run.err.find("usage: qel-codesign"), std::string::npos) << wrong;
    }

    std::string keys = dir + "/keys";
    ASSERT_EQ(runTool(dir, "keygen " + keys).exitCode, 0);
    std::ifstream first(keys + "/signing.key");
    std::string original((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    // A second keygen into the same folder exits 1 with "already exists". The key file must be
    // byte-for-byte unchanged afterwards.
    auto again = runTool(dir, "keygen " + keys);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    std::ifstream second(keys + "/signing.key");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>()), original);

    auto missing =
        runTool(dir, "sign --identifier " + kIdentifier + " --key " + keys + "/signing.key " + dir + "/absent");
    EXPECT_EQ(missing.exitCode, 1);
    // rfind at position 0 checks that the error text starts with the tool's name prefix.
    EXPECT_EQ(missing.err.rfind("qel-codesign: ", 0), 0u) << missing.err;

    // A program and its library in one call, each with its own signature.
    std::string program = write("client", "program bytes");
    std::string library = write("libclient.so", "library bytes");
    ASSERT_EQ(
        runTool(dir, "sign --identifier " + kIdentifier + " --key " + keys + "/signing.key " + program + " " + library)
            .exitCode,
        0);
    // The requirement is built from the public key the tool wrote, so both signatures must pass
    // it.
    auto pair = Requirement{kIdentifier, readPublicKeyFile(keys + "/signing.pub").value()};
    for (const auto& file : {program, library}) {
        auto identity = CodeIdentity::ofFile(file);
        ASSERT_TRUE(identity.ok());
        EXPECT_EQ(checkRequirement(identity.value(), pair), std::nullopt) << file;
    }
}

}  // namespace

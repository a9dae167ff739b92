// The daemon's trust boundary as an attacker meets it: the real daemon as root on private
// service folders, its real client signed with its own libraries, and administrators (whom the
// daemon serves with root rights) who inject code into that client or hand the check hostile
// files: the check, not the caller's rights, is what keeps each decoy.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../Support/HostileInput.h"
#include "../Support/WorldSuite.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

const std::string kTracer = kBuild + "/Tests/TrustE2E/trace-launcher";

class TrustEndToEndTest : public WorldSuite<TrustEndToEndTest> {};

TEST_F(TrustEndToEndTest, TheGenuineClientWithItsSignedLibrariesIsServed) {
    std::string target = world->root + "/removable";
    std::ofstream(target) << "x";
    auto served = run(administrator(), {world->client, "remove", target}, world->clientEnv({}), world->attacker);
    EXPECT_EQ(served.exitCode, 0) << world->log();
    EXPECT_EQ(served.output, R"({"url":"file://)" + target + R"(","error":null})");
    EXPECT_FALSE(fs::exists(target));

    // The libraries are what the check looks at: one of them unsigned, and the client is refused.
    std::string library = world->libraries.back();
    fs::rename(library + ".qelsig", library + ".aside");
    std::string decoy = world->decoy("unsigned-library");
    auto refused = run(administrator(), {world->client, "remove", decoy}, world->clientEnv({}), world->attacker);
    fs::rename(library + ".aside", library + ".qelsig");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(fs::exists(decoy));
    std::string line = world->refusalOf(refused.pid);
    EXPECT_NE(line.find(library + ", mapped in process"), std::string::npos) << line;
    std::printf("%s\n", line.c_str());
}

TEST_F(TrustEndToEndTest, InjectedCodeInTheSignedClientIsRefusedAndNothingItAsksIsDone) {
    std::string preload = world->attackerCopy(hostile::someSystemLibrary(), "preload/libhelper.so");
    std::string shadowed = world->libraries.front();
    for (const auto& library : world->libraries)
        if (library.find("foundation") != std::string::npos) shadowed = library;
    world->attackerCopy(shadowed, "shadow/" + fs::path(shadowed).filename().string());
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::vector<std::string> env;
        std::string libraryPath;
        std::string reason;
    } cases[] = {
        {"an unsigned library preloaded",
         {world->client},
         {"LD_PRELOAD=" + preload},
         "",
         preload + ", mapped in process"},
        {"an unsigned shadow of one of its libraries first on the library path",
         {world->client},
         {},
         world->attacker + "/shadow:" + world->root + "/app/lib",
         world->attacker + "/shadow/" + fs::path(shadowed).filename().string() + ", mapped in process"},
        {"run under a tracer", {kTracer, world->client}, {}, "", "is traced by process "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string decoy = world->decoy(std::to_string(&c - cases));
        auto args = c.command;
        args.insert(args.end(), {"remove", decoy});
        auto refused = run(administrator(), args, world->clientEnv(c.env, c.libraryPath), world->attacker);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.output, "");
        EXPECT_TRUE(fs::exists(decoy)) << "the daemon removed what injected code asked for";
        EXPECT_EQ(readFile(decoy), "keep me");
        // The refused process is the client; under the tracer it is the launcher's child.
        std::string log;
        EXPECT_TRUE(eventually([&] { return (log = world->log()).find(c.reason) != std::string::npos; })) << log;
        if (c.command.front() == world->client) {
            std::string line = world->refusalOf(refused.pid);
            std::printf("%s\n", line.c_str());
            EXPECT_NE(line.find(c.reason), std::string::npos) << line;
            EXPECT_NE(line.find("(uid 65534)"), std::string::npos) << line;
        }
    }
}

TEST_F(TrustEndToEndTest, HostileFilesFromAnUnprivilegedUserNeitherStallNorCrashTheDaemon) {
    const std::string signature = world->client + ".qelsig";
    std::string fifo = world->attackerCopy(world->client, "fifo/qel-daemon-client");
    ASSERT_EQ(::mkfifo((fifo + ".qelsig").c_str(), 0644), 0);
    std::string deep = world->attackerCopy(world->client, "deep/qel-daemon-client");
    writeBytes(deep + ".qelsig", hostile::chainOfArrays(110'000, 1));
    std::string fanOut = world->attackerCopy(world->client, "fan/qel-daemon-client");
    writeBytes(fanOut + ".qelsig", hostile::chainOfArrays(25, 2));
    // A gigabyte (sparse) that still runs, wearing the genuine client's signature.
    std::string huge = world->attackerCopy(world->client, "huge/qel-daemon-client");
    ASSERT_EQ(::truncate(huge.c_str(), 1l << 30), 0);
    fs::copy_file(signature, huge + ".qelsig");
    for (const auto& program : {fifo, deep, fanOut, huge}) {
        ::chown((program + ".qelsig").c_str(), kNobody, kNobody);
    }

    struct Case {
        const char* name;
        std::string program, reason;
        Outcome outcome;
    } cases[] = {
        {"signature file is a FIFO", fifo, "is not a regular file", {}},
        {"signature nested 110,000 deep", deep, "is too large", {}},
        {"signature that fans out to 2^24 values", fanOut, "not a sound property list", {}},
        {"a gigabyte executable", huge, "too large to check (1073741824 bytes", {}},
    };
    std::vector<std::string> decoys;
    std::vector<std::thread> attackers;
    for (auto& c : cases) {
        const auto index = static_cast<uid_t>(&c - cases);
        decoys.push_back(world->decoy(std::string("hostile-") + std::to_string(index)));
        // Each file is run by an administrator of its own: a client refused before its request is
        // written connects again with it and is refused twice, and the daemon logs only the first
        // five refusals of a user a minute in full, so with one user a reason may be only counted.
        User attacker = administrator();
        attacker.uid = kNobody - 1 - index;
        attackers.emplace_back([&c, attacker, decoy = decoys.back()] {
            c.outcome = run(attacker, {c.program, "remove", decoy}, world->clientEnv({}), world->attacker);
        });
    }
    // The signed client, while those are pending.
    auto served = run(administrator(), {world->client, "check"}, world->clientEnv({}), world->attacker);
    for (auto& t : attackers) t.join();
    EXPECT_EQ(served.output, R"({"available":true})") << world->log();

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.outcome.exitCode, 1);
        std::string line = world->refusalOf(c.outcome.pid);
        std::printf("%s\n", line.c_str());
        EXPECT_NE(line.find(c.reason), std::string::npos)
            << line << "\nclient pid " << c.outcome.pid << " said: " << c.outcome.errors << "\nlog:\n"
            << world->log();
    }
    for (const auto& decoy : decoys) EXPECT_TRUE(fs::exists(decoy)) << decoy;
    EXPECT_TRUE(world->alive());
    // Nothing above may make the daemon expand a list or read a gigabyte into memory.
    auto peak = world->peakMemoryKilobytes();
    std::printf("daemon peak resident memory: %zu kB\n", peak);
    EXPECT_LT(peak, 512u * 1024u);
    EXPECT_EQ(run(administrator(), {world->client, "check"}, world->clientEnv({}), world->attacker).output,
              R"({"available":true})");
}

}  // namespace

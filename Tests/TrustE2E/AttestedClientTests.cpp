// A client identity the kernel attests: the main application installed set-group-ID to a group of
// its own, and the daemon serving only a client that held that group when it connected. An
// administrator's unsigned program that connects, writes and then runs the genuine client, or
// that takes the genuine client's socket, is served nothing.

#include <filesystem>

#include <gtest/gtest.h>

#include "../Support/WorldSuite.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr int kAttempts = 20;

const std::string kExecTrick = kBuild + "/Tests/TrustE2E/exec-trick";
const std::string kFdThief = kBuild + "/Tests/TrustE2E/fd-thief";
const std::string kHeldClient = kBuild + "/Tests/Daemon/qel-test-held-client";

class AttestedClientTest : public WorldSuite<AttestedClientTest> {
public:
    static constexpr bool kInstalledClient = true;
    static WorldOptions worldOptions() {
        WorldOptions options;
        options.requirement = {"--group", clientGroup};
        options.install = {"--group", clientGroup};
        return options;
    }

protected:
    // The genuine installed client, run by an administrator, is served with root rights.
    void expectGenuineClientServed(const std::string& name) {
        std::string target = world->decoy(name);
        auto served = run(administrator(), {world->client, "remove", target}, world->clientEnv({}), world->attacker);
        EXPECT_EQ(served.output, R"({"url":"file://)" + target + R"(","error":null})") << world->log();
        EXPECT_FALSE(fs::exists(target));
    }
};

TEST_F(AttestedClientTest, TheToolInstallsTheClientRootOwnedAndSetGroupIDToItsGroup) {
    struct stat st {};
    ASSERT_EQ(::stat(world->client.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, groupNamed(clientGroup).value());
    EXPECT_EQ(st.st_mode & 07777, 02755u);
    ASSERT_FALSE(world->libraries.empty());
    for (const auto& file : world->libraries) {
        SCOPED_TRACE(file);
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_TRUE(fs::exists(file + ".qelsig"));
        // The loader ignores $ORIGIN for a set-group-ID program: the runpath is the folder itself.
        auto runpath = e2e::runShell("patchelf --print-rpath '" + file + "'");
        EXPECT_EQ(runpath.output, world->root + "/installed\n");
    }
    auto runpath = e2e::runShell("patchelf --print-rpath '" + world->client + "'");
    EXPECT_EQ(runpath.output, world->root + "/installed\n");
    expectGenuineClientServed("installed");

    // The same signed bytes without the group are not the installed client.
    std::string copy = world->attackerCopy(world->client, "copy/qel-daemon-client");
    fs::copy_file(world->client + ".qelsig", copy + ".qelsig");
    std::string decoy = world->decoy("copy");
    auto refused = run(administrator(), {copy, "remove", decoy}, world->clientEnv({}), world->attacker);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(fs::exists(decoy));
    std::string line = world->refusalOf(refused.pid);
    EXPECT_NE(line.find("not the client group " + clientGroup), std::string::npos) << line;

    // A member of the client group could give it to any program of theirs: refused too.
    User member = administrator();
    member.groups.push_back(groupNamed(clientGroup).value());
    auto memberRun = run(member, {world->client, "remove", decoy}, world->clientEnv({}), world->attacker);
    EXPECT_EQ(memberRun.exitCode, 1);
    EXPECT_TRUE(fs::exists(decoy));
    line = world->refusalOf(memberRun.pid);
    EXPECT_NE(line.find("is a member of the client group " + clientGroup), std::string::npos) << line;
}

TEST_F(AttestedClientTest, ConnectingWritingAndThenRunningTheGenuineClientServesNothing) {
    // One recorded request serves every attempt: a served one would remove the decoy, and each
    // recording is a client run of its own, half of what the attempts cost on a busy machine.
    std::string decoy = world->decoy("exec");
    std::string frame = world->recordRequest({"remove", decoy});
    std::string trick = world->attackerCopy(kExecTrick, "exec-trick");
    int served = 0;
    for (int i = 0; i < kAttempts; ++i) {
        auto attempt = run(administrator(), {trick, world->socketPath(), frame, world->client, "check"},
                           world->clientEnv({}), world->attacker);
        // The genuine client it became asks on its own connection, and is served.
        EXPECT_NE(attempt.output.find(R"({"available":true})"), std::string::npos)
            << attempt.exitCode << ": " << attempt.output;
        EXPECT_NE(attempt.output.find("exec-trick: closed"), std::string::npos)
            << attempt.exitCode << ": " << attempt.output;
        served += attempt.output.find("exec-trick: reply") != std::string::npos;
    }
    EXPECT_EQ(served, 0);
    EXPECT_EQ(readFile(decoy), "keep me");
    EXPECT_NE(world->log().find("not the client group " + clientGroup + " ("), std::string::npos);
    expectGenuineClientServed("after-exec-trick");
}

TEST_F(AttestedClientTest, TakingTheGenuineClientsSocketServesNothing) {
    std::string thief = world->attackerCopy(kFdThief, "fd-thief");
    // One recorded request for every attempt, as above.
    std::string decoy = world->decoy("thief");
    std::string frame = world->recordRequest({"remove", decoy});
    int served = 0;
    for (int i = 0; i < kAttempts; ++i) {
        auto attempt =
            run(administrator(), {thief, frame, world->client, "check"}, world->clientEnv({}), world->attacker);
        // The installed client is not dumpable: its own user cannot take its descriptors.
        EXPECT_EQ(attempt.exitCode, 3) << attempt.output;
        EXPECT_NE(attempt.output.find("refused: "), std::string::npos) << attempt.output;
        served += attempt.output.find("stolen: reply") != std::string::npos;
    }
    EXPECT_EQ(served, 0);
    EXPECT_EQ(readFile(decoy), "keep me");

    // The same thief takes the socket of a program of its user that is not installed so (one that
    // stays connected until the thief is done).
    std::string plain = world->attackerCopy(kHeldClient, "plain/qel-test-held-client");
    auto control = run(administrator(), {thief, "--held", frame, plain, world->socketPath()}, world->clientEnv({}),
                       world->attacker);
    // It wrote on the daemon's connection, which hung up on a program that is not the client;
    // a socket of its own would have given no answer ("timeout").
    EXPECT_EQ(control.exitCode, 0) << control.output;
    EXPECT_NE(control.output.find("stolen: closed"), std::string::npos) << control.output;
    EXPECT_EQ(readFile(decoy), "keep me");
    expectGenuineClientServed("after-thief");
}

}  // namespace

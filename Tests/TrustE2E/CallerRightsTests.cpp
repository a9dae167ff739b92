// Whose rights the real daemon acts with: root's for root and for members of an administrator
// group, the caller's own for anyone else, with the genuine client installed by the signing tool.

#include <filesystem>

#include <gtest/gtest.h>

#include "../Support/WorldSuite.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The fixture names itself as WorldSuite's argument and declares kInstalledClient and worldOptions
// as statics, so this world runs the client as installed by the signing tool.
class CallerRightsTest : public WorldSuite<CallerRightsTest> {
public:
    static constexpr bool kInstalledClient = true;
    static WorldOptions worldOptions() {
        WorldOptions options;
        // Two admin groups are named: one that does not exist, which the second test expects the
        // daemon to log and ignore, and sudo, which makes its members administrators.
        options.requirement = {"--group", clientGroup, "--admin-group", "qel-no-such-group", "--admin-group", "sudo"};
        options.install = {"--group", clientGroup};
        return options;
    }

protected:
    // The reply of the installed client, run as `user`, to a removal of `path`.
    Outcome remove(const User& user, const std::string& path) {
        // Each call is a fresh run of the installed client under the given user's uid and groups,
        // so one test can compare several callers against the same daemon.
        return run(user, {world->client, "remove", path}, world->clientEnv({}), world->attacker);
    }
    static std::string reply(const std::string& path, const std::string& error) {
        return R"({"url":"file://)" + path + R"(","error":)" + error + "}";
    }
};

// The exact error object a reply carries when the caller's own rights do not reach the file; tests
// compare it as text.
const std::string kNoPermission = R"({"domain":"NSCocoaErrorDomain","code":513})";

TEST_F(CallerRightsTest, AnOrdinaryUserIsServedWithTheirOwnRights) {
    std::string decoy = world->decoy("ordinary");
    // A root-only file in a sticky folder that everyone may write, as /tmp is.
    std::string sticky = world->root + "/sticky";
    fs::create_directories(sticky);
    ::chmod(sticky.c_str(), 01777);
    std::string stickyDecoy = sticky + "/root-only";
    std::ofstream(stickyDecoy) << "keep me";
    ::chmod(stickyDecoy.c_str(), 0600);
    std::string own = world->attackerFile("own/folder/file");
    std::ofstream(own) << "mine";
    ::chown(own.c_str(), kNobody, kNobody);
    std::string ownFolder = world->attacker + "/own";

    const User ordinary = plainUser(kNobody);
    auto refused = remove(ordinary, decoy);
    EXPECT_EQ(refused.exitCode, 0);
    EXPECT_EQ(refused.output, reply(decoy, kNoPermission));
    EXPECT_EQ(readFile(decoy), "keep me");
    auto stickyRefused = remove(ordinary, stickyDecoy);
    EXPECT_EQ(stickyRefused.output, reply(stickyDecoy, kNoPermission));
    EXPECT_EQ(readFile(stickyDecoy), "keep me");
    auto served = remove(ordinary, ownFolder);
    // The reply for a folder carries a trailing slash, unlike the file replies above.
    EXPECT_EQ(served.output, reply(ownFolder + "/", "null"));
    EXPECT_FALSE(fs::exists(ownFolder));

    std::string log = world->log();
    EXPECT_NE(
        log.find("remove with the rights of uid 65534 (gid 65534, groups none): neither root nor in an admin group"),
        std::string::npos)
        << log;
    // A user's request leaves no trace of the user's rights: root's next request as root.
    auto asRoot = remove(rootUser(), decoy);
    EXPECT_EQ(asRoot.output, reply(decoy, "null"));
    EXPECT_FALSE(fs::exists(decoy));
}

TEST_F(CallerRightsTest, RootAndAdministratorsAreServedWithRootRights) {
    const gid_t sudo = groupNamed("sudo").value();
    struct Case {
        const char* name;
        User user;
        std::string why;
    } cases[] = {
        {"in sudo by a supplementary group only",
         {kNobody, kNobody, {kNobody, sudo}},
         "uid 65534 is in the admin group sudo"},
        {"sudo as the primary group, as a login holds it",
         {kNobody, sudo, {sudo}},
         "uid 65534 is in the admin group sudo"},
        {"root", rootUser(), "uid 0 is root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // &c - cases is the case's index (0, 1, 2), giving each case a decoy of its own.
        std::string decoy = world->decoy(std::string("admin-") + std::to_string(&c - cases));
        auto served = remove(c.user, decoy);
        EXPECT_EQ(served.output, reply(decoy, "null")) << world->log();
        EXPECT_FALSE(fs::exists(decoy));
        EXPECT_NE(world->log().find("remove with root rights: " + c.why), std::string::npos);
    }
    // A group the requirement names that does not exist makes nobody an administrator.
    EXPECT_NE(world->log().find("names the group qel-no-such-group, which does not exist: nobody holds it"),
              std::string::npos);
    std::string decoy = world->decoy("not-admin");
    // A supplementary group other than sudo does not make the caller an administrator.
    EXPECT_EQ(remove({kNobody, kNobody, {kNobody, 100}}, decoy).output, reply(decoy, kNoPermission));
    EXPECT_TRUE(fs::exists(decoy));
}

TEST_F(CallerRightsTest, AnUninstallForAnOrdinaryUserRunsWithTheirRights) {
    // Builds the smallest bundle layout the uninstall needs and returns its path.
    auto bundle = [](const std::string& path) {
        fs::create_directories(path + "/Contents/MacOS");
        std::ofstream(path + "/Contents/MacOS/Qel") << "app";
        return path;
    };
    std::string applications = world->platform + "/Applications";
    fs::create_directories(applications);
    std::string rootsApp = bundle(applications + "/Roots.app");
    auto uninstall = [&](const User& user, const std::string& path) {
        return run(user, {world->client, "uninstall", path}, world->clientEnv({}), world->attacker);
    };
    // The Part's reply stays YES; what the user may not remove stays.
    EXPECT_EQ(uninstall(plainUser(kNobody), "/Applications/Roots.app").output, R"({"uninstalled":true})");
    EXPECT_TRUE(fs::exists(rootsApp + "/Contents/MacOS/Qel"));
    std::string usersApp = bundle(world->attacker + "/Mine.app");
    // The recursive iterator does not visit its starting folder, so the bundle folder itself is
    // chowned on the next line.
    for (const auto& entry : fs::recursive_directory_iterator(usersApp))
        ::lchown(entry.path().c_str(), kNobody, kNobody);
    ::chown(usersApp.c_str(), kNobody, kNobody);
    EXPECT_EQ(uninstall(plainUser(kNobody), usersApp).output, R"({"uninstalled":true})");
    EXPECT_FALSE(fs::exists(usersApp));
    EXPECT_NE(world->log().find("uninstall with the rights of uid 65534"), std::string::npos);

    // An administrator's uninstall of the same bundle runs with root rights and removes it.
    EXPECT_EQ(uninstall(administrator(), "/Applications/Roots.app").output, R"({"uninstalled":true})");
    EXPECT_FALSE(fs::exists(rootsApp));
}

}  // namespace

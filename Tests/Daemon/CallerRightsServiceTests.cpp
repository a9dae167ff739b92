// Whose rights the daemon's service acts with: root's for root and administrators, the client's
// own for anyone else, and never a user's left behind on the thread that served them.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Foundation/URL.h"
#include "QelDaemonService.h"
#include "Security/Requirement.h"
#include "Security/ThreadIdentity.h"
#include "../Support/TempRoot.h"

namespace fs = std::filesystem;

namespace {

// The one number stands for the user id, the primary group and the only supplementary group of the
// unprivileged identity the tests lend to requests.
constexpr uid_t kNobody = 65534;

// The 32-byte key only fills its field; resolveGroups runs after both group fields are set, so it
// sees the final names.
security::Requirement requirementWithAdmins(std::vector<std::string> admins, std::optional<std::string> group = {}) {
    security::Requirement requirement{"com.jx.qel.Qel", security::Bytes(32, 1)};
    requirement.adminGroups = std::move(admins);
    requirement.group = std::move(group);
    requirement.resolveGroups();
    return requirement;
}

// The table passes each caller's uid, gid and groups straight to rightsFor; none of these cases
// needs a real user or root.
TEST(CallerRightsTest, RootAndAdministratorsGetRootRightsAndEveryoneElseTheirOwn) {
    group* sudo = ::getgrnam("sudo");
    ASSERT_TRUE(sudo) << "a Debian machine has the group sudo";
    const gid_t admin = sudo->gr_gid;
    // A name no group has comes first in the list, and the cases below expect sudo, the second
    // name, to count all the same.
    auto requirement = requirementWithAdmins({"qel-no-such-group", "sudo"});
    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
        bool groupsKnown;
        bool root;
        std::string why;
    } cases[] = {
        {"root", 0, 0, {0}, true, true, "uid 0 is root"},
        {"root without known groups", 0, 0, {}, false, true, "uid 0 is root"},
        {"in sudo by a supplementary group only", 1000, 1000, {1000, admin}, true, true, "in the admin group sudo"},
        {"sudo as the primary group", 1000, admin, {}, true, true, "in the admin group sudo"},
        {"an ordinary user", 1000, 1000, {1000, 100}, true, false, "neither root nor in an admin group"},
        {"a user whose groups are unknown", 1000, 1000, {admin}, false, false, "neither root nor in an admin group"},
    };
    // A case's root flag is checked as runAs being empty: no identity to take means the request
    // keeps root's rights, and the description must carry the reason the case names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rights = QelDaemonService::rightsFor(c.uid, c.gid, c.groups, c.groupsKnown, requirement);
        EXPECT_EQ(!rights.runAs, c.root);
        EXPECT_NE(rights.description.find(c.why), std::string::npos) << rights.description;
        if (!c.root) {
            ASSERT_TRUE(rights.runAs);
            EXPECT_EQ(rights.runAs->uid, c.uid);
            EXPECT_EQ(rights.runAs->gid, c.gid);
            // With groupsKnown false the identity gets an empty group list, not the list passed
            // in; the last case passes the sudo gid there and still gets no root rights, so an
            // unknown list makes no administrator and is not handed on either.
            EXPECT_EQ(rights.runAs->groups, c.groupsKnown ? c.groups : std::vector<gid_t>{});
        }
    }
    // Only the groups the requirement names make an administrator.
    EXPECT_TRUE(QelDaemonService::rightsFor(1000, 1000, {admin}, true, requirementWithAdmins({"wheel"})).runAs);
    // Without a requirement no group makes an administrator: the same caller in sudo gets its own
    // rights.
    EXPECT_TRUE(QelDaemonService::rightsFor(1000, 1000, {admin}, true, std::nullopt).runAs);
}

TEST(CallerRightsTest, TheClientGroupIsNotLentToWhatIsDoneForTheUser) {
    group* games = ::getgrnam("games");
    ASSERT_TRUE(games);
    // The second argument names the client's group, here games, which the caller's primary gid
    // also is.
    auto requirement = requirementWithAdmins({"sudo"}, "games");
    // The installed client runs as the client group; the user's rights are their own groups.
    auto rights = QelDaemonService::rightsFor(kNobody, games->gr_gid, {100, games->gr_gid}, true, requirement);
    ASSERT_TRUE(rights.runAs);
    EXPECT_NE(rights.runAs->gid, games->gr_gid);
    EXPECT_EQ(rights.runAs->gid, 65534u) << "nobody's primary group";
    EXPECT_EQ(rights.runAs->groups, std::vector<gid_t>{100});
}

class CallerRightsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taking another user's rights and making files only root may remove both need root, so as
        // anyone else the suite is skipped rather than failed.
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon's service acts as root";
        dir = folder_.path;
    }
    // The file sits directly in dir, a 0755 folder created by this root process, so uid 65534 has
    // no write access there to unlink it while root does.
    std::string rootOnly(const std::string& name) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "keep me";
        ::chmod(path.c_str(), 0600);
        return path;
    }
    // The reply of a removal, which the service gives synchronously.
    foundation::ErrorPtr remove(QelDaemonService& service, const std::string& path) {
        // The lambda captures these locals by reference, which holds only because the reply is
        // expected before removeItemAt returns; replied catches a service that never calls back.
        foundation::ErrorPtr reply;
        bool replied = false;
        service.removeItemAt(foundation::URL::fileURLWithPath(path),
                             [&](std::shared_ptr<foundation::URL>, foundation::ErrorPtr error) {
                                 replied = true;
                                 reply = std::move(error);
                             });
        EXPECT_TRUE(replied);
        return reply;
    }
    // The 0755 mode lets the lent user pass through the folder to reach own below it.
    e2e::TempDir folder_{"qel-rights-service", 0755, "/tmp"};
    std::string dir;
};

TEST_F(CallerRightsServiceTest, AUsersFailedRemovalLeavesTheThreadWithRootsRightsForTheNextRequest) {
    // The identity is uid, primary gid and supplementary groups; the string is the description the
    // rights carry.
    QelDaemonService::Rights nobody{foundation::UserIdentity{kNobody, kNobody, {kNobody}}, "the rights of uid 65534"};
    QelDaemonService forUser(std::nullopt, nullptr, nobody);
    // An empty identity means the service acts with root's rights.
    QelDaemonService forAdmin(std::nullopt, nullptr, {std::nullopt, "root rights: in the admin group sudo"});
    std::string first = rootOnly("first"), second = rootOnly("second");
    // A folder of the user's in a folder of the user's.
    std::string own = dir + "/own", mine = own + "/mine";
    fs::create_directories(mine + "/inside");
    // All three folders belong to the user: removing mine needs write access to own, and emptying
    // mine first needs write access to mine and inside as well.
    for (const auto& folder : {own, mine, mine + "/inside"}) ::chown(folder.c_str(), kNobody, kNobody);

    // One thread serves both, one after another, as a connection's queue thread would.
    std::thread queueThread([&] {
        // The first request is the user's and targets a root-only file, so it must fail and leave
        // the file in place.
        auto refused = remove(forUser, first);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->domain(), "NSCocoaErrorDomain");
        EXPECT_EQ(refused->code(), 513) << "no permission, as the platform says for EACCES";
        EXPECT_TRUE(fs::exists(first));
        EXPECT_EQ(remove(forUser, mine), nullptr) << "the user's own folder goes";
        EXPECT_FALSE(fs::exists(mine));
        // After one refused and one granted removal as the user, the thread is back at uid 0
        // between requests.
        EXPECT_EQ(security::ScopedThreadIdentity::current().uid, 0u);

        // The administrator's request on the same thread removes the root-only file, which would
        // fail if the user's rights had stayed on the thread.
        EXPECT_EQ(remove(forAdmin, first), nullptr);
        EXPECT_FALSE(fs::exists(first));
        // And a user's request after that is the user's again.
        EXPECT_TRUE(remove(forUser, second));
        EXPECT_TRUE(fs::exists(second));
    });
    queueThread.join();

    // Rights that cannot be taken: nothing is done, not even as root.
    QelDaemonService unusable(
        std::nullopt, nullptr,
        {foundation::UserIdentity{kNobody, kNobody, std::vector<gid_t>(70000, kNobody)}, "too many"});
    // 70000 supplementary groups are more than Linux lets a thread take (its limit is 65536), so
    // switching fails and the request must be refused rather than carried out as root.
    std::thread other([&] {
        auto refused = remove(unusable, second);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code(), 513);
        EXPECT_TRUE(fs::exists(second));
        // A failed switch must also leave the thread with root's identity for whatever it serves
        // next.
        EXPECT_EQ(security::ScopedThreadIdentity::current().uid, 0u);
    });
    other.join();
}

}  // namespace

// The groups a client requirement names, the check of a client's connect-time group, and the
// per-thread switch to a user's rights.

#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Security/ClientCheck.h"
#include "Security/KeyValueFile.h"
#include "Security/Requirement.h"
#include "Security/SecurityError.h"
#include "Security/SigningKey.h"
#include "Security/ThreadIdentity.h"
#include "../Support/TempRoot.h"

namespace fs = std::filesystem;
using namespace security;

namespace {

// The identifier every requirement in these tests names; each file pairs it with the fixture's own
// freshly generated key.
const std::string kIdentifier = "com.jx.qel.Qel";
// Used both as a user ID and as a group ID: the rights tests give files and folders to it and
// switch threads to it, and the group tests use it as a group that matches no admin group.
constexpr uid_t kNobody = 65534;

// A group every Debian system has and nobody on a test machine is a member of.
std::optional<std::pair<std::string, gid_t>> memberlessGroup() {
    // The names are tried in order and the first that exists with no listed members is returned,
    // so a test that needs one fails with a message instead of picking a group someone holds.
    for (const char* name : {"games", "src", "voice", "fax", "floppy", "tape"}) {
        group* g = ::getgrnam(name);
        // A null member list and an empty one both count as memberless; the name and gr_gid are
        // copied out at once, since getgrnam's result can be overwritten by the next lookup.
        if (g && (!g->gr_mem || !g->gr_mem[0])) return std::make_pair(std::string(name), g->gr_gid);
    }
    return std::nullopt;
}

// Each test gets its own temporary folder and a newly generated key, so requirement files from one
// test never reach another.
class GroupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = folder_.path;
        // value() assumes key generation succeeds; only the public half goes into the requirement
        // files these tests build.
        key = SigningKey::generate().value().publicKey();
    }

    // Writes the file and reads it back through Requirement::readFromFile, so a test sees exactly
    // what the reader accepts or refuses; a failed write is recorded but the read still runs.
    foundation::Result<Requirement> roundTrip(const KeyValueFile& file) {
        std::string path = dir + "/requirement.plist";
        EXPECT_EQ(file.writeToFile(path), nullptr);
        return Requirement::readFromFile(path, ::getuid());
    }
    // The smallest requirement the tests start from, an identifier and a key with no group
    // entries, so each case adds or changes only the entry under test.
    KeyValueFile base() const {
        KeyValueFile file;
        file.setText("identifier", kIdentifier);
        file.setBytes("publicKey", key);
        return file;
    }

    e2e::TempDir folder_{"qel-groups", 0755, "/tmp"};

    std::string dir;
    Bytes key;
};

TEST_F(GroupsTest, TheGroupsARequirementNamesAreReadBackAndLookedUp) {
    auto client = memberlessGroup();
    ASSERT_TRUE(client) << "no memberless system group on this machine";
    group* sudo = ::getgrnam("sudo");
    ASSERT_TRUE(sudo);

    Requirement written{kIdentifier, key};
    written.group = client->first;
    written.adminGroups = std::vector<std::string>{"sudo", "qel-no-such-group"};
    std::string path = dir + "/named.plist";
    ASSERT_EQ(written.writeToFile(path), nullptr);
    auto read = Requirement::readFromFile(path, ::getuid());
    ASSERT_TRUE(read.ok()) << read.error()->localizedDescription();
    EXPECT_EQ(read->group, client->first);
    EXPECT_EQ(read->groupID, client->second);
    // Only the admin group that exists becomes a name-and-ID pair; the unknown name is kept apart
    // in unknownGroups and shown in the description, and the file is still read.
    ASSERT_EQ(read->adminGroupIDs.size(), 1u);
    EXPECT_EQ(read->adminGroupIDs[0], std::make_pair(std::string("sudo"), sudo->gr_gid));
    EXPECT_EQ(read->unknownGroups, std::vector<std::string>{"qel-no-such-group"});
    EXPECT_NE(read->description().find("qel-no-such-group (no such group)"), std::string::npos) << read->description();

    // Nobody is in a group that does not exist; the one that does counts by effective group and
    // by supplementary group alike.
    EXPECT_EQ(read->adminGroupHeldBy(sudo->gr_gid, {}), "sudo");
    // The effective group here matches nothing, so the match can only come from the supplementary
    // list, where the sudo ID is the second entry.
    EXPECT_EQ(read->adminGroupHeldBy(kNobody, {100, sudo->gr_gid}), "sudo");
    // Neither 100 nor kNobody is the sudo group's ID, so no admin group is held.
    EXPECT_EQ(read->adminGroupHeldBy(kNobody, {100, kNobody}), std::nullopt);

    // None named: the defaults; an empty list: none at all.
    auto defaults = roundTrip(base());
    ASSERT_TRUE(defaults.ok());
    // With no adminGroups entry the names fall back to sudo, admin and wheel, in that order, and
    // no client group is set.
    EXPECT_EQ(defaults->adminGroupNames(), (std::vector<std::string>{"sudo", "admin", "wheel"}));
    EXPECT_EQ(defaults->adminGroupHeldBy(kNobody, {sudo->gr_gid}), "sudo");
    EXPECT_FALSE(defaults->group);
    auto emptyList = base();
    // A present but empty list is not the same as an absent one: it names no admin groups, so even
    // a caller whose effective and supplementary groups are both sudo holds none.
    emptyList.setTexts("adminGroups", {});
    auto none = roundTrip(emptyList);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->adminGroupHeldBy(sudo->gr_gid, {sudo->gr_gid}), std::nullopt);
}

TEST_F(GroupsTest, GroupEntriesThatAreNoGroupNamesRefuseTheFile) {
    struct Case {
        const char* name;
        std::function<void(KeyValueFile&)> change;
    } cases[] = {
        {"group as data",
         [](KeyValueFile& f) {
             f.setBytes("group", {1, 2});
         }},
        {"empty group", [](KeyValueFile& f) { f.setText("group", ""); }},
        {"group with a colon", [](KeyValueFile& f) { f.setText("group", "sudo:x"); }},
        {"group with a blank", [](KeyValueFile& f) { f.setText("group", "su do"); }},
        {"admin groups as a text", [](KeyValueFile& f) { f.setText("adminGroups", "sudo"); }},
        {"an admin group with a line feed",
         [](KeyValueFile& f) {
             f.setTexts("adminGroups", {"sudo", "wheel\nroot"});
         }},
        {"65 admin groups", [](KeyValueFile& f) { f.setTexts("adminGroups", std::vector<std::string>(65, "sudo")); }},
    };
    // Each case starts from base() and changes one entry, so the FileMalformed refusal comes from
    // that change alone; the last case shows 65 copies of a valid name are refused, a length cap
    // apart from any check on the names.
    for (const auto& c : cases) {
        // SCOPED_TRACE labels a failure with the case name; ASSERT_FALSE ends the whole test at
        // the first case that reads.
        SCOPED_TRACE(c.name);
        auto file = base();
        c.change(file);
        auto read = roundTrip(file);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error()->code(), static_cast<std::int64_t>(SecurityErrorCode::FileMalformed));
    }
    // An admin list with a number in it is no list of names.
    std::string path = dir + "/number.plist";
    // Written by hand to put an integer inside the adminGroups array; the key is well-formed
    // base64 for 32 bytes, so only that integer can be at fault.
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                        << "<key>identifier</key><string>" << kIdentifier << "</string>"
                        << "<key>publicKey</key><data>" << std::string(43, 'A') << "=</data>"
                        << "<key>adminGroups</key><array><string>sudo</string><integer>27</integer></array>"
                        << "</dict></plist>";
    auto read = Requirement::readFromFile(path, ::getuid());
    ASSERT_FALSE(read.ok());
    // The error has to name the entry that is wrong.
    EXPECT_NE(read.error()->localizedDescription().find("adminGroups"), std::string::npos)
        << read.error()->localizedDescription();
}

TEST_F(GroupsTest, OnlyAClientThatConnectedAsTheClientGroupWithoutBeingAMemberPasses) {
    auto client = memberlessGroup();
    ASSERT_TRUE(client);
    Requirement requirement{kIdentifier, key};
    requirement.group = client->first;
    // Looks up the named group's ID, which groupRefusal compares against.
    requirement.resolveGroups();
    const gid_t g = client->second;
    struct Case {
        const char* name;
        ClientCredentials credentials;
        std::string refusal;  // empty: passes
    } cases[] = {
        {"the installed client", {10, -1, 1000, g, {1000, 27}, true}, ""},
        {"the user's own group",
         {10, -1, 1000, 1000, {1000, 27}, true},
         "connected with group 1000, not the client group"},
        {"the group held as a supplementary group only", {10, -1, 1000, 1000, {g}, true}, "not the client group"},
        {"a member running it", {10, -1, 1000, g, {1000, g}, true}, "user 1000 is a member of the client group"},
        {"groups unknown", {10, -1, 1000, g, {}, false}, "at connect are unknown"},
    };
    // The cases differ in the group the client connected with, its supplementary list and the
    // final flag: connecting with group 1000 fails, holding the client group only as a
    // supplementary group fails, and listing it among supplementary groups while connected with it
    // counts as being a member.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refusal = groupRefusal(c.credentials, requirement);
        if (c.refusal.empty()) {
            // The streamed *refusal is evaluated only when the expectation fails, that is when a
            // refusal exists, so it never dereferences an empty optional.
            EXPECT_EQ(refusal, std::nullopt) << *refusal;
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
        }
        // The group comes before any code is looked at: the refusal is the group's.
        if (!c.refusal.empty()) {
            // For every refused case the whole client check must return the very text of the group
            // check.
            EXPECT_EQ(refusalOfClient(c.credentials, requirement), groupRefusal(c.credentials, requirement));
        }
    }

    // Without a group named, any group passes; a group that does not exist refuses everyone.
    Requirement anyGroup{kIdentifier, key};
    anyGroup.resolveGroups();
    // With no group named, even a client whose supplementary groups are unknown passes.
    EXPECT_EQ(groupRefusal({10, -1, 1000, 1000, {}, false}, anyGroup), std::nullopt);
    Requirement missing{kIdentifier, key};
    missing.group = "qel-no-such-group";
    missing.resolveGroups();
    // User, group and supplementary group 0 are still refused, because the named group cannot be
    // resolved.
    auto refusal = groupRefusal({10, -1, 0, 0, {0}, true}, missing);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("\"qel-no-such-group\" does not exist"), std::string::npos) << *refusal;
}

// Needs root; own is given to kNobody so that nobody may unlink files inside it, while dir itself
// stays root's.
class ThreadIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching rights needs root";
        dir = folder_.path;
        own = dir + "/own";
        fs::create_directories(own);
        ::chown(own.c_str(), kNobody, kNobody);
    }
    // Root's file, mode 0600, in root's folder: with nobody's rights it can be neither read nor
    // unlinked.
    std::string rootFile(const std::string& name) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "root's";
        ::chmod(path.c_str(), 0600);
        return path;
    }
    // Lies in own, which nobody owns, so nobody's rights suffice to unlink it.
    std::string userFile(const std::string& name) {
        std::string path = own + "/" + name;
        std::ofstream(path) << "nobody's";
        ::chown(path.c_str(), kNobody, kNobody);
        return path;
    }
    e2e::TempDir folder_{"qel-rights", 0755, "/tmp"};
    std::string dir, own;
    const foundation::UserIdentity nobody{kNobody, kNobody, {kNobody}};
};

TEST_F(ThreadIdentityTest, TheUsersRightsHoldOnThisThreadOnlyAndGoWithTheScope) {
    std::string rootsFirst = rootFile("first"), rootsSecond = rootFile("second"), rootsThird = rootFile("third");
    std::string users = userFile("mine");
    // Taken before any switch, so both threads compare against root's full identity.
    const foundation::UserIdentity before = ScopedThreadIdentity::current();
    ASSERT_EQ(before.uid, 0u);

    // switched tells the main thread the worker has nobody's rights; checked lets the worker leave
    // its scope only after the main thread has tested its own rights.
    std::promise<void> switched, checked;
    std::thread worker([&] {
        {
            ScopedThreadIdentity as(nobody);
            EXPECT_EQ(as.failure(), std::nullopt);
            EXPECT_EQ(ScopedThreadIdentity::current(), nobody);
            EXPECT_NE(::unlink(rootsFirst.c_str()), 0) << "root's file went with nobody's rights";
            // EACCES comes from the missing write right on root's folder.
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(::unlink(users.c_str()), 0) << std::strerror(errno);
            // Nobody's rights cover no file that is root's only to read.
            EXPECT_LT(::open(rootsFirst.c_str(), O_RDONLY), 0);
            switched.set_value();
            // The scope stays open while the main thread works, so the two threads overlap holding
            // different identities.
            checked.get_future().wait();
        }
        // Back to root on the same thread: what failed a moment ago works.
        EXPECT_EQ(ScopedThreadIdentity::current(), before);
        EXPECT_EQ(::unlink(rootsFirst.c_str()), 0) << std::strerror(errno);
    });
    switched.get_future().wait();
    // Meanwhile every other thread keeps root's rights.
    EXPECT_EQ(ScopedThreadIdentity::current(), before);
    // Root's second file goes from the main thread while the worker still holds nobody's rights,
    // which shows the switch is per thread.
    EXPECT_EQ(::unlink(rootsSecond.c_str()), 0) << std::strerror(errno);
    checked.set_value();
    worker.join();
    EXPECT_FALSE(fs::exists(rootsFirst));
    EXPECT_FALSE(fs::exists(users));

    // Rights that cannot be taken leave the thread with its own, and say so.
    std::thread refused([&] {
        // 70,000 supplementary groups; the test expects the switch to fail for a list this long.
        foundation::UserIdentity tooMany{kNobody, kNobody, std::vector<gid_t>(70000, kNobody)};
        ScopedThreadIdentity as(tooMany);
        EXPECT_TRUE(as.failure());
        EXPECT_EQ(ScopedThreadIdentity::current(), before);
        // After the failed switch the thread still has root's rights.
        EXPECT_EQ(::unlink(rootsThird.c_str()), 0);
    });
    refused.join();
}

}  // namespace

namespace {

// The signing tool built beside these tests, found through the compile-time QEL_BINARY_DIR.
std::string tool() { return std::string(QEL_BINARY_DIR) + "/Tools/CodeSign/qel-codesign"; }

TEST_F(GroupsTest, TheSigningToolWritesTheGroupsAndSaysWhatIsMissing) {
    std::string keys = dir + "/keys";
    // keygen writes signing.pub and signing.key into keys; the later commands use both.
    ASSERT_EQ(std::system((tool() + " keygen " + keys + " >/dev/null").c_str()), 0);
    std::string out = dir + "/requirement.plist";
    std::string base = tool() + " requirement --identifier " + kIdentifier + " --key " + keys + "/signing.pub ";
    // --admin-group may repeat, and the names keep their order.
    ASSERT_EQ(std::system((base + "--group games --admin-group sudo --admin-group staff " + out).c_str()), 0);
    auto read = Requirement::readFromFile(out, ::getuid());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->group, "games");
    EXPECT_EQ(read->adminGroups, (std::vector<std::string>{"sudo", "staff"}));
    // The same command without group options overwrites the file, leaving both entries absent.
    ASSERT_EQ(std::system((base + out).c_str()), 0);
    read = Requirement::readFromFile(out, ::getuid());
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read->group);
    EXPECT_FALSE(read->adminGroups) << "none named: the daemon's defaults";
    // A group name with a blank makes the tool exit nonzero.
    EXPECT_NE(std::system((base + "--admin-group 'su do' " + out + " 2>/dev/null").c_str()), 0);

    // Installing needs patchelf; without it the tool says so and installs nothing.
    std::string program = std::string(QEL_BINARY_DIR) + "/Tools/DaemonClient/qel-daemon-client";
    std::string install = tool() + " install --identifier " + kIdentifier + " --key " + keys + "/signing.key ";
    // PATH=/nonexistent hides every program from the tool's search, patchelf included; standard
    // error goes to err for the checks below.
    int status = std::system(("PATH=/nonexistent " + install + program + " " + dir + "/app 2>" + dir + "/err").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream err(dir + "/err");
    std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    // Only as root does the tool get as far as looking for patchelf, and then it leaves no app
    // behind; otherwise it stops at the root check.
    if (::geteuid() == 0) {
        EXPECT_NE(said.find("patchelf is not installed"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(dir + "/app"));
    } else {
        EXPECT_NE(said.find("install needs root"), std::string::npos) << said;
    }
}

}  // namespace

// Where the signing tool installs root's program: a destination that others could change is
// refused before anything is made, so a refusal leaves no folder behind; a safe one is made,
// however many of its folders are missing.

#include <gtest/gtest.h>

#include <filesystem>

#include "../Support/TrustWorld.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class CodeSignInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installing makes root's files";
        char pattern[] = "/tmp/qel-install-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ::chmod(root.c_str(), 0755);
        auto keygen = run(rootUser(), {kCodesign, "keygen", root + "/keys"}, {"PATH=/usr/bin:/bin"});
        ASSERT_EQ(keygen.exitCode, 0);
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }
    int install(const std::string& destination) {
        return run(rootUser(),
                   {kCodesign, "install", "--identifier", kIdentifier, "--key", root + "/keys/signing.key", kClient,
                    destination},
                   {"PATH=/usr/bin:/bin"})
            .exitCode;
    }
    std::string root;
};

TEST_F(CodeSignInstallTest, AnUnsafeDestinationIsRefusedAndNoFolderIsLeftInIt) {
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
    };
    const Case cases[] = {
        {"writable by others, not sticky", 0777, 0},
        {"writable by its group", 0775, 0},
        {"owned by another user", 0755, kNobody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string above = root + "/above-" + std::to_string(&c - cases);
        fs::create_directory(above);
        ASSERT_EQ(::chown(above.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
        EXPECT_NE(install(above + "/app/bin"), 0);
        EXPECT_FALSE(fs::exists(above + "/app"));
        EXPECT_TRUE(fs::is_empty(above));
        // The folder itself as the destination is refused too.
        EXPECT_NE(install(above), 0);
        EXPECT_TRUE(fs::is_empty(above));
    }
}

TEST_F(CodeSignInstallTest, MissingFoldersOfASafeDestinationAreMadeRootsAndTheProgramInstalled) {
    // A sticky folder above is allowed, as /tmp is.
    std::string sticky = root + "/sticky";
    fs::create_directory(sticky);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    std::string destination = sticky + "/app/./bin";
    ASSERT_EQ(install(destination), 0);
    for (const std::string& folder : {sticky + "/app", sticky + "/app/bin"}) {
        SCOPED_TRACE(folder);
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    EXPECT_TRUE(fs::exists(sticky + "/app/bin/qel-daemon-client"));
    EXPECT_TRUE(fs::exists(sticky + "/app/bin/qel-daemon-client.qelsig"));
}

}  // namespace

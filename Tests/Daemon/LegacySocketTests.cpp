// The daemon's legacy clean-up removes the old socket file when there is one; when there is
// none it tries no removal and logs nothing.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "DaemonMigrationManager.h"
#include "FileCallWatch.h"
#include "../Support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

class LegacySocketTest : public ::testing::Test {
protected:
    // The legacy socket path under the capture's root, where the clean-up looks for it.
    void SetUp() override { socketPath = log.root.disk("/Library/Application Support/com.jx.qel/com.jx.qel.socket"); }

    // Runs the clean-up; the removals it tried, of anything.
    std::vector<std::string> cleanUp() {
        // The watcher runs on whichever thread made the call, so the list is guarded.
        std::mutex m;
        std::vector<std::string> removals;
        {
            filecallwatch::Scope watch([&](const filecallwatch::Seen& seen) {
                // Opens are skipped; each unlink and rmdir is kept, failed or not, so an attempted
                // removal shows even when nothing was there.
                if (seen.call == filecallwatch::Call::Open) return;
                std::lock_guard lock(m);
                removals.push_back(seen.path);
            });
            // The Scope ends before the list is returned, so no later file call is recorded.
            DaemonMigrationManager().removeLegacyIfNeeded();
        }
        return removals;
    }
    std::vector<std::string> migrationLines() { return log.linesWith(" DaemonMigrationManager.cpp "); }

    LogCapture log;
    std::string socketPath;
};

TEST_F(LegacySocketTest, AMissingSocketFileIsNotRemovedAndNothingIsLogged) {
    // symlink_status also counts a dangling link, so the path really is empty.
    ASSERT_FALSE(fs::exists(fs::symlink_status(socketPath)));
    EXPECT_TRUE(cleanUp().empty()) << "no removal tried";
    EXPECT_TRUE(migrationLines().empty());
    // No line anywhere mentions "socket", not just none from the migration file.
    EXPECT_TRUE(log.linesWith("socket").empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath)));
}

TEST_F(LegacySocketTest, ASocketFileThatIsThereIsRemovedWithoutALogLine) {
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a plain file", [&] { std::ofstream(socketPath) << "old"; }},
        {"a socket",
         [&] {
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // A path longer than sun_path could not be bound, so the test stops here instead.
             ASSERT_LT(socketPath.size(), sizeof address.sun_path);
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
             // bind leaves a socket file on disk, and closing the descriptor does not remove it.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        ASSERT_TRUE(fs::exists(fs::symlink_status(socketPath)));
        auto removals = cleanUp();
        EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath)));
        // Exactly one removal, of the socket path, with no retry and nothing else touched.
        EXPECT_EQ(removals, std::vector<std::string>{socketPath});
        EXPECT_TRUE(migrationLines().empty());
    }
}

}  // namespace

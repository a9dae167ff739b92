#pragma once
// A suite whose tests share one world and its daemon, made once for the suite. The suite names
// itself (`class MySuite : public e2e::WorldSuite<MySuite>`) and may hide, as public static
// members:
//   WorldOptions worldOptions()  how the world is made (`clientGroup` is set by then);
//   bool startWorld()            how the daemon is started (by default, plainly);
//   kInstalledClient             true: the client is installed set-group-ID to a memberless
//                                group, and the suite is skipped where that cannot work.

#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "TrustWorld.h"

namespace e2e {

template <typename Suite>
class WorldSuite : public ::testing::Test {
protected:
    static constexpr bool kInstalledClient = false;
    static WorldOptions worldOptions() { return {}; }
    static bool startWorld() { return world->startDaemon(); }

    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;
        if (Suite::kInstalledClient && (clientGroup = memberlessGroup()).empty()) return;
        world = new TrustWorld(Suite::worldOptions());
        // One that did not start fails each test in SetUp(): a fatal failure here would only
        // mark them skipped.
        Suite::startWorld();
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
        if (Suite::kInstalledClient && clientGroup.empty())
            GTEST_SKIP() << "no memberless system group to install the client as";
        ASSERT_TRUE(world && world->alive()) << "the daemon did not start or has stopped\n"
                                             << (world ? world->log() + world->daemonErrors() : "");
        if (Suite::kInstalledClient) {
            struct statvfs fsInfo {};
            ASSERT_EQ(::statvfs(world->client.c_str(), &fsInfo), 0);
            if (fsInfo.f_flag & ST_NOSUID) GTEST_SKIP() << "the temporary folder is mounted nosuid";
        }
    }
    void TearDown() override {
        if (world) {
            EXPECT_TRUE(world->alive()) << "the daemon must keep serving";
        }
    }

    static inline TrustWorld* world = nullptr;
    static inline std::string clientGroup;
};

}  // namespace e2e

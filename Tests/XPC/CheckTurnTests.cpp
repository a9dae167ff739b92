// Whose check runs when many users flood the listener with slow checks: a user with none
// running goes first and is never left waiting for the others' checks to end.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <map>

#include "XPCTestSupport.h"

using namespace xpctest;

namespace {

// Holds the checks of the flooding users until released.
class FloodedServer : public HoldingServer {
public:
    std::mutex fm;
    std::map<const xpc::Connection*, uid_t> users;
    uid_t genuine = 0;

    uid_t note(const xpc::Connection& c, uid_t user) {
        std::lock_guard lock(fm);
        users[&c] = user;
        return user;
    }
    std::optional<long> heldGroup(const xpc::Connection& c) override {
        std::lock_guard lock(fm);
        uid_t user = users[&c];
        return user != genuine ? std::optional<long>(user) : std::nullopt;
    }
};

class CheckTurnTest : public ServiceFolders {};

TEST_F(CheckTurnTest, AUserWithNoCheckRunningIsCheckedAtOnceWhileOthersFloodWithSlowChecks) {
    auto flooded = std::make_shared<FloodedServer>();
    flooded->genuine = 9000;
    auto l = xpc::Listener::initWithMachServiceName(name);
    std::mutex pm;
    std::map<pid_t, uid_t> userOfProcess;
    l->setCheckUserForTesting([&](const xpc::Connection& c) {
        std::lock_guard lock(pm);
        auto it = userOfProcess.find(c.processIdentifier());
        return flooded->note(c, it == userOfProcess.end() ? flooded->genuine : it->second);
    });
    l->setDelegate(flooded);
    l->resume();
    listeners.push_back(l);

    // Eight users, each with more connections than its share of checks, all stuck in them.
    const int users = 8, each = 4;
    std::vector<std::unique_ptr<ConnectingChild>> flood;
    {
        std::lock_guard lock(pm);
        for (int u = 0; u < users; ++u) {
            flood.push_back(std::make_unique<ConnectingChild>(plainDir + "/" + name, each));
            userOfProcess[flood.back()->pid] = 8000 + u;
        }
    }
    // They come user after user: the first four take the shared checks, two each; the other
    // four start one each, as users with none running. The rest wait.
    const int stuck = int(xpc::kMaxConcurrentChecks) + users - int(xpc::kMaxConcurrentChecks / xpc::kMaxChecksPerUser);
    ASSERT_TRUE(eventually([&] { return flooded->asked() == stuck; })) << flooded->asked();

    // Another user's client is checked and served while all those hang.
    auto client = connect();
    client.proxy()->noteWithText("served");
    ASSERT_TRUE(eventually([&] { return flooded->accepted() == 1 && flooded->service(0)->count() == 1; }));
    EXPECT_EQ(flooded->service(0)->snapshot()[0], "note served");
    EXPECT_EQ(flooded->asked(), stuck);

    flooded->release();
    ASSERT_TRUE(eventually([&] { return flooded->asked() == users * each; }));
    EXPECT_LE(flooded->maxInside, int(xpc::kMaxConcurrentChecks + xpc::kMaxFirstChecks));
    EXPECT_LE(flooded->maxOfOneGroup, int(xpc::kMaxChecksPerUser));
    flooded->invalidateAll();
}

}  // namespace

// The reactor and back-pressure: idle connections hold no thread, a fast sender is slowed to
// the receiver's pace without losing or reordering a call, and hostile peers (silent, half
// written, never reading) stall nobody else.

#include <dirent.h>
#include <sys/resource.h>

#include <deque>

#include "Dispatch/Pool.h"

#include "XPCTestSupport.h"

using namespace xpctest;

namespace {

std::size_t threadCount() {
    std::size_t n = 0;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return 0;
    while (auto* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

class FlowTest : public ServiceFolders {
protected:
    std::string socketPath() { return plainDir + "/" + name; }

    // Every note the first accepted service got, in order.
    std::vector<std::string> notes(std::size_t service = 0) {
        std::vector<std::string> out;
        for (const auto& c : server.service(service)->snapshot())
            if (c.rfind("note ", 0) == 0) out.push_back(c.substr(5));
        return out;
    }

    void expectServed(Client& client, const std::string& text) {
        client.proxy()->noteWithText(text);
        ASSERT_TRUE(eventually([&] {
            for (std::size_t i = 0; i < server.accepted(); ++i)
                if (auto service = server.service(i))
                    for (const auto& c : service->snapshot())
                        if (c == "note " + text) return true;
            return false;
        })) << text;
    }
};

TEST_F(FlowTest, IdleConnectionsHoldNoThreadEach) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    // Two sockets and two pidfds per connection, both ends in this process.
    const std::size_t count = std::min<std::size_t>(500, (lim.rlim_cur - 64) / 4);
    listen();
    auto warm = connect();
    expectServed(warm, "warm");
    // Threads outside the pool (the reactor, the delay thread, this one): counted while the pool
    // is at rest, when no thread of it is starting. One that is ending may still be listed.
    auto outsidePool = [](std::size_t& outside) {
        const auto usage = dispatch::poolUsage();
        if (usage.busy != 0 || usage.queued != 0) return false;
        outside = threadCount() - usage.threads;
        return true;
    };
    std::size_t before = 0;
    ASSERT_TRUE(eventually([&] { return outsidePool(before); }, 60));
    std::vector<Client> idle;
    // In batches: one user's connections beyond the listener's waiting bound are refused.
    for (std::size_t i = 0; i < count; ++i) {
        idle.push_back(connect());
        idle.back().proxy()->hello();
        if (i % 64 == 63) {
            ASSERT_TRUE(eventually([&] { return server.accepted() == i + 2; }, 60));
        }
    }
    ASSERT_TRUE(eventually([&] { return server.accepted() == count + 1; }, 60));
    ASSERT_TRUE(eventually(
        [&] {
            for (std::size_t i = 1; i <= count; ++i)
                if (server.service(i)->count() != 1) return false;
            return true;
        },
        60));
    // However far the pool grew on the way (it grows while its threads are slow, and a busy
    // machine makes them slow), an idle connection holds none of its threads, and no thread
    // outside it was started for the connections.
    std::size_t after = 0;
    EXPECT_TRUE(eventually([&] { return outsidePool(after) && after <= before; }, 60))
        << count << " idle connections: " << after << " threads outside the pool, " << before << " before; "
        << dispatch::poolUsage().busy << " of " << dispatch::poolUsage().threads << " pool threads busy";
    // And every one of them still works.
    expectServed(idle.front(), "first");
    expectServed(idle.back(), "last");
}

TEST_F(FlowTest, ReadingStopsWhileTheBoundOfCallsWaitsAndGoesOnWhenTheyDrain) {
    auto holder = std::make_shared<CallHolder>();
    listen();
    auto client = connect();
    client.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1; }));
    server.service(0)->onNote = [holder] { holder->take(); };
    const std::size_t sent = 2000;
    for (std::size_t i = 0; i < sent; ++i) client.proxy()->noteWithText(std::to_string(i));

    ASSERT_TRUE(eventually([&] { return holder->deliveredCount() == 256; }));
    // Nothing more comes while they wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(holder->deliveredCount(), 256u);

    // Half of them handled: reading goes on, and stops again at the bound.
    holder->releaseOldest(128);
    ASSERT_TRUE(eventually([&] { return holder->deliveredCount() == 256 + 128; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(holder->deliveredCount(), 256u + 128u);

    // A receiver that catches up one call at a time still gets every call, in order.
    std::atomic<bool> stop{false};
    std::thread drainer([&] {
        while (!stop) {
            if (!holder->releaseOldest(1)) std::this_thread::yield();
        }
    });
    ASSERT_TRUE(eventually([&] { return holder->deliveredCount() == sent; }, 60));
    stop = true;
    drainer.join();
    EXPECT_LE(holder->maxHeld, 256u);
    auto got = notes();
    ASSERT_EQ(got.size(), sent);
    for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(got[i], std::to_string(i));
}

TEST_F(FlowTest, AFastRawSenderIsSlowedToTheReceiversPace) {
    // The sender writes its frames in one burst, as fast as the socket takes them.
    auto holder = std::make_shared<CallHolder>();
    listen();
    RawPeer peer(socketPath());
    ASSERT_TRUE(peer.connected());
    peer.write(callFrame("hello", {}));
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
    server.service(0)->onNote = [holder] { holder->take(); };
    const std::size_t sent = 20000;
    std::vector<std::uint8_t> burst;
    for (std::size_t i = 0; i < sent; ++i) {
        auto f = callFrame("noteWithText:", {archived(foundation::String::make(std::to_string(i)))});
        burst.insert(burst.end(), f.begin(), f.end());
    }
    std::thread sender([&] { peer.write(burst); });
    std::atomic<bool> stop{false};
    std::thread drainer([&] {
        while (!stop) {
            // A slow receiver: a few calls at a time, with pauses.
            holder->releaseOldest(4);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(eventually([&] { return holder->deliveredCount() == sent; }, 120));
    stop = true;
    drainer.join();
    sender.join();
    EXPECT_LE(holder->maxHeld, 256u);
    auto got = notes();
    ASSERT_EQ(got.size(), sent);
    for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(got[i], std::to_string(i));
}

TEST_F(FlowTest, AnExportedObjectHoldingCallsGoesWithItsConnection) {
    // The held calls stop counting as the object that holds them is released, which happens
    // while the connection is being torn down.
    listen();
    auto client = connect();
    client.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1; }));
    std::weak_ptr<CallHolder> watch;
    {
        auto holder = std::make_shared<CallHolder>();
        watch = holder;
        server.service(0)->onNote = [holder] { holder->take(); };
    }
    for (int i = 0; i < 3; ++i) client.proxy()->noteWithText(std::to_string(i));
    ASSERT_TRUE(eventually([&] {
        auto h = watch.lock();
        return h && h->deliveredCount() == 3;
    }));
    // The connection's exported object becomes the service's last owner, and so the holder's.
    {
        std::lock_guard lock(server.m);
        server.services.clear();
    }
    server.connection(0)->invalidate();
    ASSERT_TRUE(eventually([&] { return watch.expired(); }));
    auto other = connect();
    expectServed(other, "after");
}

TEST_F(FlowTest, HostilePeersStallNoOtherClient) {
    listen();
    std::vector<std::unique_ptr<RawPeer>> hostile;
    // Half-written frames, left hanging.
    for (int i = 0; i < 20; ++i) {
        hostile.push_back(std::make_unique<RawPeer>(socketPath()));
        auto frame = callFrame("noteWithText:", {archived(foundation::String::make("never finished"))});
        frame.resize(frame.size() / 2);
        hostile.back()->write(frame);
    }
    // Silent ones.
    for (int i = 0; i < 20; ++i) hostile.push_back(std::make_unique<RawPeer>(socketPath()));
    // One that asks and asks and never reads a reply: the replies back up on its socket.
    auto deaf = std::make_unique<RawPeer>(socketPath());
    std::vector<std::uint8_t> burst;
    for (std::uint64_t seq = 1; seq <= 4000; ++seq) {
        auto f = callFrame("locateWithName:reply:", {archived(foundation::String::make(std::string(200, 'd')))}, seq);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    std::thread deafSender([&] { deaf->write(burst); });

    auto client = connect();
    std::atomic<int> replies{0};
    for (int i = 0; i < 10; ++i) client.proxy()->addWithNumber(i, [&](std::int64_t) { ++replies; });
    EXPECT_TRUE(eventually([&] { return replies.load() == 10; }, 20));
    expectServed(client, "served");
    deafSender.join();
    deaf.reset();  // its unread replies are dropped with it
    auto other = connect();
    expectServed(other, "after");
}

}  // namespace

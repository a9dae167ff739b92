// The read bound of a connection: reading pauses once 256 calls or 8 MiB of them wait, and goes
// on only when both are down to half, not after the first call is done. Whether reading goes on
// is seen without waiting on a clock: a task posted to the link's one I/O thread runs after the
// socket events at hand, so a few of them give an unpaused reader its turns, and a sync on the
// connection's queue then hands over whatever it read.

#include <deque>
#include <future>

#include "XPC/Reactor.h"
#include "XPCTestSupport.h"

using namespace xpctest;

namespace {

// Keeps every call it gets waiting, as a receiver slower than its sender.
struct Holder {
    std::mutex m;
    std::deque<std::shared_ptr<void>> held;
    std::size_t delivered = 0;
    void take() {
        auto token = xpc::Connection::holdCurrentCall();
        std::lock_guard lock(m);
        ++delivered;
        if (token) held.push_back(std::move(token));
    }
    void releaseOldest(std::size_t n) {
        std::deque<std::shared_ptr<void>> out;
        {
            std::lock_guard lock(m);
            for (; n > 0 && !held.empty(); --n) {
                out.push_back(std::move(held.front()));
                held.pop_front();
            }
        }
        out.clear();  // released here, outside the lock
    }
    std::size_t deliveredCount() {
        std::lock_guard lock(m);
        return delivered;
    }
};

class BackPressureTest : public ServiceFolders {
protected:
    void SetUp() override {
        ServiceFolders::SetUp();
        listen();
        client = connect();
        client.proxy()->hello();
        ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
        server.service(0)->onNote = [h = holder] { h->take(); };
    }

    // What the receiver has been handed once the reader had its turns: `turns` rounds of the I/O
    // thread, then everything it queued run on the connection's queue.
    std::size_t deliveredAfterTurns(int turns = 6) {
        for (int i = 0; i < turns; ++i) {
            std::promise<void> ran;
            auto done = ran.get_future();
            xpc::Reactor::shared().post([&ran] { ran.set_value(); });
            done.wait();
        }
        server.connection(0)->queue()->sync([] {});
        return holder->deliveredCount();
    }

    // Lets every call go as it comes until `sent` have come.
    bool drainAll(std::size_t sent) {
        return eventually(
            [&] {
                holder->releaseOldest(sent);
                return holder->deliveredCount() == sent;
            },
            120);
    }

    std::vector<std::string> notes() {
        std::vector<std::string> out;
        for (const auto& c : server.service(0)->snapshot())
            if (c.rfind("note ", 0) == 0) out.push_back(c.substr(5));
        return out;
    }

    std::shared_ptr<Holder> holder = std::make_shared<Holder>();
    Client client;
};

TEST_F(BackPressureTest, ReadingPausesAt256WaitingCallsAndGoesOnAtHalfNotAfterOne) {
    const std::size_t sent = 1000;
    for (std::size_t i = 0; i < sent; ++i) client.proxy()->noteWithText(std::to_string(i));
    ASSERT_TRUE(eventually([&] { return holder->deliveredCount() == 256; }, 60));
    EXPECT_EQ(deliveredAfterTurns(), 256u) << "paused at the bound";

    holder->releaseOldest(1);
    EXPECT_EQ(deliveredAfterTurns(), 256u) << "one call done is not half";
    holder->releaseOldest(126);
    EXPECT_EQ(deliveredAfterTurns(), 256u) << "129 still waiting is more than half";

    holder->releaseOldest(1);  // 128 waiting: half
    ASSERT_TRUE(eventually([&] { return holder->deliveredCount() == 256 + 128; }, 60));
    EXPECT_EQ(deliveredAfterTurns(), 256u + 128u) << "paused again at the bound";

    ASSERT_TRUE(drainAll(sent));
    auto got = notes();
    ASSERT_EQ(got.size(), sent);
    for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(got[i], std::to_string(i));
}

TEST_F(BackPressureTest, ReadingPausesAt8MiBOfWaitingCallsAndGoesOnAtHalfOfThem) {
    // Each call carries a little more than 1 MiB: eight of them reach 8 MiB long before 256 calls,
    // and four still hold more than 4 MiB.
    const std::size_t sent = 20;
    const std::string padding(1u << 20, 'x');
    auto text = [&](std::size_t i) { return std::to_string(i) + padding; };
    for (std::size_t i = 0; i < sent; ++i) client.proxy()->noteWithText(text(i));
    ASSERT_TRUE(eventually([&] { return holder->deliveredCount() == 8; }, 60));
    EXPECT_EQ(deliveredAfterTurns(), 8u) << "paused at 8 MiB";

    holder->releaseOldest(4);
    EXPECT_EQ(deliveredAfterTurns(), 8u) << "four waiting calls still hold more than 4 MiB";

    holder->releaseOldest(1);  // three waiting: under 4 MiB
    ASSERT_TRUE(eventually([&] { return holder->deliveredCount() == 13; }, 60));
    EXPECT_EQ(deliveredAfterTurns(), 13u) << "paused again at 8 MiB";

    ASSERT_TRUE(drainAll(sent));
    auto got = notes();
    ASSERT_EQ(got.size(), sent);
    for (std::size_t i = 0; i < sent; ++i) ASSERT_TRUE(got[i] == text(i)) << i;
}

}  // namespace

// The read bound of a connection: reading pauses once 256 calls or 8 MiB of them wait, and goes
// on only when both are down to half, not after the first call is done. Whether reading goes on
// is seen without waiting on a clock: a task posted to the link's I/O threads runs after the
// socket events at hand, so a few of them give an unpaused reader its turns, and a sync on the
// connection's queue then hands over whatever it read. Where a call is too large to arrive within
// those turns, the bytes left unread on the server's socket show whether the reader took any.

#include <sys/ioctl.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <future>

#include "XPC/Reactor.h"
#include "XPCTestSupport.h"

using namespace xpctest;

namespace {

class BackPressureTest : public ServiceFolders {
protected:
    void SetUp() override {
        ServiceFolders::SetUp();
        listen();
    }

    // The one connection of the test is accepted and has said hello: its calls are held from now.
    bool holdTheCallsOfTheFirstConnection() {
        if (!eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; })) return false;
        server.service(0)->onNote = [h = holder] { h->take(); };
        return true;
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

    std::shared_ptr<CallHolder> holder = std::make_shared<CallHolder>();
};

// A sender whose bytes leave only when the test says so: while it does not write, nothing it has
// sent can be replaced by later bytes, so the bytes unread on the server's end only ever shrink.
class HandFedPeer {
public:
    explicit HandFedPeer(const std::string& path) { fd_ = connectTo(path, SOCK_CLOEXEC | SOCK_NONBLOCK, connected_); }
    ~HandFedPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    HandFedPeer(const HandFedPeer&) = delete;
    HandFedPeer& operator=(const HandFedPeer&) = delete;

    bool connected() const { return connected_; }
    void queue(const std::vector<std::uint8_t>& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    // Writes what the socket takes now; true while it took something.
    bool feed() {
        bool took = false;
        while (sent_ < out_.size()) {
            ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent_ += static_cast<std::size_t>(n);
            took = true;
        }
        return took;
    }
    // Writes until the socket takes no more (or everything is sent).
    void fill() {
        while (feed()) {
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::vector<std::uint8_t> out_;
    std::size_t sent_ = 0;
};

// The server's end of the one connection a listener at `path` accepted: the socket of that name
// that does not listen.
int acceptedSocketAt(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_un addr{};
        socklen_t length = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || addr.sun_family != AF_UNIX) continue;
        if (length <= offsetof(sockaddr_un, sun_path) || path != addr.sun_path) continue;
        int listening = 1;
        socklen_t size = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) continue;
        return fd;
    }
    return -1;
}

// Bytes that have come to `fd` and were not read yet.
long unreadBytes(int fd) {
    int n = -1;
    if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

TEST_F(BackPressureTest, ReadingPausesAt256WaitingCallsAndGoesOnAtHalfNotAfterOne) {
    Client client = connect();
    client.proxy()->hello();
    ASSERT_TRUE(holdTheCallsOfTheFirstConnection());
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
    // and four still hold more than 4 MiB. A call of that size needs many turns of the reader to
    // arrive, so whether the reader goes on is seen on the socket: once it is paused and the
    // sender has filled the socket, the unread bytes stay as they are until it reads again.
    const std::string path = plainDir + "/" + name;
    HandFedPeer peer(path);
    ASSERT_TRUE(peer.connected());
    peer.queue(callFrame("hello", {}));
    peer.fill();
    ASSERT_TRUE(holdTheCallsOfTheFirstConnection());
    const int serverEnd = acceptedSocketAt(path);
    ASSERT_GE(serverEnd, 0);

    const std::size_t sent = 20;
    const std::string padding(1u << 20, 'x');
    auto text = [&](std::size_t i) { return std::to_string(i) + padding; };
    for (std::size_t i = 0; i < sent; ++i)
        peer.queue(callFrame("noteWithText:", {archived(foundation::String::make(text(i)))}));
    auto feedUntilDelivered = [&](std::size_t count) {
        return eventually(
            [&] {
                peer.feed();
                return holder->deliveredCount() == count;
            },
            60);
    };

    ASSERT_TRUE(feedUntilDelivered(8));
    peer.fill();
    const long unreadAtThePause = unreadBytes(serverEnd);
    ASSERT_GT(unreadAtThePause, 0);
    EXPECT_EQ(deliveredAfterTurns(), 8u) << "paused at 8 MiB";
    EXPECT_EQ(unreadBytes(serverEnd), unreadAtThePause) << "nothing read while paused";

    holder->releaseOldest(4);
    EXPECT_EQ(deliveredAfterTurns(), 8u) << "four waiting calls still hold more than 4 MiB";
    EXPECT_EQ(unreadBytes(serverEnd), unreadAtThePause) << "nothing read while more than 4 MiB wait";

    holder->releaseOldest(1);  // three waiting: under 4 MiB
    ASSERT_TRUE(feedUntilDelivered(13));
    peer.fill();
    const long unreadAtTheSecondPause = unreadBytes(serverEnd);
    EXPECT_EQ(deliveredAfterTurns(), 13u) << "paused again at 8 MiB";
    EXPECT_EQ(unreadBytes(serverEnd), unreadAtTheSecondPause) << "nothing read while paused again";

    ASSERT_TRUE(eventually(
        [&] {
            peer.feed();
            holder->releaseOldest(sent);
            return holder->deliveredCount() == sent;
        },
        120));
    auto got = notes();
    ASSERT_EQ(got.size(), sent);
    for (std::size_t i = 0; i < sent; ++i) ASSERT_TRUE(got[i] == text(i)) << i;
}

}  // namespace

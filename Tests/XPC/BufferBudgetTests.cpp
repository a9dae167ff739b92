// The listener's buffer budget: peers that do not read their replies are held to their user's
// share and to the total, others are served meanwhile, and once a peer reads, every reply it
// is owed comes, in order.

#include <poll.h>

#include <algorithm>
#include <atomic>

#include "Foundation/KeyedUnarchiver.h"
#include "XPCTestSupport.h"

using namespace xpctest;

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
// What a connection may take beyond a bound before it is held: the read that reached it, and
// one message turned into its reply.
constexpr std::size_t kOvershoot = 256 * kKiB;

// A peer on a raw socket that asks and does not read its replies until told to.
class DeafPeer {
public:
    explicit DeafPeer(const std::string& path) {
        fd_ = connectTo(path, SOCK_CLOEXEC, connected_);
        timeval tv{60, 0};  // only keeps a broken build from hanging
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~DeafPeer() {
        if (sender_.joinable()) {
            ::shutdown(fd_, SHUT_RDWR);
            sender_.join();
        }
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }

    // `count` calls of locateWithName:reply: with names of about `size` bytes, written from a
    // thread that waits as long as the other side does not read.
    void ask(std::size_t count, std::size_t size) {
        count_ = count;
        std::vector<std::uint8_t> burst;
        for (std::size_t i = 1; i <= count; ++i) {
            auto f = callFrame("locateWithName:reply:", {archived(foundation::String::make(nameOf(i, size)))}, i);
            burst.insert(burst.end(), f.begin(), f.end());
        }
        send(std::move(burst));
    }
    // Writes `burst` from a thread that waits as long as the other side does not read.
    void send(std::vector<std::uint8_t> burst) {
        sender_ = std::thread([this, burst = std::move(burst)] {
            for (std::size_t at = 0; at < burst.size();) {
                ssize_t n = ::send(fd_, burst.data() + at, burst.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return;
                at += static_cast<std::size_t>(n);
            }
            sent_ = true;
        });
    }
    void write(const std::vector<std::uint8_t>& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    bool allSent() const { return sent_; }
    void waitUntilSent() {
        if (sender_.joinable()) sender_.join();
    }

    // Reads the next reply, whatever it holds; false when none came.
    bool readOneReply() {
        std::uint8_t header[4];
        if (::recv(fd_, header, 4, MSG_WAITALL) != 4) return false;
        std::size_t body = (std::size_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        std::vector<std::uint8_t> rest(body);
        return ::recv(fd_, rest.data(), body, MSG_WAITALL) == ssize_t(body);
    }

    // Reads every reply asked for: true when each came once, in order, with its own answer.
    // `pause` slows the reader down between replies.
    ::testing::AssertionResult readAllReplies(std::size_t size, std::chrono::microseconds pause = {}) {
        xpc::FrameReader reader;
        std::vector<std::uint8_t> buffer(16 * kKiB), body;
        std::size_t expected = 1, announced = 0;
        while (expected <= count_) {
            auto status = reader.next(body, announced);
            if (status == xpc::FrameReader::Status::NeedMore) {
                ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
                if (n <= 0) return ::testing::AssertionFailure() << "the link ended before reply " << expected;
                reader.feed(buffer.data(), static_cast<std::size_t>(n));
                continue;
            }
            if (status != xpc::FrameReader::Status::Body) return ::testing::AssertionFailure() << "bad frame";
            std::string why;
            auto message = xpc::Message::parse(body.data(), body.size(), why);
            if (!message || message->kind != xpc::Message::Kind::Reply || message->arguments.empty() ||
                !message->arguments[0])
                return ::testing::AssertionFailure() << "not a reply: " << why;
            if (message->sequence != expected)
                return ::testing::AssertionFailure()
                       << "reply " << message->sequence << " came where " << expected << " was due";
            auto url = foundation::KeyedUnarchiver::unarchivedObjectOfClass("NSURL", *message->arguments[0]);
            auto path = url ? std::dynamic_pointer_cast<foundation::URL>(url.value()) : nullptr;
            if (!path || path->path() != "/srv/" + nameOf(expected, size))
                return ::testing::AssertionFailure() << "reply " << expected << " holds another answer";
            ++expected;
            if (pause.count()) std::this_thread::sleep_for(pause);
        }
        return ::testing::AssertionSuccess();
    }

private:
    static std::string nameOf(std::size_t i, std::size_t size) {
        std::string name = std::to_string(i) + "-";
        name.resize(size, 'n');
        return name;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::size_t count_ = 0;
    std::thread sender_;
    std::atomic<bool> sent_{false};
};

class BufferBudgetTest : public ServiceFolders {
protected:
    std::string socketPath() { return plainDir + "/" + name; }

    // A listener whose connections draw on `limits`, each as the user the test names for it.
    std::shared_ptr<xpc::Listener> listenWith(xpc::BufferLimits limits) {
        auto l = xpc::Listener::initWithMachServiceName(name);
        l->setBufferLimits(limits);
        l->setCheckUserForTesting([this](const xpc::Connection&) { return nextUser.load(); });
        l->setDelegate(delegateHolder = serverPtr());
        l->resume();
        listeners.push_back(l);
        return l;
    }

    std::unique_ptr<DeafPeer> deafPeer(uid_t user) {
        const std::size_t before = server.accepted();
        nextUser = user;
        auto peer = std::make_unique<DeafPeer>(socketPath());
        EXPECT_TRUE(peer->connected());
        peer->write(callFrame("hello", {}));
        EXPECT_TRUE(eventually([&] { return server.accepted() == before + 1; }));
        return peer;
    }

    // A client of `user` that reads its replies: served, in order.
    void expectServed(uid_t user, int calls = 20) {
        const std::size_t before = server.accepted();
        nextUser = user;
        auto client = connect();
        auto results = std::make_shared<std::vector<std::int64_t>>();
        auto m = std::make_shared<std::mutex>();
        for (int i = 0; i < calls; ++i)
            client.proxy()->addWithNumber(i, [results, m](std::int64_t n) {
                std::lock_guard lock(*m);
                results->push_back(n);
            });
        ASSERT_TRUE(eventually(
            [&] {
                std::lock_guard lock(*m);
                return results->size() == std::size_t(calls);
            },
            30))
            << "user " << user << " was not served";
        std::lock_guard lock(*m);
        for (int i = 0; i < calls; ++i) EXPECT_EQ((*results)[i], i + 1);
        EXPECT_EQ(server.accepted(), before + 1);
        client.connection->invalidate();
    }

    std::atomic<uid_t> nextUser{0};
};

TEST_F(BufferBudgetTest, PeersThatDoNotReadAreHeldToTheirShareAndTheTotalWhileOthersAreServed) {
    const xpc::BufferLimits limits{2 * kMiB + kMiB / 2, kMiB};
    auto l = listenWith(limits);
    // Two connections of user 5001, one each of 5002 and 5003: the first three fill their
    // user's share, the last finds the total spent. Each asks for far more than the bounds hold.
    const std::size_t asks = 200, size = 16 * kKiB;
    std::vector<std::unique_ptr<DeafPeer>> deaf;
    for (uid_t user : {5001u, 5001u, 5002u, 5003u}) {
        deaf.push_back(deafPeer(user));
        deaf.back()->ask(asks, size);
    }
    ASSERT_TRUE(eventually([&] { return l->connectionsHeldBack() == deaf.size(); }, 30))
        << l->connectionsHeldBack() << " held, " << l->bufferedBytes() << " bytes";
    EXPECT_LE(l->bufferedBytesOfUser(5001), limits.perUser + 2 * kOvershoot);
    EXPECT_LE(l->bufferedBytesOfUser(5002), limits.perUser + kOvershoot);
    EXPECT_LE(l->bufferedBytesOfUser(5003), limits.total - limits.perUser + kOvershoot);
    EXPECT_LE(l->bufferedBytes(), limits.total + deaf.size() * kOvershoot);
    for (auto& d : deaf) EXPECT_FALSE(d->allSent());

    // A reading client is served meanwhile: of a user with nothing held, and of the user whose
    // share is spent, although the total is spent too.
    expectServed(5004);
    expectServed(5001);

    // Once they read, each gets every reply it asked for, in order, the slowest too.
    EXPECT_TRUE(deaf[0]->readAllReplies(size, std::chrono::microseconds(500)));
    for (std::size_t i = 1; i < deaf.size(); ++i) EXPECT_TRUE(deaf[i]->readAllReplies(size)) << i;
    for (auto& d : deaf) {
        d->waitUntilSent();
        EXPECT_TRUE(d->allSent());
    }
    EXPECT_TRUE(eventually([&] { return l->bufferedBytes() == 0 && l->connectionsHeldBack() == 0; }));
}

TEST_F(BufferBudgetTest, ReadingGoesOnOnceTheUsersRepliesHaveDrainedToHalfItsShare) {
    const xpc::BufferLimits limits{8 * kMiB, kMiB};
    auto l = listenWith(limits);
    auto peer = deafPeer(7001);
    peer->ask(400, 16 * kKiB);
    ASSERT_TRUE(eventually([&] { return l->connectionsHeldBack() == 1; }, 30));
    const std::size_t handled = server.service(0)->count();
    // Its replies read until what it holds is down to half the share, not to nothing: its
    // requests are read and handled again.
    while (l->bufferedBytesOfUser(7001) > limits.perUser / 2) ASSERT_TRUE(peer->readOneReply());
    EXPECT_GT(l->bufferedBytesOfUser(7001), 0u);
    EXPECT_TRUE(eventually([&] { return server.service(0)->count() > handled; }));
}

TEST_F(BufferBudgetTest, HalfFramesAreHeldToTheShareAndTheirBuffersGoWithThem) {
    const xpc::BufferLimits limits{8 * kMiB, kMiB};
    auto l = listenWith(limits);
    // Frames that announce 3 MiB and stop halfway, from six connections of one user.
    auto frame = callFrame("noteWithText:", {archived(foundation::String::make(std::string(3 * kMiB, 'h')))});
    frame.resize(frame.size() / 2);
    std::vector<std::unique_ptr<DeafPeer>> halves;
    for (int i = 0; i < 6; ++i) {
        halves.push_back(deafPeer(6001));
        halves.back()->send(frame);
    }
    ASSERT_TRUE(eventually([&] { return l->connectionsHeldBack() == halves.size(); }, 30));
    EXPECT_LE(l->bufferedBytesOfUser(6001), limits.perUser + halves.size() * kOvershoot);
    // The same user's client that reads is still served, one message at a time.
    expectServed(6001, 5);

    halves.clear();
    EXPECT_TRUE(eventually([&] { return l->bufferedBytes() == 0 && l->connectionsHeldBack() == 0; }));
    expectServed(6001, 5);
}

// The budget's own rule, without sockets: a held connection is asked again on each of its own
// events (a reply written, a hang-up), so it must stay held until the budget lets it go.
class BudgetRuleTest : public ::testing::Test {
protected:
    std::shared_ptr<xpc::Connection> connection() {
        auto c = xpc::Connection::initWithMachServiceName("budget-rule");
        made.push_back(c);
        return c;
    }
    bool asks(xpc::BufferBudget& budget, uid_t uid, const std::shared_ptr<xpc::Connection>& c,
              bool holdsNothing = false, bool nothingToDrain = false) {
        return budget.takeOrHold(uid, c.get(), c, holdsNothing, nothingToDrain);
    }
    static bool wakes(const std::vector<std::weak_ptr<xpc::Connection>>& woken,
                      const std::shared_ptr<xpc::Connection>& c) {
        return std::any_of(woken.begin(), woken.end(), [&](const auto& w) { return w.lock() == c; });
    }
    std::vector<std::shared_ptr<xpc::Connection>> made;
};

TEST_F(BudgetRuleTest, AConnectionHeldAtItsUsersShareStaysHeldUntilItsUserHasDrainedToHalfTheShare) {
    xpc::BufferBudget budget({8 * kMiB, kMiB});
    auto held = connection();
    EXPECT_TRUE(asks(budget, 501, held));
    EXPECT_TRUE(budget.adjust(501, kMiB).empty());
    EXPECT_FALSE(asks(budget, 501, held));
    // Back under the share, above half of it: no wake, and asking again on its own is refused.
    EXPECT_TRUE(budget.adjust(501, -static_cast<std::ptrdiff_t>(kMiB / 4)).empty());
    EXPECT_FALSE(asks(budget, 501, held));
    EXPECT_FALSE(wakes(budget.adjust(501, -static_cast<std::ptrdiff_t>(kMiB / 4) + 1), held));
    EXPECT_FALSE(asks(budget, 501, held));
    EXPECT_EQ(budget.heldBack(), 1u);
    // At half the share it is woken, and goes on.
    EXPECT_TRUE(wakes(budget.adjust(501, -1), held));
    EXPECT_TRUE(asks(budget, 501, held));
    EXPECT_EQ(budget.heldBack(), 0u);
    // Holding nothing itself, a connection may take one message whatever its user holds.
    (void)budget.adjust(501, kMiB);
    EXPECT_FALSE(asks(budget, 501, held));
    EXPECT_TRUE(asks(budget, 501, held, true));
}

TEST_F(BudgetRuleTest, AConnectionThatFindsTheTotalSpentStaysHeldUntilTheTotalIsDownToThreeQuarters) {
    xpc::BufferBudget budget({2 * kMiB, 2 * kMiB});
    auto other = connection(), late = connection();
    (void)budget.adjust(601, 3 * kMiB / 2);
    (void)budget.adjust(602, kMiB / 2);
    EXPECT_FALSE(asks(budget, 602, late));
    // The other user drains below the total, not yet to three quarters of it.
    EXPECT_FALSE(wakes(budget.adjust(601, -static_cast<std::ptrdiff_t>(kMiB / 4)), late));
    EXPECT_FALSE(asks(budget, 602, late));
    EXPECT_TRUE(wakes(budget.adjust(601, -static_cast<std::ptrdiff_t>(kMiB / 4)), late));
    EXPECT_TRUE(asks(budget, 602, late));
    EXPECT_TRUE(asks(budget, 601, other));
}

TEST_F(BudgetRuleTest, AConnectionHoldingOnlyAFrameReadInPartGoesOnOnceItsUserIsBackUnderTheShare) {
    // Its own part frame cannot drain while it waits: holding it to half the share could keep it
    // there for ever. The same user's connection with replies waiting still waits for half.
    xpc::BufferBudget budget({8 * kMiB, kMiB});
    auto replies = connection(), partFrame = connection();
    (void)budget.adjust(701, kMiB / 4);  // replies not read
    (void)budget.adjust(701, 3 * kMiB / 4);  // the frame read in part
    EXPECT_FALSE(asks(budget, 701, replies));
    EXPECT_FALSE(asks(budget, 701, partFrame, false, true));
    auto woken = budget.adjust(701, -static_cast<std::ptrdiff_t>(kMiB / 4));
    EXPECT_TRUE(wakes(woken, partFrame));
    EXPECT_FALSE(wakes(woken, replies));
    EXPECT_TRUE(asks(budget, 701, partFrame, false, true));
    EXPECT_FALSE(asks(budget, 701, replies));
}

}  // namespace

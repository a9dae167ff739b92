// The socket reactor's registrations, seen from a handler.

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "Dispatch/Semaphore.h"
#include "XPC/Reactor.h"

namespace {

// The first run arms the registration again and stays until a second run has begun; the second
// removes the registration from inside the handler, as a reader that meets the end of its stream
// does. remove() returns once the first run has left: a run that stays was never promised.
struct TwoRuns : xpc::Reactor::Handler {
    int fd = -1;
    // Set once add() returns; read by the reactor's threads, which know of it only through the kernel.
    std::atomic<std::uint64_t> token{0};
    std::atomic<int> runs{0};
    dispatch::Semaphore secondBegan{0};
    dispatch::Semaphore removed{0};
    std::shared_ptr<xpc::Reactor::Handler> handedBack;

    void onEvents(std::uint32_t) override {
        if (++runs == 1) {
            xpc::Reactor::shared().arm(fd, token, EPOLLIN);
            secondBegan.wait();
            return;
        }
        secondBegan.signal();
        handedBack = xpc::Reactor::shared().remove(fd, token);
        removed.signal();
    }
};

TEST(Reactor, RemoveFromInsideAHandlerReturnsOnceAnotherRunOfItLeaves) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);  // readable until read: every arm fires
    auto handler = std::make_shared<TwoRuns>();
    handler->fd = pair[0];
    // Registered quiet, so that the handler knows its token before it first runs.
    handler->token = xpc::Reactor::shared().add(pair[0], 0, handler);
    ASSERT_NE(handler->token.load(), 0u);
    xpc::Reactor::shared().arm(pair[0], handler->token, EPOLLIN);
    // The limit only keeps a broken build from hanging.
    EXPECT_TRUE(handler->removed.waitFor(60)) << "remove() waited for a run that had left";
    EXPECT_EQ(handler->runs.load(), 2);
    EXPECT_EQ(handler->handedBack, handler);
    handler->handedBack.reset();  // it holds itself
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace

// The listener's checks: side by side, bounded per user, and what happens when the process
// runs out of descriptors.

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "XPCTestSupport.h"

using namespace xpctest;

namespace {

// Holds the checks of one process until released.
class GatedServer : public HoldingServer {
public:
    std::atomic<pid_t> gatedPid{-1};
    std::optional<long> heldGroup(const xpc::Connection& c) override {
        return c.processIdentifier() == gatedPid ? std::optional<long>(gatedPid) : std::nullopt;
    }
};

class ListenerTest : public ServiceFolders {};

TEST_F(ListenerTest, OneUsersStuckChecksLeaveAnotherUsersClientServed) {
    LogCapture logs;
    auto gated = std::make_shared<GatedServer>();
    auto l = xpc::Listener::initWithMachServiceName(name);
    l->setDelegate(gated);
    l->resume();
    listeners.push_back(l);
    // The other user's connections: two stuck in their checks, as many as may wait behind
    // them, and fifty more.
    const int hostile = static_cast<int>(xpc::kMaxChecksPerUser + xpc::kMaxWaitingChecksPerUser) + 50;
    auto child = std::make_unique<ConnectingChild>(plainDir + "/" + name, hostile, true);
    gated->gatedPid = child->pid;
    l->setCheckUserForTesting([pid = child->pid](const xpc::Connection& c) {
        return c.processIdentifier() == pid ? uid_t(4242) : c.effectiveUserIdentifier();
    });
    child->start();
    ASSERT_TRUE(eventually([&] { return gated->asked() == int(xpc::kMaxChecksPerUser); }));

    // Our client is checked and served while the other user's checks hang.
    auto client = connect();
    client.proxy()->noteWithText("served");
    ASSERT_TRUE(eventually([&] { return gated->accepted() == 1 && gated->service(0)->count() == 1; }));
    EXPECT_EQ(gated->service(0)->snapshot()[0], "note served");

    // Those beyond the waiting bound were refused (our client came after them) and logged,
    // in a summary rather than a line each.
    EXPECT_TRUE(logs.contains("user 4242 has")) << logs.all();
    EXPECT_LE(logs.count("connections waiting for their check"), 3u) << logs.all();
    EXPECT_EQ(gated->asked(), int(xpc::kMaxChecksPerUser));

    // Once released, the waiting ones take their turns, never more than the bound at once.
    gated->release();
    const int checked = int(xpc::kMaxChecksPerUser + xpc::kMaxWaitingChecksPerUser);
    ASSERT_TRUE(eventually([&] { return gated->asked() == checked; }));
    EXPECT_LE(gated->maxInside, int(xpc::kMaxChecksPerUser));
    child.reset();
    gated->invalidateAll();
}

TEST_F(ListenerTest, ChecksOfOneUserRunSideBySide) {
    // Two checks of the same user meet inside the delegate: neither waits for the other.
    struct Meeting : TestServer {
        std::mutex mm;
        std::condition_variable cv;
        int inside = 0;
        bool met = false;
        bool listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>& l,
                                               const std::shared_ptr<xpc::Connection>& c) override {
            {
                std::unique_lock lock(mm);
                ++inside;
                cv.notify_all();
                if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; })) met = true;
            }
            return TestServer::listenerShouldAcceptNewConnection(l, c);
        }
    };
    auto meeting = std::make_shared<Meeting>();
    auto l = xpc::Listener::initWithMachServiceName(name);
    l->setDelegate(meeting);
    l->resume();
    listeners.push_back(l);
    auto a = connect();
    auto b = connect();
    a.proxy()->hello();
    b.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return meeting->accepted() == 2; }, 20));
    EXPECT_TRUE(meeting->met);
    ASSERT_TRUE(eventually([&] { return meeting->service(0)->count() == 1 && meeting->service(1)->count() == 1; }));
    meeting->invalidateAll();
}

TEST_F(ListenerTest, InvalidateWaitsForACheckInsideTheDelegate) {
    // A delegate that is let go once invalidate() returns must not still be asked.
    auto gated = std::make_shared<GatedServer>();
    gated->gatedPid = ::getpid();
    auto l = xpc::Listener::initWithMachServiceName(name);
    l->setDelegate(gated);
    l->resume();
    auto client = connect();
    client.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return gated->asked() == 1; }));
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        l->invalidate();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned.load());
    gated->release();
    stopper.join();
    EXPECT_TRUE(returned.load());
    std::lock_guard lock(gated->hm);
    EXPECT_EQ(gated->inside, 0);
}

TEST_F(ListenerTest, AnInvalidatedListenerServesAgainOnceResumed) {
    auto l = listen();
    l->invalidate();
    EXPECT_FALSE(l->isListening());
    l->resume();
    ASSERT_TRUE(l->isListening());
    auto client = connect();
    client.proxy()->noteWithText("again");
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
    EXPECT_EQ(server.service(0)->snapshot()[0], "note again");
}

// Runs the named test of this program in a child process and returns its exit status.
int runInChild(const std::string& filter) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // dies with the test
        ::setenv("QEL_XPC_TEST_CHILD", "1", 1);
        std::string arg = "--gtest_filter=" + filter;
        ::execl("/proc/self/exe", "XPCTests", arg.c_str(), "--gtest_brief=1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#if defined(__SANITIZE_ADDRESS__)
#define QEL_XPC_PROBING_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_XPC_PROBING_SANITIZER 1
#endif
#endif

TEST(FdPressureTest, AcceptingReportsTooManyOpenFilesAndBacksOff) {
#ifdef QEL_XPC_PROBING_SANITIZER
    // The undefined-behaviour checker probes memory through a pipe, which fd exhaustion denies
    // it; it then reports every object it could not read. The ThreadSanitizer stage runs this.
    GTEST_SKIP() << "not under AddressSanitizer and UndefinedBehaviorSanitizer";
#endif
    EXPECT_EQ(runInChild("FdPressureChild.*"), 0);
}

class FdPressureChild : public ServiceFolders {};

TEST_F(FdPressureChild, Run) {
    if (!std::getenv("QEL_XPC_TEST_CHILD")) GTEST_SKIP() << "runs inside FdPressureTest";
    LogCapture logs;
    listen(xpc::kConnectionPrivileged);
    const std::string path = privilegedDir + "/" + name;
    auto count = [&](const std::string& part) {
        std::size_t n = 0, at = 0;
        auto all = logs.all();
        while ((at = all.find(part, at)) != std::string::npos) ++n, ++at;
        return n;
    };

    // Fill every descriptor but one, which the client takes.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ::close(fillers.back());
    fillers.pop_back();
    RawPeer first(path);
    ASSERT_TRUE(first.connected());

    // accept() fails for want of a descriptor: said so, and retried after a wait, not in a loop.
    ASSERT_TRUE(eventually([&] { return logs.contains("Too many open files; trying again in"); })) << logs.all();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(count("trying again in"), 10u) << logs.all();
    EXPECT_EQ(server.asked, 0);

    // One descriptor free: the socket is taken, but no pidfd can be had for the peer.
    ::close(fillers.back());
    fillers.pop_back();
    ASSERT_TRUE(eventually([&] { return logs.contains("no pidfd for the peer: Too many open files"); })) << logs.all();
    EXPECT_EQ(server.asked, 0);

    // Descriptors back: the next client is checked and served.
    for (int fd : fillers) ::close(fd);
    auto client = connect(xpc::kConnectionPrivileged);
    client.proxy()->hello();
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1 && server.service(0)->count() == 1; }));
}

}  // namespace

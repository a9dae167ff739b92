#pragma once
// Shared pieces of the link tests: archivable probes, a small interface pair bound to the link,
// a recording server, private service folders and a raw socket peer for hand-made frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Dispatch/Semaphore.h"
#include "Foundation/Coder.h"
#include "Foundation/KeyedArchiver.h"
#include "Foundation/URL.h"
#include "XPC/Connection.h"
#include "XPC/Listener.h"
#include "XPC/Log.h"
#include "XPC/Message.h"
#include "XPC/ServiceDirectory.h"
#include "../Support/TempRoot.h"

namespace xpctest {

using foundation::ObjectPtr;

class Probe : public foundation::Object {
    QEL_OBJECT_CLASS("XPCProbe")
public:
    std::string text;
    static bool supportsSecureCoding() { return true; }
    static ObjectPtr initWithCoder(foundation::Coder& coder) {
        auto text = coder.decodeObjectOfClass<foundation::String>("text");
        if (!text) return nullptr;  // a record without its text is no record
        auto p = std::make_shared<Probe>();
        p->text = text->value();
        return p;
    }
    void encodeWithCoder(foundation::Coder& coder) const override {
        if (!text.empty()) coder.encodeString(text, "text");
    }
};

class ProbeChild : public Probe {
    QEL_OBJECT_CLASS("XPCProbeChild")
public:
    static ObjectPtr initWithCoder(foundation::Coder& coder) {
        auto base = std::static_pointer_cast<Probe>(Probe::initWithCoder(coder));
        if (!base) return nullptr;
        auto c = std::make_shared<ProbeChild>();
        c->text = base->text;
        return c;
    }
};

class Stranger : public foundation::Object {
    QEL_OBJECT_CLASS("XPCStranger")
public:
    static bool supportsSecureCoding() { return true; }
    static ObjectPtr initWithCoder(foundation::Coder&) { return std::make_shared<Stranger>(); }
};

}  // namespace xpctest

// The interfaces: ITestGreeter is adopted by ITestService.
class ITestGreeter {
public:
    virtual ~ITestGreeter() = default;
    virtual void hello() = 0;
};

class ITestService : public virtual ITestGreeter {
public:
    virtual void noteWithText(const std::string& text) = 0;
    virtual void takeProbe(const std::shared_ptr<xpctest::Probe>& probe) = 0;
    virtual void addWithNumber(std::int64_t n, std::function<void(std::int64_t)> reply) = 0;
    virtual void locateWithName(const std::string& name,
                                std::function<void(std::shared_ptr<foundation::URL>, foundation::ErrorPtr)> reply) = 0;
    virtual void ping() {}
};

#define ITestGreeter_XPC(REQUIRED, OPTIONAL) REQUIRED(0, hello, "hello")
QEL_XPC_PROTOCOL(ITestGreeter, ITestGreeter_XPC)

#define ITestService_XPC(REQUIRED, OPTIONAL)             \
    REQUIRED(1, noteWithText, "noteWithText:")           \
    REQUIRED(1, takeProbe, "takeProbe:")                 \
    REQUIRED(2, addWithNumber, "addWithNumber:reply:")   \
    REQUIRED(2, locateWithName, "locateWithName:reply:") \
    OPTIONAL(0, ping, "ping")
QEL_XPC_PROTOCOL(ITestService, ITestService_XPC, ITestGreeter)

namespace xpctest {

// Waits (really) for a condition that another thread makes true.
inline bool eventually(const std::function<bool()>& done, double seconds = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Records everything it is told, with the thread's queue check.
class RecordingService : public foundation::Object, public ITestService {
public:
    std::mutex m;
    std::vector<std::string> calls;
    bool offQueue = false;
    std::shared_ptr<dispatch::Queue> queue;
    std::function<void()> onNote;  // runs inside noteWithText
    int repliesPerAdd = 1;

    void record(std::string s) {
        if (queue && !queue->isCurrent()) offQueue = true;
        std::lock_guard lock(m);
        calls.push_back(std::move(s));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(m);
        return calls;
    }
    std::size_t count() {
        std::lock_guard lock(m);
        return calls.size();
    }

    void hello() override { record("hello"); }
    void noteWithText(const std::string& text) override {
        record("note " + text);
        if (onNote) onNote();
    }
    void takeProbe(const std::shared_ptr<Probe>& probe) override {
        record(std::string("probe ") + std::string(probe->className()) + " " + probe->text);
    }
    void addWithNumber(std::int64_t n, std::function<void(std::int64_t)> reply) override {
        record("add " + std::to_string(n));
        for (int i = 0; i < repliesPerAdd; ++i) reply(n + 1 + i);
    }
    void locateWithName(const std::string& name,
                        std::function<void(std::shared_ptr<foundation::URL>, foundation::ErrorPtr)> reply) override {
        record("locate " + name);
        if (name.empty()) reply(nullptr, foundation::Error::make("TestDomain", 3));
        else reply(foundation::URL::fileURLWithPath("/srv/" + name), nullptr);
    }
    void ping() override { record("ping"); }
};

// Accepts every connection with a new RecordingService, or refuses all.
class TestServer : public xpc::ListenerDelegate {
public:
    std::mutex m;
    std::vector<std::shared_ptr<xpc::Connection>> connections;
    std::vector<std::shared_ptr<RecordingService>> services;
    bool accept = true;
    std::function<void(const std::shared_ptr<xpc::Connection>&)> configure;
    int asked = 0;

    bool listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>&,
                                           const std::shared_ptr<xpc::Connection>& c) override {
        std::lock_guard lock(m);
        ++asked;
        if (!accept) return false;
        auto service = std::make_shared<RecordingService>();
        service->queue = c->queue();
        c->setExportedInterface(xpc::Interface::interfaceWithProtocol<ITestService>());
        c->setExportedObject(service);
        if (configure) configure(c);
        connections.push_back(c);
        services.push_back(service);
        c->resume();
        return true;
    }
    std::shared_ptr<RecordingService> service(std::size_t i) {
        std::lock_guard lock(m);
        return i < services.size() ? services[i] : nullptr;
    }
    std::shared_ptr<xpc::Connection> connection(std::size_t i) {
        std::lock_guard lock(m);
        return i < connections.size() ? connections[i] : nullptr;
    }
    std::size_t accepted() {
        std::lock_guard lock(m);
        return connections.size();
    }
    void invalidateAll() {
        std::lock_guard lock(m);
        for (auto& c : connections) c->invalidate();
    }
};

// A Unix stream socket connected to `path` (`flags` adds to SOCK_STREAM, e.g. SOCK_NONBLOCK).
// The descriptor is returned whether or not the connect worked: a refused peer still closes it.
inline int connectTo(const std::string& path, int flags, bool& connected) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | flags, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    return fd;
}

// Keeps every call it gets waiting, as a receiver slower than its sender.
struct CallHolder {
    std::mutex m;
    std::deque<std::shared_ptr<void>> held;
    std::size_t delivered = 0;
    std::size_t maxHeld = 0;
    void take() {
        auto token = xpc::Connection::holdCurrentCall();
        std::lock_guard lock(m);
        ++delivered;
        if (token) held.push_back(std::move(token));
        maxHeld = std::max(maxHeld, held.size());
    }
    // Lets the `n` oldest calls go; how many there were.
    std::size_t releaseOldest(std::size_t n) {
        std::deque<std::shared_ptr<void>> out;
        {
            std::lock_guard lock(m);
            for (; n > 0 && !held.empty(); --n) {
                out.push_back(std::move(held.front()));
                held.pop_front();
            }
        }
        return out.size();  // released on return, outside the lock
    }
    std::size_t deliveredCount() {
        std::lock_guard lock(m);
        return delivered;
    }
};

// A child process (another pid, standing for a user of its own) that opens `count` connections
// to `path`: at once, or when start() is called if `held`. Either returns once all are made.
// They stay open until the object goes, and the process with them; it dies with the test too.
struct ConnectingChild {
    pid_t pid = -1;
    int go = -1, done = -1;
    ConnectingChild(const std::string& path, int count, bool held = false) {
        int g[2], d[2];
        if (::pipe2(g, O_CLOEXEC) != 0) return;
        if (::pipe2(d, O_CLOEXEC) != 0) {
            ::close(g[0]);
            ::close(g[1]);
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(g[1]);
            ::close(d[0]);
            char c;
            if (held && ::read(g[0], &c, 1) != 1) ::_exit(0);
            for (int i = 0; i < count; ++i) {
                bool connected = false;
                (void)connectTo(path, 0, connected);  // kept open until the process goes
            }
            (void)!::write(d[1], "x", 1);
            for (;;) ::pause();
        }
        ::close(g[0]);
        ::close(d[1]);
        go = g[1];
        done = d[0];
        if (!held) connected();
    }
    void start() {
        (void)!::write(go, "x", 1);
        connected();
    }
    ~ConnectingChild() {
        if (go >= 0) ::close(go);
        if (done >= 0) ::close(done);
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

private:
    void connected() {
        char c;
        (void)!::read(done, &c, 1);
    }
};

// Holds the checks of the connections `heldGroup` names a group for (a user, a process) until
// released, then refuses them; counts them, in all, at once, and at once within one group.
// Every other connection is checked as TestServer checks it.
class HoldingServer : public TestServer {
public:
    std::mutex hm;
    std::condition_variable cv;
    std::map<long, int> running;
    bool open = false;
    int inside = 0, maxInside = 0, maxOfOneGroup = 0, heldAsked = 0;

    virtual std::optional<long> heldGroup(const xpc::Connection& c) = 0;

    bool listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>& l,
                                           const std::shared_ptr<xpc::Connection>& c) override {
        if (auto group = heldGroup(*c)) {
            std::unique_lock lock(hm);
            ++heldAsked;
            maxInside = std::max(maxInside, ++inside);
            maxOfOneGroup = std::max(maxOfOneGroup, ++running[*group]);
            cv.wait(lock, [&] { return open; });
            --inside;
            --running[*group];
            return false;
        }
        return TestServer::listenerShouldAcceptNewConnection(l, c);
    }
    void release() {
        std::lock_guard lock(hm);
        open = true;
        cv.notify_all();
    }
    int asked() {
        std::lock_guard lock(hm);
        return heldAsked;
    }
};

// Collects the link's log lines.
class LogCapture {
public:
    LogCapture() {
        xpc::setLogHandler([this](const std::string& line) {
            std::lock_guard lock(m_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { xpc::setLogHandler(nullptr); }
    bool contains(const std::string& part) {
        std::lock_guard lock(m_);
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::size_t count(const std::string& part) {
        std::lock_guard lock(m_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }
    std::string all() {
        std::lock_guard lock(m_);
        std::string s;
        for (const auto& l : lines_) s += l + "\n";
        return s;
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

// Private plain and privileged service folders for one test.
class ServiceFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path.empty());
        root = folder_.path;
        plainDir = root + "/user";
        privilegedDir = root + "/system";
        environment_.set("QEL_SERVICE_DIR", plainDir);
        environment_.set("QEL_PRIVILEGED_SERVICE_DIR", privilegedDir);
        name = std::string("test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        server.invalidateAll();
        for (auto& l : listeners) l->invalidate();
        for (auto& c : clients) c->invalidate();
        xpc::ServiceDirectory::setExpectedPeerUserForTesting(std::nullopt);
        xpc::setMaximumMessageSize(4u << 20);
    }

    std::shared_ptr<TestServer> serverPtr() {
        return std::shared_ptr<TestServer>(&server, [](TestServer*) {});
    }

    std::shared_ptr<xpc::Listener> listen(xpc::ConnectionOptions options = 0, const std::string& service = "") {
        auto l = xpc::Listener::initWithMachServiceName(service.empty() ? name : service, options);
        l->setDelegate(delegateHolder = serverPtr());
        l->resume();
        listeners.push_back(l);
        return l;
    }

    struct Client {
        std::shared_ptr<xpc::Connection> connection;
        std::shared_ptr<std::atomic<int>> invalidated = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<std::atomic<int>> interrupted = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<ITestService> proxy() { return xpc::proxyAs<ITestService>(connection->remoteObjectProxy()); }
    };
    Client connect(xpc::ConnectionOptions options = 0, const std::string& service = "") {
        Client c;
        c.connection = xpc::Connection::initWithMachServiceName(service.empty() ? name : service, options);
        c.connection->setRemoteObjectInterface(xpc::Interface::interfaceWithProtocol<ITestService>());
        c.connection->setInvalidationHandler([n = c.invalidated] { ++*n; });
        c.connection->setInterruptionHandler([n = c.interrupted] { ++*n; });
        c.connection->resume();
        clients.push_back(c.connection);
        return c;
    }

    e2e::TempDir folder_{"xpct", 0700, "/tmp"};
    e2e::ScopedEnvironment environment_;
    std::string root, plainDir, privilegedDir, name;
    TestServer server;
    std::shared_ptr<TestServer> delegateHolder;
    std::vector<std::shared_ptr<xpc::Listener>> listeners;
    std::vector<std::shared_ptr<xpc::Connection>> clients;
};

// A peer that speaks raw bytes on the service's socket.
class RawPeer {
public:
    explicit RawPeer(const std::string& path) { fd_ = connectTo(path, SOCK_CLOEXEC, connected_); }
    ~RawPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    void write(const std::vector<std::uint8_t>& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    // True once the other side has closed (reads and drops whatever comes first).
    bool closedByPeer(double seconds = 10) {
        timeval tv{static_cast<long>(seconds), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

inline std::vector<std::uint8_t> archived(const ObjectPtr& obj) {
    auto r = foundation::KeyedArchiver::archivedDataWithRootObject(obj);
    return r ? r.value() : std::vector<std::uint8_t>{};
}

inline std::vector<std::uint8_t> callFrame(const std::string& selector,
                                           std::vector<std::optional<std::vector<std::uint8_t>>> args,
                                           std::uint64_t sequence = 0) {
    xpc::Message m;
    m.kind = xpc::Message::Kind::Call;
    m.selector = selector;
    m.sequence = sequence;
    m.arguments = std::move(args);
    return m.frame();
}

}  // namespace xpctest

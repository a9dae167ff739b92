// The connection managers, the daemon server and its service in one process, which is also the
// client: the program runs from a private copy of itself and of the libraries of this build it
// loads, all signed by a key of the test, so that its connections pass the client check. The
// build's own files and their signatures are never touched: other test programs map them too.

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <set>
#include <gtest/gtest.h>

#include "../Support/ChildProcess.h"
#include "../Support/TempRoot.h"
#include "ClientConnectionManager.h"
#include "ConnectionRefusalLog.h"
#include "Dispatch/Queue.h"
#include "Dispatch/Semaphore.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "IQelDaemonService.h"
#include "../Support/LogCapture.h"
#include "QelDaemonServer.h"
#include "QelDaemonService.h"
#include "Security/Signature.h"
#include "ServerConnectionManager.h"

namespace fs = std::filesystem;

namespace {

// Waits for something another thread brings about (the limit only keeps a broken build from
// hanging; no timing is checked).
bool eventually(const std::function<bool()>& condition) {
    // The loop tries up to 3000 times, 10 ms apart, about 30 s in all; the last call decides, so a
    // condition that came true on the final sleep still counts.
    for (int i = 0; i < 3000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

// Only lines logged from the given file and function whose message is exactly equal are counted;
// messages are compared with their quote marks as logged.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& file, const std::string& function,
                    const std::string& message) {
    std::size_t n = 0;
    for (auto& line : lines)
        if (LogCapture::messageOf(line, file, function) == message) ++n;
    return n;
}

// The key the private copy is signed with; only a process of this test holds it.
security::SigningKey signingKey() {
    // The seed is worked out once per process: runFromSignedCopy passes the seed it signed with as
    // 64 hex digits, each pair becoming one byte, so the copy rebuilds the signer's key; a value
    // of any other length leaves the bytes as they were made.
    static const security::Bytes seed = [] {
        security::Bytes bytes(32, 0);
        if (const char* hex = std::getenv("QEL_TEST_SIGNING_SEED"); hex && std::strlen(hex) == 64)
            for (std::size_t i = 0; i < 32; ++i)
                bytes[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
        return bytes;
    }();
    // value() assumes fromSeed succeeded for a 32-byte seed.
    return security::SigningKey::fromSeed(seed).value();
}

std::string selfPath() {
    char buffer[PATH_MAX];
    // readlink does not terminate the buffer, hence the spare byte; on failure n is -1 and the
    // path comes back empty.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// A data source for the managers that gives each connection a new QelDaemonService and keeps every
// connection it set up, in order.
class RecordingSource : public IConnectionManagerDataSource {
public:
    explicit RecordingSource(std::string service,
                             std::optional<xpc::ConnectionOptions> options = xpc::kConnectionPrivileged)
        : service_(std::move(service)), options_(options) {}
    void connectionManagerSetupConnection(BaseXPCConnectionManager&,
                                          std::shared_ptr<xpc::Connection> connection) override {
        connection->setExportedInterface(makeQelDaemonServiceInterface());
        connection->setExportedObject(std::make_shared<QelDaemonService>());
        // Setups can come from the listener's threads while tests read the count, so the list is
        // guarded.
        std::lock_guard lock(mutex);
        setups.push_back(connection);
    }
    // Managers check that they run on this queue, which is why every test drives them inside
    // queue->sync.
    std::shared_ptr<dispatch::Queue> connectionManagerDataSyncQueue(BaseXPCConnectionManager&) override {
        return queue;
    }
    std::string connectionManagerMachServiceName(BaseXPCConnectionManager&) override { return service_; }
    // The default asks for a privileged connection; an empty optional asks for a plain one.
    std::optional<xpc::ConnectionOptions> connectionManagerOptions(BaseXPCConnectionManager&) override {
        return options_;
    }

    std::size_t setupCount() {
        std::lock_guard lock(mutex);
        return setups.size();
    }

    // Public so a test can make two sources share one queue.
    std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::makeSerial("test.dataSync");
    std::mutex mutex;
    std::vector<std::shared_ptr<xpc::Connection>> setups;

private:
    std::string service_;
    std::optional<xpc::ConnectionOptions> options_;
};

// A client connection of this process; check() is true when the daemon's service answered.
struct TestClient {
    explicit TestClient(const std::string& service) {
        // Clients connect privileged, matching the services started with the default options.
        connection = xpc::Connection::initWithMachServiceName(service, xpc::kConnectionPrivileged);
        connection->setRemoteObjectInterface(makeQelDaemonServiceInterface());
        // The handlers may run after this object is gone.
        connection->setInvalidationHandler([ended = ended] { ended->signal(); });
        connection->setInterruptionHandler([ended = ended] { ended->signal(); });
        connection->resume();
    }
    // Invalidating on destruction is what lets the daemon side see the client go away in the log
    // tests.
    ~TestClient() { connection->invalidate(); }
    // A failure says how it failed: no answer at all (a lost message or a check that never
    // ended), an error (the connection was refused or ended), or an answer of NO.
    ::testing::AssertionResult check() {
        // Kept in a shared pointer so that a reply or error after the wait has given up still
        // writes to live memory.
        struct Outcome {
            dispatch::Semaphore replied{0};
            std::atomic<bool> answered{false};
            std::atomic<long> error{0};
        };
        auto outcome = std::make_shared<Outcome>();
        auto proxy = connection->remoteObjectProxyWithErrorHandler([outcome](const foundation::ErrorPtr& e) {
            // A null error is stored as -1, so any call of the error handler shows as a nonzero
            // code.
            outcome->error = e ? e->code() : -1;
            outcome->replied.signal();
        });
        xpc::proxyAs<IQelDaemonService>(proxy)->checkIfAvailableWithCompletion([outcome](bool yes) {
            outcome->answered = yes;
            outcome->replied.signal();
        });
        // The first signal of either handler ends the wait; an error is checked before the answer
        // so a refused connection is reported as such.
        if (!outcome->replied.waitFor(60)) return ::testing::AssertionFailure() << "no reply and no error in 60 s";
        if (outcome->error != 0)
            return ::testing::AssertionFailure() << "the proxy's error handler heard error " << outcome->error;
        if (!outcome->answered) return ::testing::AssertionFailure() << "the service answered NO";
        return ::testing::AssertionSuccess();
    }
    std::shared_ptr<xpc::Connection> connection;
    std::shared_ptr<dispatch::Semaphore> ended = std::make_shared<dispatch::Semaphore>(0);
};

class ConnectionManagerTest : public ::testing::Test {
protected:
    // One folder and two environment variables serve the whole suite; listener sockets appear
    // under the services folder, which SecondStartLeavesTheServiceServing checks.
    static void SetUpTestSuite() {
        folder = new e2e::TempDir("qel-managers", 0755, "/tmp");
        dir = folder->path;
        environment = new e2e::ScopedEnvironment({{"QEL_PRIVILEGED_SERVICE_DIR", folder->folder("services")},
                                                  {"QEL_SERVICE_DIR", folder->folder("user-services")}});
        // Built from the same seed the copy was signed with, so requirement(*key) matches this
        // process.
        key = new security::SigningKey(signingKey());
    }
    static void TearDownTestSuite() {
        // The environment is restored before the folder it points into is removed.
        delete environment;
        delete folder;
        delete key;
    }
    static security::Requirement requirement(const security::SigningKey& signer) {
        return {"com.jx.qel.Qel", signer.publicKey()};
    }
    // A service name per test keeps each test's socket apart from those left by others.
    std::string serviceName() {
        return "com.jx.qel.test." + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // Creation, requirement and start all happen on the source's queue, which the manager's
    // constructor requires.
    std::shared_ptr<ServerConnectionManager> startServer(RecordingSource& source,
                                                         std::optional<security::Requirement> req) {
        std::shared_ptr<ServerConnectionManager> manager;
        source.queue->sync([&] {
            manager = std::make_shared<ServerConnectionManager>(source);
            manager->setClientRequirement(std::move(req), "none configured");
            manager->start();
        });
        return manager;
    }

    static inline e2e::TempDir* folder = nullptr;
    static inline e2e::ScopedEnvironment* environment = nullptr;
    static inline std::string dir;
    static inline security::SigningKey* key = nullptr;
};

TEST_F(ConnectionManagerTest, SignedClientsAreSetUpAndTheNewestIsTheCurrentConnection) {
    // Both clients run in this very process, so the signed copy satisfies requirement(*key).
    RecordingSource source(serviceName());
    auto manager = startServer(source, requirement(*key));
    ASSERT_TRUE(manager->listener && manager->listener->isListening());

    TestClient first(serviceName()), second(serviceName());
    ASSERT_TRUE(first.check());
    ASSERT_TRUE(second.check());
    ASSERT_EQ(source.setupCount(), 2u);
    // Each connection is set up in the order it arrives, so the second set-up is the newest and
    // must be the current connection.
    EXPECT_EQ(manager->connection(), source.setups[1]);
    EXPECT_TRUE(first.check()) << "the earlier connection goes on serving";

    // Stop runs on the queue too; afterwards the listener is closed and no connection is current.
    source.queue->sync([&] { manager->stop(); });
    EXPECT_FALSE(manager->listener->isListening());
    EXPECT_EQ(manager->connection(), nullptr);
}

TEST_F(ConnectionManagerTest, ClientFailingTheRequirementNeverReachesTheDataSource) {
    auto otherKey = security::SigningKey::generate().value();
    // Both a requirement of a key this process lacks and no requirement at all must refuse the
    // client.
    for (auto req :
         {std::optional<security::Requirement>(requirement(otherKey)), std::optional<security::Requirement>()}) {
        // The suffix gives each pass its own socket, so the second listener does not meet the
        // first's.
        RecordingSource source(serviceName() + (req ? ".other" : ".none"));
        auto manager = startServer(source, req);
        TestClient client(source.connectionManagerMachServiceName(*manager));
        EXPECT_FALSE(client.check());
        // The refused connection ends on the client side, signalled by its invalidation or
        // interruption handler.
        EXPECT_TRUE(client.ended->waitFor(60)) << "the refused connection ends";
        EXPECT_EQ(source.setupCount(), 0u);
        EXPECT_EQ(manager->connection(), nullptr);
        source.queue->sync([&] { manager->stop(); });
    }
}

// Never started, so there is no listener and no connection; both remoteObject forms give null and
// stop has nothing to undo.
TEST_F(ConnectionManagerTest, WithoutAConnectionRemoteObjectIsNoneAndStopDoesNothing) {
    RecordingSource source(serviceName());
    source.queue->sync([&] {
        ServerConnectionManager server(source);
        EXPECT_EQ(server.remoteObject(), nullptr);
        EXPECT_EQ(server.remoteObject([](const foundation::ErrorPtr&) {}), nullptr);
        server.stop();
        EXPECT_EQ(server.listener, nullptr);
    });
}

// Run once without options and once privileged; the connection's privilege must follow the data
// source's answer.
TEST_F(ConnectionManagerTest, ClientManagerConnectsWithTheDataSourceOptions) {
    for (auto options :
         {std::optional<xpc::ConnectionOptions>(), std::optional<xpc::ConnectionOptions>(xpc::kConnectionPrivileged)}) {
        RecordingSource source(serviceName(), options);
        source.queue->sync([&] {
            auto client = std::make_shared<ClientConnectionManager>(source);
            client->start();
            ASSERT_NE(client->connection(), nullptr);
            EXPECT_EQ(client->connection()->isPrivileged(), options.has_value());
            // Starting a client manager sets its connection up through the data source once.
            EXPECT_EQ(source.setupCount(), 1u);
            EXPECT_NE(client->remoteObject(), nullptr);
            client->stop();
            EXPECT_EQ(client->connection(), nullptr);
        });
    }
}

// The daemon server exports its service only for connections that come through its own manager.
TEST_F(ConnectionManagerTest, DaemonServerSetsUpOnlyConnectionsOfItsOwnManager) {
    auto server = std::make_shared<QelDaemonServer>();
    auto queue = dispatch::Queue::makeSerial("test.daemon");
    RecordingSource otherSource("com.jx.qel.test.other");
    // The stranger manager is built on this queue so that its queue precondition holds inside
    // sync.
    otherSource.queue = queue;
    queue->sync([&] {
        server->start(queue);
        auto mine = xpc::Connection::initWithMachServiceName("com.jx.qel.test.unused");
        server->connectionManagerSetupConnection(*server->xpcConnectionManager(), mine);
        EXPECT_TRUE(foundation::isKind<QelDaemonService>(mine->exportedObject()));
        ASSERT_NE(mine->exportedInterface(), nullptr);
        // The interface for the removal selector, at index 1 with the flag true, must list
        // NSMutableDictionary among its classes.
        EXPECT_TRUE(mine->exportedInterface()
                        ->classesForSelector("removeItemAt:completion:", 1, true)
                        .count("NSMutableDictionary"));

        ClientConnectionManager stranger(otherSource);
        auto theirs = xpc::Connection::initWithMachServiceName("com.jx.qel.test.unused");
        // A connection from another manager is left bare, with nothing exported.
        server->connectionManagerSetupConnection(stranger, theirs);
        EXPECT_EQ(theirs->exportedObject(), nullptr);
        EXPECT_EQ(theirs->exportedInterface(), nullptr);
        server->xpcConnectionManager()->stop();
    });
    // The service name and options are fixed values, asked here outside the queue after the
    // manager stopped.
    EXPECT_EQ(server->connectionManagerMachServiceName(*server->xpcConnectionManager()), "com.jx.qel.DaemonServer");
    EXPECT_EQ(server->connectionManagerOptions(*server->xpcConnectionManager()), xpc::kConnectionPrivileged);
}

// A second start must not close or replace the listener: the socket stays and a client is still
// served.
TEST_F(ConnectionManagerTest, SecondStartLeavesTheServiceServing) {
    RecordingSource source(serviceName());
    auto manager = startServer(source, requirement(*key));
    source.queue->sync([&] { manager->start(); });
    EXPECT_TRUE(manager->listener->isListening());
    EXPECT_TRUE(fs::exists(dir + "/services/" + serviceName()));
    TestClient client(serviceName());
    EXPECT_TRUE(client.check());
    source.queue->sync([&] { manager->stop(); });
}

// The daemon server with its requirement in a private platform root, its log on.
class DaemonServerLogTest : public ConnectionManagerTest {
protected:
    // The requirement file goes into the log capture's private root before start, so the server,
    // started next, finds this test's public key.
    void SetUp() override {
        std::string preferences = log.root.disk("/Library/Preferences");
        fs::create_directories(preferences);
        security::Requirement requirement{"com.jx.qel.Qel", key->publicKey()};
        ASSERT_EQ(requirement.writeToFile(preferences + "/com.jx.qel.QelDaemon.plist"), nullptr);
        queue->sync([&] { server->start(queue); });
    }
    void TearDown() override {
        // Stopping on the server's queue closes the listener before the next test starts its own
        // server.
        queue->sync([&] { server->xpcConnectionManager()->stop(); });
    }
    std::size_t count(const std::string& file, const std::string& function, const std::string& message) {
        return countOf(log.lines(), file, function, message);
    }
    // The log so far, for failure messages (a refusal says why there).
    std::string logText() {
        std::string text;
        // Whole log for failure messages, since a refusal states its reason only there.
        for (auto& line : log.lines()) text += line + "\n";
        return text;
    }

    // Members are built in order, so the capture is in place before the server exists and outlives
    // it on destruction.
    LogCapture log;
    std::shared_ptr<QelDaemonServer> server = std::make_shared<QelDaemonServer>();
    std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::makeSerial("test.daemon.log");
};

TEST_F(DaemonServerLogTest, AcceptedClientIsLoggedSetUpServedAndItsEndLogged) {
    const std::string setup = "connectionManagerSetupConnection(_:connection:)";
    {
        TestClient client("com.jx.qel.DaemonServer");
        ASSERT_TRUE(client.check()) << logText();
        // Each message must appear exactly once for one client: one resume, one acceptance, one
        // set-up, one check.
        EXPECT_EQ(count("ServerConnectionManager.cpp", "start()", "\"qelxpc listener will resume...\""), 1u);
        EXPECT_EQ(count("ServerConnectionManager.cpp", "listener(_:shouldAcceptNewConnection:)",
                        "\"qelxpc listener shouldAcceptNewConnection\""),
                  1u);
        EXPECT_EQ(count("QelDaemonServer.cpp", setup, "\"setup connection\""), 1u);
        EXPECT_EQ(count("QelDaemonService.cpp", "checkIfAvailable(withCompletion:)", "\"check if available\""), 1u);
        // While the client is alive no invalidation has been logged yet.
        EXPECT_EQ(count("QelDaemonServer.cpp", setup, "\"invalidation handler on connection\""), 0u);
    }
    // The client went away: its connection on the daemon's side is invalidated.
    EXPECT_TRUE(
        eventually([&] { return count("QelDaemonServer.cpp", setup, "\"invalidation handler on connection\"") == 1; }));
    // A client that leaves ends the daemon's connection by invalidation, never by interruption.
    EXPECT_EQ(count("QelDaemonServer.cpp", setup, "\"interruption handler on connection with main UI\""), 0u);
}

TEST_F(DaemonServerLogTest, HandlersOfASetUpConnectionLogInterruptionAndInvalidation) {
    const std::string setup = "connectionManagerSetupConnection(_:connection:)";
    // A connection that the server set up, on the side that can be interrupted: the peer goes
    // away after the connection worked.
    auto connection = xpc::Connection::initWithMachServiceName("com.jx.qel.DaemonServer", xpc::kConnectionPrivileged);
    // Setting up this test's own outgoing connection installs on it the same handlers the server
    // installs on accepted ones.
    server->connectionManagerSetupConnection(*server->xpcConnectionManager(), connection);
    connection->setRemoteObjectInterface(makeQelDaemonServiceInterface());
    connection->resume();
    auto replied = std::make_shared<dispatch::Semaphore>(0);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto proxy = connection->remoteObjectProxyWithErrorHandler([replied, failed](const foundation::ErrorPtr&) {
        *failed = true;
        replied->signal();
    });
    xpc::proxyAs<IQelDaemonService>(proxy)->checkIfAvailableWithCompletion([replied](bool) { replied->signal(); });
    ASSERT_TRUE(replied->waitFor(60)) << "no reply and no error in 60 s\n" << logText();
    ASSERT_FALSE(*failed) << "the connection failed\n" << logText();
    // The accepted connection on the daemon's side may become current only a little after the
    // reply.
    ASSERT_TRUE(eventually([&] { return server->xpcConnectionManager()->connection() != nullptr; }));
    // Invalidating the daemon's side reaches this connection, whose peer went away after it
    // worked, as an interruption.
    server->xpcConnectionManager()->connection()->invalidate();
    EXPECT_TRUE(eventually([&] {
        return count("QelDaemonServer.cpp", setup, "\"interruption handler on connection with main UI\"") == 1;
    }));
    // Invalidating this side logs its own invalidation, after the one of the daemon's side.
    connection->invalidate();
    // Two invalidations now: the daemon's side, then this one.
    EXPECT_TRUE(
        eventually([&] { return count("QelDaemonServer.cpp", setup, "\"invalidation handler on connection\"") == 2; }));
}

TEST_F(DaemonServerLogTest, RemovalLogsTheURLAndTheErrorOrNil) {
    std::string file = log.root.path + "/file";
    std::ofstream(file) << "x";
    QelDaemonService service;
    auto url = foundation::URL::fileURLWithPath(file);
    // The first call removes the file; the second finds it gone and fails.
    service.removeItemAt(url, [](auto, auto) {});
    service.removeItemAt(url, [](auto, auto) {});
    std::vector<std::string> messages;
    for (auto& line : log.lines())
        if (auto m = LogCapture::messageOf(line, "QelDaemonService.cpp", "removeItem(at:completion:)");
            m.rfind("\"remove item at:", 0) == 0)
            messages.push_back(m);
    ASSERT_EQ(messages.size(), 2u);
    // A service built without rights acts as root, and says so once per removal.
    EXPECT_EQ(count("QelDaemonService.cpp", "removeItem(at:completion:)", "\"remove with root rights\""), 2u);
    EXPECT_EQ(messages[0], "\"remove item at:file://" + file + " error:nil\"");
    // Only the start is compared; the text after the code is the error's own description.
    std::string failed = "\"remove item at:file://" + file + " error:Error Domain=NSCocoaErrorDomain Code=4 \\\"";
    EXPECT_EQ(messages[1].substr(0, failed.size()), failed) << messages[1];
}

TEST_F(ConnectionManagerTest, RefusalsOfOneUserAreSummedUpOncePerInterval) {
    LogCapture log;
    // The clock starts at 1000 so that the refusal log's intervals are measured on it, not on wall
    // time.
    auto clock = foundation::VirtualClock::install(1000);
    auto otherKey = security::SigningKey::generate().value();
    RecordingSource source(serviceName());
    std::shared_ptr<ServerConnectionManager> manager;
    // Refusals are summed per user over 60 s intervals.
    auto refusals = std::make_shared<ConnectionRefusalLog>(60);
    source.queue->sync([&] {
        manager = std::make_shared<ServerConnectionManager>(source);
        manager->setClientRequirement(requirement(otherKey));
        manager->setRefusalLog(refusals);
        manager->start();
    });
    // One raw connection per refusal, so that each client is exactly one connection to count.
    const std::string socketPath = dir + "/services/" + serviceName();
    auto refuseClients = [&](int n) {
        for (int i = 0; i < n; ++i) {
            // Raw sockets speak no protocol, so each is one connection the manager must check and
            // refuse.
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socketPath;
            pollfd hangup{fd, POLLIN, 0};
            // The manager closes a refused client's connection, so poll sees it readable and read
            // returns 0 for end of file.
            EXPECT_EQ(::poll(&hangup, 1, 60000), 1) << "the manager hangs up on a refused client";
            char byte;
            EXPECT_EQ(::read(fd, &byte, 1), 0);
            ::close(fd);
        }
    };
    const std::string function = "listener(_:shouldAcceptNewConnection:)";
    auto fullRefusals = [&] { return log.linesWith("\"refused connection from process ").size(); };
    auto summaries = [&] { return log.linesWith(" more connections from uid ").size(); };

    // The first five refusals of an interval keep their reasons; the rest are counted.
    refuseClients(8);
    EXPECT_EQ(fullRefusals(), 5u);
    EXPECT_EQ(
        countOf(log.lines(), "ServerConnectionManager.cpp", function, "\"qelxpc listener shouldAcceptNewConnection\""),
        5u);
    EXPECT_EQ(summaries(), 0u);

    // Letting the 60 s interval end writes one summary of the 3 counted refusals.
    foundation::RunLoop::main().runFor(60);
    std::string uid = std::to_string(::geteuid());
    EXPECT_EQ(countOf(log.lines(), "ConnectionRefusalLog.cpp", function,
                      "\"refused 3 more connections from uid " + uid + " in the last 60 s\""),
              1u);

    // Still flooding: five more in full in the new interval, and one more summary.
    refuseClients(7);
    foundation::RunLoop::main().runFor(60);
    EXPECT_EQ(fullRefusals(), 10u);
    EXPECT_EQ(countOf(log.lines(), "ConnectionRefusalLog.cpp", function,
                      "\"refused 2 more connections from uid " + uid + " in the last 60 s\""),
              1u);

    // A quiet interval forgets the user.
    foundation::RunLoop::main().runFor(60);
    EXPECT_EQ(summaries(), 2u);
    EXPECT_EQ(refusals->trackedUsers(), 0u);
    refuseClients(1);
    EXPECT_EQ(fullRefusals(), 11u);

    source.queue->sync([&] { manager->stop(); });
    // The installed clock is removed so that later tests use the real one.
    foundation::Clock::setCurrent(nullptr);
}

TEST_F(ConnectionManagerTest, ConnectionsAreCheckedOnSeveralThreadsAtOnce) {
    LogCapture log;
    RecordingSource source(serviceName());
    std::shared_ptr<ServerConnectionManager> manager;
    // The interval is long enough that none ends before the flush below.
    auto refusals = std::make_shared<ConnectionRefusalLog>(3600);
    source.queue->sync([&] {
        manager = std::make_shared<ServerConnectionManager>(source);
        manager->setClientRequirement(requirement(*key));
        // Never started: the checks are called directly, with a null listener, from the threads
        // below.
        manager->setRefusalLog(refusals);
    });
    // Connections that were never made: no process behind them, so every check refuses.
    constexpr int kThreads = 8, kEach = 50;
    // Never resumed, so no process stands behind it and the client check refuses.
    auto stranger = xpc::Connection::initWithMachServiceName("com.jx.qel.test.nobody");
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                if (manager->listenerShouldAcceptNewConnection(nullptr, stranger)) ++accepted;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), 0);
    EXPECT_EQ(source.setupCount(), 0u);
    // flush writes the summary now instead of at the end of the interval.
    refusals->flush();
    EXPECT_EQ(log.linesWith("\"refused connection from process ").size(),
              ConnectionRefusalLog::kFullRefusalsPerInterval);
    // 400 less the 5 logged in full leaves 395 in one summary, under the uid the unmade connection
    // reports.
    EXPECT_EQ(log.linesWith("\"refused " + std::to_string(kThreads * kEach - 5) + " more connections from uid " +
                            std::to_string(stranger->effectiveUserIdentifier()) + " in the last 3600 s\"")
                  .size(),
              1u);
}

TEST(ConnectionManagerDeathTest, QueuePreconditionsStopTheProcess) {
    // The threadsafe style re-runs the program for each death, which suits a process with threads
    // running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordingSource source("com.jx.qel.test.death");
    // Building a manager off its data source's queue must abort.
    EXPECT_DEATH(ServerConnectionManager{source}, "dispatchPrecondition");
    std::shared_ptr<ClientConnectionManager> someManager;
    source.queue->sync([&] { someManager = std::make_shared<ClientConnectionManager>(source); });
    // Asking the daemon server for its queue before start has given it one must abort.
    EXPECT_DEATH(QelDaemonServer().connectionManagerDataSyncQueue(*someManager), "before start");
    // Starting with a queue that is not the one running must abort.
    EXPECT_DEATH(QelDaemonServer().start(dispatch::Queue::makeSerial("not.current")), "dispatchPrecondition");
}

TEST(QelDaemonServiceTest, RemovalRepliesWithTheSameURLAndAnErrorOfDomainAndCodeOnly) {
    e2e::TempDir folder("qel-service", 0700, "/tmp");
    const std::string& dir = folder.path;
    std::ofstream(dir + "/file") << "x";
    QelDaemonService service;
    // The first pass removes the file; the second finds nothing to remove.
    for (bool exists : {true, false}) {
        auto url = foundation::URL::fileURLWithPath(dir + "/file");
        foundation::URLPtr repliedURL;
        foundation::ErrorPtr repliedError;
        int replies = 0;
        service.removeItemAt(url, [&](foundation::URLPtr u, foundation::ErrorPtr e) {
            ++replies;
            repliedURL = u;
            repliedError = e;
        });
        EXPECT_EQ(replies, 1);
        // The reply carries the very URL object that was passed in, not a copy.
        EXPECT_EQ(repliedURL, url);
        if (exists) {
            EXPECT_EQ(repliedError, nullptr);
            EXPECT_FALSE(fs::exists(dir + "/file"));
        } else {
            ASSERT_NE(repliedError, nullptr);
            EXPECT_EQ(repliedError->domain(), "NSCocoaErrorDomain");
            EXPECT_EQ(repliedError->code(), foundation::CocoaError::FileNoSuchFile);
            // The error holds only a domain and a code, with no user info.
            EXPECT_EQ(repliedError->userInfo(), nullptr);
        }
    }
}

// Copies this program and the libraries of this build that it has mapped into a private folder,
// signs every copy with a fresh key and runs the copy with this process's arguments; its exit
// status. The copy dies with this process, and the folder goes when the copy has ended.
int runFromSignedCopy(int argc, char** argv) {
    // mkdtemp replaces the XXXXXX and creates the folder with mode 0700.
    char pattern[] = "/tmp/qel-managers-copy-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    ::chmod(folder.c_str(), 0755);
    fs::create_directories(folder + "/lib");
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "ConnectionManagerTests: %s\n", why.c_str());
        fs::remove_all(folder);
        return 1;
    };
    // A fresh seed per run, so no other process signs with the same key.
    security::Bytes seed(32);
    {
        std::ifstream random("/dev/urandom", std::ios::binary);
        random.read(reinterpret_cast<char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        if (!random) return fail("no random seed");
    }
    // Hex is how the seed reaches the copy through its environment; signingKey turns it back into
    // bytes.
    std::string hex;
    for (auto b : seed) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    auto key = security::SigningKey::fromSeed(seed).value();
    // The copy keeps the program's file name.
    const std::string program = folder + "/" + fs::path(selfPath()).filename().string();
    std::vector<std::string> copies{program};
    std::error_code error;
    fs::copy_file(selfPath(), program, error);
    if (error) return fail(selfPath() + ": " + error.message());
    std::ifstream maps("/proc/self/maps");
    // A library is mapped in several segments, so it appears on several lines; the exists check
    // copies each file only once.
    for (std::string line; std::getline(maps, line);) {
        auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        // Only shared objects under the build folder are copied; the system's libraries stay as
        // they are.
        if (path.rfind(QEL_BINARY_DIR, 0) != 0 || path.find(".so") == std::string::npos) continue;
        std::string copy = folder + "/lib/" + fs::path(path).filename().string();
        if (fs::exists(copy)) continue;
        fs::copy_file(path, copy, error);
        if (error) return fail(path + ": " + error.message());
        copies.push_back(copy);
    }
    // Every copy is signed, the program and each library alike, so the copy's signature check
    // covers all it loads.
    for (const auto& copy : copies)
        if (auto failed = security::signFile(copy, "com.jx.qel.Qel", key))
            return fail(copy + ": " + failed->localizedDescription());
    std::vector<std::string> args{program};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::string libraries = folder + "/lib";
    // The private lib folder comes first so that the copies, not the build's own files, are
    // loaded; any earlier search path follows.
    if (const char* path = std::getenv("LD_LIBRARY_PATH"); path && *path) libraries += std::string(":") + path;
    // QEL_SIGNED_COPY tells the copy's main to run the tests itself instead of copying again.
    pid_t pid = e2e::spawnTied(args, e2e::environmentWith({"QEL_SIGNED_COPY=" + folder, "QEL_TEST_SIGNING_SEED=" + hex,
                                                           "LD_LIBRARY_PATH=" + libraries}));
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return fail("the signed copy did not run");
    fs::remove_all(folder);
    // A copy killed by a signal reports 128 plus the signal number, as shells do.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    bool listing = false;
    // Listing the tests needs no signed copy, so it runs in this process.
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing && !std::getenv("QEL_SIGNED_COPY")) return runFromSignedCopy(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

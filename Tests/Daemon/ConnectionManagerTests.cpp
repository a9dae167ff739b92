// The connection managers, the daemon server and its service in one process. The test program
// signs its own executable (the signature stays beside it) so that its connections pass the
// client check.

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "ClientConnectionManager.h"
#include "Dispatch/Queue.h"
#include "Dispatch/Semaphore.h"
#include "IQelDaemonService.h"
#include "QelDaemonServer.h"
#include "QelDaemonService.h"
#include "Security/Signature.h"
#include "ServerConnectionManager.h"

namespace fs = std::filesystem;

namespace {

std::string selfPath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

class RecordingSource : public IConnectionManagerDataSource {
public:
    explicit RecordingSource(std::string service, std::optional<xpc::ConnectionOptions> options = xpc::kConnectionPrivileged)
        : service_(std::move(service)), options_(options) {}
    void connectionManagerSetupConnection(BaseXPCConnectionManager&, std::shared_ptr<xpc::Connection> connection) override {
        connection->setExportedInterface(makeQelDaemonServiceInterface());
        connection->setExportedObject(std::make_shared<QelDaemonService>());
        std::lock_guard lock(mutex);
        setups.push_back(connection);
    }
    std::shared_ptr<dispatch::Queue> connectionManagerDataSyncQueue(BaseXPCConnectionManager&) override { return queue; }
    std::string connectionManagerMachServiceName(BaseXPCConnectionManager&) override { return service_; }
    std::optional<xpc::ConnectionOptions> connectionManagerOptions(BaseXPCConnectionManager&) override { return options_; }

    std::size_t setupCount() {
        std::lock_guard lock(mutex);
        return setups.size();
    }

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
        connection = xpc::Connection::initWithMachServiceName(service, xpc::kConnectionPrivileged);
        connection->setRemoteObjectInterface(makeQelDaemonServiceInterface());
        // The handlers may run after this object is gone.
        connection->setInvalidationHandler([ended = ended] { ended->signal(); });
        connection->setInterruptionHandler([ended = ended] { ended->signal(); });
        connection->resume();
    }
    ~TestClient() { connection->invalidate(); }
    bool check() {
        auto replied = std::make_shared<dispatch::Semaphore>(0);
        auto proxy = connection->remoteObjectProxyWithErrorHandler([replied](const foundation::ErrorPtr&) { replied->signal(); });
        auto answered = std::make_shared<std::atomic<bool>>(false);
        xpc::proxyAs<IQelDaemonService>(proxy)->checkIfAvailableWithCompletion([replied, answered](bool yes) {
            *answered = yes;
            replied->signal();
        });
        return replied->waitFor(60) && *answered;
    }
    std::shared_ptr<xpc::Connection> connection;
    std::shared_ptr<dispatch::Semaphore> ended = std::make_shared<dispatch::Semaphore>(0);
};

class ConnectionManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qel-managers-XXXXXX";
        dir = ::mkdtemp(pattern);
        ::chmod(dir.c_str(), 0755);
        fs::create_directories(dir + "/services");
        fs::create_directories(dir + "/user-services");
        ::setenv("QEL_PRIVILEGED_SERVICE_DIR", (dir + "/services").c_str(), 1);
        ::setenv("QEL_SERVICE_DIR", (dir + "/user-services").c_str(), 1);
        // One fixed key: test processes that run at the same time all write the same signature.
        key = new security::SigningKey(security::SigningKey::fromSeed(security::Bytes(32, 0x5a)).value());
        ASSERT_EQ(security::signFile(selfPath(), "com.jx.qel.Qel", *key), nullptr);
    }
    static void TearDownTestSuite() {
        fs::remove_all(dir);
        delete key;
    }
    static security::Requirement requirement(const security::SigningKey& signer) {
        return {"com.jx.qel.Qel", signer.publicKey()};
    }
    std::string serviceName() {
        return "com.jx.qel.test." + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::shared_ptr<ServerConnectionManager> startServer(RecordingSource& source, std::optional<security::Requirement> req) {
        std::shared_ptr<ServerConnectionManager> manager;
        source.queue->sync([&] {
            manager = std::make_shared<ServerConnectionManager>(source);
            manager->setClientRequirement(std::move(req), "none configured");
            manager->start();
        });
        return manager;
    }

    static inline std::string dir;
    static inline security::SigningKey* key = nullptr;
};

TEST_F(ConnectionManagerTest, SignedClientsAreSetUpAndTheNewestIsTheCurrentConnection) {
    RecordingSource source(serviceName());
    auto manager = startServer(source, requirement(*key));
    ASSERT_TRUE(manager->listener && manager->listener->isListening());

    TestClient first(serviceName()), second(serviceName());
    ASSERT_TRUE(first.check());
    ASSERT_TRUE(second.check());
    ASSERT_EQ(source.setupCount(), 2u);
    EXPECT_EQ(manager->connection(), source.setups[1]);
    EXPECT_TRUE(first.check()) << "the earlier connection goes on serving";

    source.queue->sync([&] { manager->stop(); });
    EXPECT_FALSE(manager->listener->isListening());
    EXPECT_EQ(manager->connection(), nullptr);
}

TEST_F(ConnectionManagerTest, ClientFailingTheRequirementNeverReachesTheDataSource) {
    auto otherKey = security::SigningKey::generate().value();
    for (auto req : {std::optional<security::Requirement>(requirement(otherKey)), std::optional<security::Requirement>()}) {
        RecordingSource source(serviceName() + (req ? ".other" : ".none"));
        auto manager = startServer(source, req);
        TestClient client(source.connectionManagerMachServiceName(*manager));
        EXPECT_FALSE(client.check());
        EXPECT_TRUE(client.ended->waitFor(60)) << "the refused connection ends";
        EXPECT_EQ(source.setupCount(), 0u);
        EXPECT_EQ(manager->connection(), nullptr);
        source.queue->sync([&] { manager->stop(); });
    }
}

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

TEST_F(ConnectionManagerTest, ClientManagerConnectsWithTheDataSourceOptions) {
    for (auto options : {std::optional<xpc::ConnectionOptions>(), std::optional<xpc::ConnectionOptions>(xpc::kConnectionPrivileged)}) {
        RecordingSource source(serviceName(), options);
        source.queue->sync([&] {
            auto client = std::make_shared<ClientConnectionManager>(source);
            client->start();
            ASSERT_NE(client->connection(), nullptr);
            EXPECT_EQ(client->connection()->isPrivileged(), options.has_value());
            EXPECT_EQ(source.setupCount(), 1u);
            EXPECT_NE(client->remoteObject(), nullptr);
            client->stop();
            EXPECT_EQ(client->connection(), nullptr);
        });
    }
}

TEST_F(ConnectionManagerTest, DaemonServerSetsUpOnlyConnectionsOfItsOwnManager) {
    auto server = std::make_shared<QelDaemonServer>();
    auto queue = dispatch::Queue::makeSerial("test.daemon");
    RecordingSource otherSource("com.jx.qel.test.other");
    otherSource.queue = queue;
    queue->sync([&] {
        server->start(queue);
        auto mine = xpc::Connection::initWithMachServiceName("com.jx.qel.test.unused");
        server->connectionManagerSetupConnection(*server->xpcConnectionManager(), mine);
        EXPECT_TRUE(foundation::isKind<QelDaemonService>(mine->exportedObject()));
        ASSERT_NE(mine->exportedInterface(), nullptr);
        EXPECT_TRUE(mine->exportedInterface()->classesForSelector("removeItemAt:completion:", 1, true).count("NSMutableDictionary"));

        ClientConnectionManager stranger(otherSource);
        auto theirs = xpc::Connection::initWithMachServiceName("com.jx.qel.test.unused");
        server->connectionManagerSetupConnection(stranger, theirs);
        EXPECT_EQ(theirs->exportedObject(), nullptr);
        EXPECT_EQ(theirs->exportedInterface(), nullptr);
        server->xpcConnectionManager()->stop();
    });
    EXPECT_EQ(server->connectionManagerMachServiceName(*server->xpcConnectionManager()), "com.jx.qel.DaemonServer");
    EXPECT_EQ(server->connectionManagerOptions(*server->xpcConnectionManager()), xpc::kConnectionPrivileged);
}

TEST(ConnectionManagerDeathTest, QueuePreconditionsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordingSource source("com.jx.qel.test.death");
    EXPECT_DEATH(ServerConnectionManager{source}, "dispatchPrecondition");
    std::shared_ptr<ClientConnectionManager> someManager;
    source.queue->sync([&] { someManager = std::make_shared<ClientConnectionManager>(source); });
    EXPECT_DEATH(QelDaemonServer().connectionManagerDataSyncQueue(*someManager), "before start");
    EXPECT_DEATH(QelDaemonServer().start(dispatch::Queue::makeSerial("not.current")), "dispatchPrecondition");
}

TEST(QelDaemonServiceTest, RemovalRepliesWithTheSameURLAndAnErrorOfDomainAndCodeOnly) {
    char pattern[] = "/tmp/qel-service-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    std::ofstream(dir + "/file") << "x";
    QelDaemonService service;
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
        EXPECT_EQ(repliedURL, url);
        if (exists) {
            EXPECT_EQ(repliedError, nullptr);
            EXPECT_FALSE(fs::exists(dir + "/file"));
        } else {
            ASSERT_NE(repliedError, nullptr);
            EXPECT_EQ(repliedError->domain(), "NSCocoaErrorDomain");
            EXPECT_EQ(repliedError->code(), foundation::CocoaError::FileNoSuchFile);
            EXPECT_EQ(repliedError->userInfo(), nullptr);
        }
    }
    fs::remove_all(dir);
}

}  // namespace

// The client is checked again before each removal and each uninstall: code that reached the
// client after its connection was accepted cannot act through it.

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Dispatch/Queue.h"
#include "Foundation/URL.h"
#include "../Support/LogCapture.h"
#include "QelDaemonServer.h"
#include "QelDaemonService.h"
#include "ServerConnectionManager.h"
#include "XPC/Connection.h"

namespace fs = std::filesystem;

namespace {

struct Removal {
    bool replied = false;
    std::shared_ptr<foundation::URL> url;
    foundation::ErrorPtr error;
};

Removal removeWith(QelDaemonService& service, const std::string& path) {
    Removal r;
    service.removeItemAt(foundation::URL::fileURLWithPath(path), [&](auto url, auto error) {
        r.replied = true;
        r.url = url;
        r.error = error;
    });
    return r;
}

std::optional<bool> uninstallWith(QelDaemonService& service, const std::string& app) {
    std::optional<bool> reply;
    service.uninstallWithApplicationLocation(foundation::URL::fileURLWithPath(app), [&](bool ok) { reply = ok; });
    return reply;
}

class RequestRecheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = log.root.path + "/work";
        fs::create_directories(dir);
    }
    std::string file(const std::string& name) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "content";
        return path;
    }
    std::string bundle(const std::string& name) {
        std::string app = dir + "/" + name + ".app";
        fs::create_directories(app + "/Contents/Resources");
        return app;
    }
    LogCapture log;
    std::string dir;
};

TEST_F(RequestRecheckTest, EachRemovalAndUninstallAsksAgainAndARefusalActsOnNothing) {
    int checks = 0;
    bool passes = true;
    QelDaemonService service(std::nullopt, [&]() -> std::optional<std::string> {
        ++checks;
        if (passes) return std::nullopt;
        return std::string("code loaded since");
    });

    std::string first = file("first");
    auto served = removeWith(service, first);
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(served.replied);
    EXPECT_EQ(served.error, nullptr);
    EXPECT_FALSE(fs::exists(first));
    std::string app = bundle("Served");
    EXPECT_EQ(uninstallWith(service, app), true);
    EXPECT_EQ(checks, 2);
    EXPECT_FALSE(fs::exists(app));

    // The client fails the check now.
    passes = false;
    std::string kept = file("kept");
    auto refused = removeWith(service, kept);
    EXPECT_EQ(checks, 3);
    ASSERT_TRUE(refused.replied);
    ASSERT_NE(refused.error, nullptr);
    EXPECT_EQ(refused.error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(refused.error->code(), foundation::CocoaError::FileWriteNoPermission);
    EXPECT_EQ(refused.url->path(), kept);
    EXPECT_TRUE(fs::exists(kept));

    std::string keptApp = bundle("Kept");
    EXPECT_EQ(uninstallWith(service, keptApp), false);
    EXPECT_EQ(checks, 4);
    EXPECT_TRUE(fs::exists(keptApp));
    EXPECT_EQ(log.linesWith("\"run uninstaller\"").size(), 1u) << "only the served uninstall ran";
    EXPECT_EQ(log.linesWith("\"request refused, the client fails the check now: code loaded since\"").size(), 2u);
}

TEST_F(RequestRecheckTest, TheDaemonsServiceOnAConnectionChecksItsPeerForEachRequest) {
    // A connection as the listener hands it over, whose peer is this unsigned test program:
    // accepted or not, each request checks the peer again, and this one fails.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    xpc::Connection::PeerCredentials peer;
    peer.pid = ::getpid();
    peer.uid = ::geteuid();
    peer.gid = ::getegid();
    auto connection = xpc::Connection::makeAccepted("com.jx.qel.DaemonServer", true, pair[0], peer);
    // The server as the daemon starts it, on private service folders.
    ::setenv("QEL_SERVICE_DIR", (log.root.path + "/user-services").c_str(), 1);
    ::setenv("QEL_PRIVILEGED_SERVICE_DIR", (log.root.path + "/services").c_str(), 1);
    auto server = std::make_shared<QelDaemonServer>();
    auto queue = dispatch::Queue::makeSerial("test.daemon.recheck");
    queue->sync([&] {
        server->start(queue);
        server->connectionManagerSetupConnection(*server->xpcConnectionManager(), connection);
    });
    auto service = std::dynamic_pointer_cast<QelDaemonService>(connection->exportedObject());
    ASSERT_NE(service, nullptr);

    std::string kept = file("kept");
    auto refused = removeWith(*service, kept);
    ASSERT_TRUE(refused.replied);
    ASSERT_NE(refused.error, nullptr);
    EXPECT_EQ(refused.error->code(), foundation::CocoaError::FileWriteNoPermission);
    EXPECT_TRUE(fs::exists(kept));
    std::string app = bundle("Kept");
    EXPECT_EQ(uninstallWith(*service, app), false);
    EXPECT_TRUE(fs::exists(app));
    EXPECT_EQ(log.linesWith("\"request refused, the client fails the check now: ").size(), 2u);
    connection->invalidate();
    ::close(pair[1]);
    queue->sync([&] { server->xpcConnectionManager()->stop(); });
    ::unsetenv("QEL_SERVICE_DIR");
    ::unsetenv("QEL_PRIVILEGED_SERVICE_DIR");
}

}  // namespace

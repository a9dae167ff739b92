// qel-daemon-client: the daemon's client as the main application would be. Connects with the
// privileged option, sends one request and prints the reply as one JSON line. Exits 0 when a
// reply came, 1 when the connection ended without one (said on standard error), 2 on a usage
// error; --help prints the usage.

#include <sys/auxv.h>

#include <atomic>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "ClientConnectionManager.h"
#include "Dispatch/Queue.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/RunLoop.h"
#include "IQelDaemonService.h"
#include "QelDaemonServer.h"

#if defined(__SANITIZE_ADDRESS__)
// Installed set-group-ID, the client is not dumpable: the leak checker can neither read its
// options from /proc nor stop its threads, and would fail every run at exit.
extern "C" const char* __asan_default_options() { return ::getauxval(AT_SECURE) ? "detect_leaks=0" : ""; }
#endif

namespace {

// A look-alike of the removal whose argument is a text: the daemon must refuse it.
class IQelTextRemoveServer {
public:
    virtual ~IQelTextRemoveServer() = default;
    virtual void removeItemAt(std::string path,
                              std::function<void(std::string, std::shared_ptr<foundation::Error>)> completion) = 0;
};

}  // namespace

#define IQelTextRemoveServer_XPC(REQUIRED, OPTIONAL) REQUIRED(2, removeItemAt, "removeItemAt:completion:")
QEL_XPC_PROTOCOL(IQelTextRemoveServer, IQelTextRemoveServer_XPC)

namespace {

class ClientDataSource : public IConnectionManagerDataSource {
public:
    void connectionManagerSetupConnection(BaseXPCConnectionManager&,
                                          std::shared_ptr<xpc::Connection> connection) override {
        connection->setRemoteObjectInterface(interface);
        connection->setInvalidationHandler([] { finish(std::nullopt); });
        connection->setInterruptionHandler([] { finish(std::nullopt); });
    }
    std::shared_ptr<dispatch::Queue> connectionManagerDataSyncQueue(BaseXPCConnectionManager&) override {
        return dispatch::Queue::main();
    }
    std::string connectionManagerMachServiceName(BaseXPCConnectionManager&) override { return kQelDaemonServiceName(); }
    std::optional<xpc::ConnectionOptions> connectionManagerOptions(BaseXPCConnectionManager&) override {
        return xpc::kConnectionPrivileged;
    }

    // The first outcome wins: a reply (printed) or the end of the link.
    static void finish(std::optional<nlohmann::ordered_json> reply) {
        dispatch::Queue::main()->async([reply] {
            if (done) return;
            done = true;
            if (reply) {
                std::printf("%s\n", reply->dump().c_str());
                std::fflush(stdout);
                replied = true;
            }
        });
    }

    std::shared_ptr<xpc::Interface> interface;
    static inline bool done = false;
    static inline bool replied = false;
};

nlohmann::ordered_json errorJSON(const std::shared_ptr<foundation::Error>& error) {
    if (!error) return nullptr;
    return {{"domain", error->domain()}, {"code", error->code()}};
}

const char* kUsage =
    "usage: qel-daemon-client check\n"
    "       qel-daemon-client remove PATH\n"
    "       qel-daemon-client remove-url URL_TEXT\n"
    "       qel-daemon-client remove-text TEXT   (a disallowed argument class)\n"
    "       qel-daemon-client uninstall APP_PATH\n"
    "       qel-daemon-client --help\n"
    "Sends one request to the daemon and prints its reply as one JSON line.\n"
    "Exit status: 0 a reply came, 1 no reply (refused or not running), 2 usage error.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    foundation::ProcessInfo::setArguments(argc, argv);
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if ((command == "check") != (argc == 2) || argc > 3) return usage();

    ClientDataSource source;
    source.interface = command == "remove-text" ? xpc::Interface::interfaceWithProtocol<IQelTextRemoveServer>()
                                                : makeQelDaemonServiceInterface();
    auto manager = std::make_shared<ClientConnectionManager>(source);
    manager->start();
    auto proxy = manager->remoteObject([](const foundation::ErrorPtr&) { ClientDataSource::finish(std::nullopt); });

    auto urlReply = [](std::shared_ptr<foundation::URL> url, std::shared_ptr<foundation::Error> error) {
        ClientDataSource::finish(nlohmann::ordered_json{
            {"url", url ? nlohmann::ordered_json(url->absoluteString()) : nlohmann::ordered_json()},
            {"error", errorJSON(error)}});
    };
    if (command == "check") {
        auto service = xpc::proxyAs<IQelDaemonService>(proxy);
        service->checkIfAvailableWithCompletion([](bool available) {
            ClientDataSource::finish(nlohmann::ordered_json{{"available", available}});
        });
    } else if (command == "remove" || command == "remove-url") {
        auto url =
            command == "remove" ? foundation::URL::fileURLWithPath(argv[2]) : foundation::URL::URLWithString(argv[2]);
        if (!url) return usage();
        xpc::proxyAs<IQelDaemonService>(proxy)->removeItemAt(url, urlReply);
    } else if (command == "remove-text") {
        xpc::proxyAs<IQelTextRemoveServer>(proxy)->removeItemAt(
            argv[2], [](std::string, std::shared_ptr<foundation::Error>) {
                ClientDataSource::finish(nlohmann::ordered_json{{"unexpected", true}});
            });
    } else if (command == "uninstall") {
        xpc::proxyAs<IQelDaemonService>(proxy)->uninstallWithApplicationLocation(
            foundation::URL::fileURLWithPath(argv[2]), [](bool uninstalled) {
                ClientDataSource::finish(nlohmann::ordered_json{{"uninstalled", uninstalled}});
            });
    } else {
        return usage();
    }
    // A wait that ends without an answer is reported below, as no reply.
    (void)foundation::RunLoop::main().runUntil([] { return ClientDataSource::done; }, 60);
    manager->stop();
    if (!ClientDataSource::replied) {
        std::fprintf(stderr, "qel-daemon-client: no reply from %s: the daemon refused this client or is not running\n",
                     kQelDaemonServiceName().c_str());
        return 1;
    }
    return 0;
}

// qel-notification-peer: the peer of QelNotificationCenter, for running and testing it.
//
// Vends com.jx.qel.NotificationCenterClient and implements the client interface. Each line on
// standard input is one call to the notification program, for example
//   {"call":"scheduleWithNotification:","notification":{"class":"QelBannerNotification",...}}
//   {"call":"validateNotificationWithId:completionHandler:","identifier":"n1"}
// (records in the qel-archive JSON form; string arguments are named "identifier"). Every call
// received and every reply is one JSON line on standard output (--help prints the usage, exit 0;
// any argument is a usage error, exit 2):
//   {"received":"setupConnection"}
//   {"received":"sendWithEvent:","event":{...}}
//   {"reply":"validateNotificationWithId:completionHandler:","identifier":"n1","value":true}
// Calls go to the most recent connection. Bad lines get an error line on standard error.

#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "IQelNotificationCenter.h"
#include "IQelNotificationCenterClient.h"
#include "QelIPCConstants.h"
#include "QelNotificationLinkClasses.h"
#include "RecordJSON.h"
#include "XPC/Connection.h"
#include "XPC/Listener.h"

using nlohmann::json;

namespace {

// Guards both output streams, because emit runs from the client methods and reply handlers as well
// as from the input loop; without it, two lines could interleave.
std::mutex gOutputMutex;

// Dumps the value compactly on one line; std::endl flushes, so a reader of the pipe sees each line
// as soon as it is written.
void emit(const json& line) {
    std::lock_guard lock(gOutputMutex);
    std::cout << line.dump() << std::endl;
}

void complain(const std::string& message) {
    std::lock_guard lock(gOutputMutex);
    std::cerr << "qel-notification-peer: " << message << std::endl;
}

// The exported object: each method turns the call it receives into one output line, and its
// records become JSON through jsonFromRecord.
class PeerClient : public foundation::Object, public IQelNotificationCenterClient {
    QEL_OBJECT_CLASS("QelNotificationPeerClient")
public:
    void setupConnection() override { emit({{"received", "setupConnection"}}); }
    void sendWithEvent(const std::shared_ptr<GAEvent>& event) override {
        emit({{"received", "sendWithEvent:"}, {"event", recordjson::jsonFromRecord(event)}});
    }
    void handleActionForNotification(const std::shared_ptr<QelNotification>& notification) override {
        emit(
            {{"received", "handleActionForNotification:"}, {"notification", recordjson::jsonFromRecord(notification)}});
    }
    void handleCloseForNotification(const std::shared_ptr<QelNotification>& notification) override {
        emit({{"received", "handleCloseForNotification:"}, {"notification", recordjson::jsonFromRecord(notification)}});
    }
    // Always true, since handleAdditionalAction below reports every call it gets.
    bool respondsToHandleAdditionalAction() const override { return true; }
    void handleAdditionalAction(const std::shared_ptr<QelNotificationAction>& action,
                                const std::shared_ptr<QelNotification>& notification) override {
        emit({{"received", "handleAdditionalAction:forNotification:"},
              {"action", recordjson::jsonFromRecord(action)},
              {"notification", recordjson::jsonFromRecord(notification)}});
    }
};

// Accepts every connection and keeps only the newest in current_, which is where program() sends
// the calls read from input.
class Peer : public xpc::ListenerDelegate {
public:
    bool listenerShouldAcceptNewConnection(const std::shared_ptr<xpc::Listener>&,
                                           const std::shared_ptr<xpc::Connection>& connection) override {
        // Built again for each connection, so every connection gets its own interface with the
        // same classes allowed.
        auto exported = xpc::Interface::interfaceWithProtocol<IQelNotificationCenterClient>();
        const auto& classes = qelNotificationLinkClasses();
        // Lets the records in qelNotificationLinkClasses decode as argument 0 of each handler;
        // handleAdditionalAction also needs them for argument 1, its notification.
        exported->setClasses(classes, "handleActionForNotification:", 0, false);
        exported->setClasses(classes, "handleCloseForNotification:", 0, false);
        exported->setClasses(classes, "handleAdditionalAction:forNotification:", 0, false);
        exported->setClasses(classes, "handleAdditionalAction:forNotification:", 1, false);
        connection->setExportedInterface(exported);
        // Each connection gets a fresh PeerClient; the client keeps no state, so all of them print
        // alike.
        connection->setExportedObject(std::make_shared<PeerClient>());
        connection->setRemoteObjectInterface(xpc::Interface::interfaceWithProtocol<IQelNotificationCenter>());
        // Weak, so the handler stored on the connection does not keep that same connection alive.
        std::weak_ptr<xpc::Connection> weak = connection;
        connection->setInvalidationHandler([this, weak] {
            std::lock_guard lock(mutex_);
            // Clears current_ only if it still holds this connection. A newer connection accepted
            // before an older one ends therefore stays current.
            if (current_ == weak.lock()) current_ = nullptr;
        });
        {
            std::lock_guard lock(mutex_);
            // Set before resume, so the connection is current once it starts taking messages.
            current_ = connection;
        }
        connection->resume();
        return true;
    }

    // Returns null when nothing is connected or the newest connection has ended. The proxy is
    // taken under the lock, and the caller then uses it after the lock is released.
    std::shared_ptr<IQelNotificationCenter> program() {
        std::lock_guard lock(mutex_);
        if (!current_) return nullptr;
        return xpc::proxyAs<IQelNotificationCenter>(current_->remoteObjectProxy());
    }

private:
    std::mutex mutex_;
    std::shared_ptr<xpc::Connection> current_;
};

// One input line; an error text when it cannot be sent.
std::string perform(Peer& peer, const std::string& line) {
    // Parsing without exceptions: bad JSON comes back as a discarded value instead of throwing.
    auto j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return "not a JSON object";
    auto callIt = j.find("call");
    if (callIt == j.end() || !callIt->is_string()) return "missing \"call\"";
    const std::string call = *callIt;

    using NotificationCall = std::function<void(IQelNotificationCenter&, const std::shared_ptr<QelNotification>&)>;
    using IdentifierCall = std::function<void(IQelNotificationCenter&, const std::string&)>;
    // Built once. The calls are grouped by the argument they take; validate is handled on its own
    // because only it has a reply.
    static const std::map<std::string, NotificationCall> notificationCalls = {
        {"scheduleWithNotification:", [](auto& p, const auto& n) { p.scheduleWithNotification(n); }},
        {"deliverWithNotification:", [](auto& p, const auto& n) { p.deliverWithNotification(n); }},
        {"updateWithNotification:", [](auto& p, const auto& n) { p.updateWithNotification(n); }}};
    static const std::map<std::string, IdentifierCall> identifierCalls = {
        {"removeWithNotificationIdentifier:", [](auto& p, const auto& i) { p.removeWithNotificationIdentifier(i); }},
        {"registerRemoteHandlerForNotificationIdentifier:",
         [](auto& p, const auto& i) { p.registerRemoteHandlerForNotificationIdentifier(i); }},
        {"unregisterRemoteHandlerForNotificationIdentifier:",
         [](auto& p, const auto& i) { p.unregisterRemoteHandlerForNotificationIdentifier(i); }}};
    const bool validate = call == "validateNotificationWithId:completionHandler:";
    // For example, {"call":"foo"} yields "unknown call foo".
    if (!notificationCalls.count(call) && !identifierCalls.count(call) && !validate) return "unknown call " + call;

    std::shared_ptr<QelNotification> notification;
    std::string identifier;
    // Arguments are checked before the connection is looked up, so a malformed line is reported
    // even when no program is connected.
    if (notificationCalls.count(call)) {
        if (!j.contains("notification")) return call + " needs a \"notification\"";
        auto record = recordjson::recordFromJSON(j["notification"]);
        if (!record) return record.error()->description();
        // Null when the record decodes but is of another class, such as a GAEvent.
        notification = foundation::as<QelNotification>(record.value());
        if (!notification) return "\"notification\" is not a notification record";
    } else {
        auto it = j.find("identifier");
        if (it == j.end() || !it->is_string()) return call + " needs an \"identifier\" text";
        identifier = *it;
    }

    auto program = peer.program();
    if (!program) return "no program is connected";
    if (auto it = notificationCalls.find(call); it != notificationCalls.end()) {
        it->second(*program, notification);
    } else if (auto it2 = identifierCalls.find(call); it2 != identifierCalls.end()) {
        it2->second(*program, identifier);
    } else {
        // The reply line is emitted whenever the program answers. The captured call and identifier
        // let the line name the request it answers.
        program->validateNotificationWithId(identifier, [call, identifier](bool value) {
            emit({{"reply", call}, {"identifier", identifier}, {"value", value}});
        });
    }
    // An empty text means the call was sent.
    return "";
}

}  // namespace

constexpr const char* kUsage =
    "usage: qel-notification-peer\n"
    "  vends the notification program's client service; each line on standard input is one call\n"
    "  to the program as JSON, for example\n"
    "    {\"call\":\"scheduleWithNotification:\",\"notification\":{\"class\":\"QelBannerNotification\",...}}\n"
    "  and every call received and every reply is one JSON line on standard output.\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc > 1) {
        std::cerr << kUsage;
        return 2;
    }
    // Termination signals are taken by one thread, which removes the socket before leaving.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // Ignoring SIGPIPE means that when the reader of standard output goes away, writing fails
    // instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto peer = std::make_shared<Peer>();
    auto listener = xpc::Listener::initWithMachServiceName(kQelNotificationCenterClientServiceName());
    listener->setDelegate(peer);
    listener->resume();
    // Exit status 1 when the service name cannot be vended.
    if (!listener->isListening()) {
        complain("cannot vend " + kQelNotificationCenterClientServiceName());
        return 1;
    }

    std::thread([listener, stops] {
        int signal = 0;
        // Blocks until SIGTERM, SIGINT or SIGHUP arrives.
        sigwait(&stops, &signal);
        listener->invalidate();
        // _exit runs no stdio flush or destructors, so C standard output is flushed by hand first.
        std::fflush(stdout);
        ::_exit(0);
    }).detach();

    std::string line;
    while (std::getline(std::cin, line)) {
        // Lines holding only spaces, tabs or carriage returns are skipped without an error.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string error = perform(*peer, line);
        // A bad line only produces a message on standard error; reading goes on with the next
        // line.
        if (!error.empty()) complain(error);
    }
    // Standard input has ended: go on serving until stopped.
    for (;;) ::pause();
}

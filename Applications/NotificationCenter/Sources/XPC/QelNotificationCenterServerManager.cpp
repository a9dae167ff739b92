/*
 * Keeps this process connected to the client service over XPC. setup() exports a
 * QelNotificationCenterImpl on a Mach service connection. Each loss of that connection is handled
 * on the main queue: the connection is dropped and a one-shot retry timer is armed, and when the
 * timer fires it calls setup() again. The scheduler (notificationCenter_) is built at the first
 * setup() and handed to every later exported object, so the same instance outlives reconnections.
 * Events from the scheduler and the default handler come back through a weak sender to the current
 * connection's remote proxy, and are dropped while there is none.
 */
#include "QelNotificationCenterServerManager.h"

#include "Dispatch/Queue.h"
#include "IQelNotificationCenter.h"
#include "IQelNotificationCenterClient.h"
#include "MLog.h"
#include "QelIPCConstants.h"
#include "QelNotificationCenter.h"
#include "QelDefaultNotificationHandler.h"
#include "QelNotificationCenterImpl.h"
#include "QelNotificationLinkClasses.h"

namespace {

// The scheduler and the default handler reach the server manager through this, so that the
// server manager (which owns them) is not kept alive by them.
class WeakEventSender : public IQelGAEventSender {
public:
    explicit WeakEventSender(std::weak_ptr<QelNotificationCenterServerManager> target) : target_(std::move(target)) {}
    void sendWithEvent(const std::shared_ptr<GAEvent>& event) override {
        // If the manager is already gone, lock() yields null and the event is dropped rather than
        // keeping the manager alive.
        if (auto t = target_.lock()) t->sendWithEvent(event);
    }

private:
    std::weak_ptr<QelNotificationCenterServerManager> target_;
};

}  // namespace

QelNotificationCenterServerManager::QelNotificationCenterServerManager(PresenterFactory makePresenter,
                                                                       DefaultHandlerFactory makeDefaultHandler)
    : makePresenter_(std::move(makePresenter)), makeDefaultHandler_(std::move(makeDefaultHandler)) {}

std::shared_ptr<QelNotificationCenterServerManager> QelNotificationCenterServerManager::make(
    PresenterFactory makePresenter, DefaultHandlerFactory makeDefaultHandler) {
    return std::make_shared<QelNotificationCenterServerManager>(std::move(makePresenter),
                                                                std::move(makeDefaultHandler));
}

void QelNotificationCenterServerManager::setup() {
    auto exportedInterface = xpc::Interface::interfaceWithProtocol<IQelNotificationCenter>();
    const auto& classes = qelNotificationLinkClasses();
    // Restricts argument 0 of each of the three notification-carrying selectors to the classes
    // from qelNotificationLinkClasses().
    exportedInterface->setClasses(classes, "deliverWithNotification:", 0, false);
    exportedInterface->setClasses(classes, "scheduleWithNotification:", 0, false);
    exportedInterface->setClasses(classes, "updateWithNotification:", 0, false);

    auto connection = xpc::Connection::initWithMachServiceName(kQelNotificationCenterClientServiceName(), 0);
    connection->setExportedInterface(exportedInterface);
    auto exportedObject = std::make_shared<QelNotificationCenterImpl>();
    // Runs only on the first setup(); after a reconnection the existing scheduler is reused and
    // only gets a new exported object.
    if (!notificationCenter_) {
        // The manager must be owned by a shared_ptr (as make() does); otherwise weak_from_this()
        // is empty and every event through this sender is silently dropped.
        auto eventSender = std::make_shared<WeakEventSender>(weak_from_this());
        std::shared_ptr<QelINotificationHandler> defaultHandler =
            makeDefaultHandler_ ? makeDefaultHandler_(eventSender)
                                : std::make_shared<QelDefaultNotificationHandler>(eventSender);
        notificationCenter_ = std::make_shared<QelNotificationCenter>(defaultHandler, eventSender, makePresenter_);
    }
    exportedObject->notificationCenter = notificationCenter_;
    connection->setExportedObject(exportedObject);
    connection->setRemoteObjectInterface(xpc::Interface::interfaceWithProtocol<IQelNotificationCenterClient>());

    std::weak_ptr<QelNotificationCenterServerManager> weak = weak_from_this();
    std::weak_ptr<xpc::Connection> weakConnection = connection;
    // Both handlers hold only weak references, so neither the connection nor the manager keeps
    // itself alive through them. Passing the reporting connection lets resetConnection ignore late
    // reports from an older connection.
    auto reset = [weak, weakConnection] {
        dispatch::Queue::main()->async([weak, weakConnection] {
            if (auto me = weak.lock()) me->resetConnection(weakConnection.lock());
        });
    };
    connection->setInvalidationHandler([reset] {
        MLog("invalidation Handler", "setup()");
        reset();
    });
    connection->setInterruptionHandler([reset] {
        MLog("interruption Handler", "setup()");
        reset();
    });
    // resetConnection acts only on a connection equal to connection_, so later loss reports are
    // checked against this pointer.
    connection_ = connection;
    connection->resume();

    auto proxy = connection->remoteObjectProxy();
    // A proxy that does not conform gets no setupConnection(), and remoteObject stays unset.
    if (proxy->conformsToProtocol("IQelNotificationCenterClient")) {
        if (auto client = xpc::proxyAs<IQelNotificationCenterClient>(proxy)) {
            client->setupConnection();
            exportedObject->remoteObject = client;
        }
    }
}

void QelNotificationCenterServerManager::resetConnection(const std::shared_ptr<xpc::Connection>& lost) {
    // Dropped already, or a late report of an earlier connection: the current one stays.
    if (!connection_ || connection_ != lost) return;
    auto dropped = std::move(connection_);
    connection_ = nullptr;
    // Invalidating can report this same connection again; that later call finds connection_ empty
    // and returns at the first check.
    dropped->invalidate();
    // A pending timer is kept, so two losses within 5 seconds still lead to a single setup().
    if (!retryTimer_)
        retryTimer_ = foundation::Timer::scheduled(5.0, false, weak_from_this(),
                                                   &QelNotificationCenterServerManager::retryTimerDidFire);
}

void QelNotificationCenterServerManager::retryTimerDidFire(foundation::Timer&) {
    // Cleared before setup() so a loss of the new connection can arm a fresh timer.
    if (retryTimer_) retryTimer_->invalidate();
    retryTimer_ = nullptr;
    setup();
}

void QelNotificationCenterServerManager::sendWithEvent(const std::shared_ptr<GAEvent>& event) {
    if (!connection_) return;
    auto proxy = connection_->remoteObjectProxy();
    if (!proxy->conformsToProtocol("IQelNotificationCenterClient")) return;
    if (auto client = xpc::proxyAs<IQelNotificationCenterClient>(proxy)) client->sendWithEvent(event);
}

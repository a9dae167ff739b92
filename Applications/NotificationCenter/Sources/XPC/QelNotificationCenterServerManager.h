#pragma once
// The program's link to its peer: builds and resumes the connection, rebuilds it 5 seconds after
// each loss (one retry timer at a time), and owns the one scheduler of the process, which
// outlives every reconnection. All of its state lives on the main thread.

#include <functional>
#include <memory>

#include "Foundation/Timer.h"
#include "IQelGAEventSender.h"
#include "QelINotificationHandler.h"
#include "XPC/Connection.h"

class QelNotificationCenter;

class QelNotificationCenterServerManager : public IQelGAEventSender,
                                           public std::enable_shared_from_this<QelNotificationCenterServerManager> {
public:
    // Makes the default handler of the scheduler with its event sender (the server manager);
    // without one it is a QelDefaultNotificationHandler. Tests put their own in.
    using DefaultHandlerFactory =
        std::function<std::shared_ptr<QelINotificationHandler>(std::shared_ptr<IQelGAEventSender> eventSender)>;
    static void setDefaultHandlerFactory(DefaultHandlerFactory factory);

    // All fields empty.
    static std::shared_ptr<QelNotificationCenterServerManager> make();

    // Builds and resumes a new connection: once at start, then after each loss.
    void setup();
    // IQelGAEventSender: to the peer, or dropped without a connection.
    void sendWithEvent(const std::shared_ptr<GAEvent>& event) override;
    void retryTimerDidFire(foundation::Timer& timer);

    // The classes that may arrive as the notification of a schedule, deliver or update call.
    static const xpc::ClassNameSet& notificationClasses();

    const std::shared_ptr<xpc::Connection>& connection() const { return connection_; }
    const std::shared_ptr<foundation::Timer>& retryTimer() const { return retryTimer_; }
    const std::shared_ptr<QelNotificationCenter>& notificationCenter() const { return notificationCenter_; }

    QelNotificationCenterServerManager() = default;

private:
    // The common body of both handlers, for the connection that reported its loss.
    void resetConnection(const std::shared_ptr<xpc::Connection>& lost);

    std::shared_ptr<xpc::Connection> connection_;
    std::shared_ptr<foundation::Timer> retryTimer_;
    std::shared_ptr<QelNotificationCenter> notificationCenter_;
};

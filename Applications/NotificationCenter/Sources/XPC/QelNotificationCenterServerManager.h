#pragma once
// The program's link to its peer: builds and resumes the connection, rebuilds it 5 seconds after
// each loss (one retry timer at a time), and owns the one scheduler of the process, which
// outlives every reconnection. All of its state lives on the main thread.

#include <functional>
#include <memory>

#include "Foundation/Timer.h"
#include "IQelGAEventSender.h"
#include "QelINotificationHandler.h"
#include "QelINotificationPresenter.h"
#include "XPC/Connection.h"

class QelNotificationCenter;

class QelNotificationCenterServerManager : public IQelGAEventSender,
                                           public std::enable_shared_from_this<QelNotificationCenterServerManager> {
public:
    using PresenterFactory = std::function<std::shared_ptr<QelINotificationPresenter>()>;
    // Makes the default handler of the scheduler with its event sender (the server manager);
    // without one it is a QelDefaultNotificationHandler.
    using DefaultHandlerFactory =
        std::function<std::shared_ptr<QelINotificationHandler>(std::shared_ptr<IQelGAEventSender> eventSender)>;

    // All fields empty; the scheduler, made at the first setup(), presents through what
    // `makePresenter` makes.
    static std::shared_ptr<QelNotificationCenterServerManager> make(PresenterFactory makePresenter,
                                                                    DefaultHandlerFactory makeDefaultHandler = nullptr);

    // Builds and resumes a new connection: once at start, then after each loss.
    void setup();
    // IQelGAEventSender: to the peer, or dropped without a connection.
    void sendWithEvent(const std::shared_ptr<GAEvent>& event) override;
    void retryTimerDidFire(foundation::Timer& timer);

    const std::shared_ptr<xpc::Connection>& connection() const { return connection_; }
    const std::shared_ptr<foundation::Timer>& retryTimer() const { return retryTimer_; }
    const std::shared_ptr<QelNotificationCenter>& notificationCenter() const { return notificationCenter_; }

    QelNotificationCenterServerManager(PresenterFactory makePresenter, DefaultHandlerFactory makeDefaultHandler);

private:
    // The common body of both handlers, for the connection that reported its loss.
    void resetConnection(const std::shared_ptr<xpc::Connection>& lost);

    std::shared_ptr<xpc::Connection> connection_;
    std::shared_ptr<foundation::Timer> retryTimer_;
    std::shared_ptr<QelNotificationCenter> notificationCenter_;
    PresenterFactory makePresenter_;
    DefaultHandlerFactory makeDefaultHandler_;
};

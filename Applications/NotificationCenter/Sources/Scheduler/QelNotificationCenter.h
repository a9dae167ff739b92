/*
 * Declares the scheduler, which holds a queue of waiting notifications, at most one active
 * notification, one timer, and handlers keyed by notification identifier. Callers schedule,
 * deliver, update, remove or validate notifications through the scheduler interface. The presenter
 * reports back through the delegate interface, and only the hide report clears
 * activeNotification_. startTimer passes the two public timer actions as member pointers. The
 * center has to be owned by a shared pointer for the presenter's delegate and the timers' weak
 * references to reach it.
 */
#pragma once
// The scheduler: which notification is on screen, when the next may come, and who hears the
// user's choice. One per process, on the main thread; it and its presenter keep each other.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Timer.h"
#include "IQelGAEventSender.h"
#include "QelINotificationCenter.h"
#include "QelINotificationHandler.h"
#include "QelINotificationPresenter.h"
#include "QelINotificationPresenterDelegate.h"

class QelNotification;

class QelNotificationCenter : public QelINotificationCenter,
                              public QelINotificationPresenterDelegate,
                              public std::enable_shared_from_this<QelNotificationCenter> {
public:
    using PresenterFactory = std::function<std::shared_ptr<QelINotificationPresenter>()>;

    // The default handler hears what no registered handler takes; closes without a handler go
    // to its event sender. The presenter is made by `makePresenter` on first use; without one,
    // nothing is shown.
    QelNotificationCenter(std::shared_ptr<QelINotificationHandler> defaultHandler,
                          std::shared_ptr<IQelGAEventSender> eventSender, PresenterFactory makePresenter);

    // QelINotificationScheduler
    void scheduleWithNotification(const std::shared_ptr<QelNotification>& notification) override;
    // Presents at once, hiding any active notification, with no priority or pacing check.
    void deliverWithNotification(const std::shared_ptr<QelNotification>& notification) override;
    void removeWithNotificationIdentifier(const std::string& identifier) override;
    // Calls the handler synchronously with whether the identifier is active or queued.
    void validateNotificationWithId(const std::string& identifier,
                                    std::function<void(bool)> completionHandler) override;
    // Refreshes the visible view when the identifier is active; otherwise it updates the queue by
    // type.
    void updateWithNotification(const std::shared_ptr<QelNotification>& notification) override;

    // QelINotificationCenter
    void registerHandler(const std::shared_ptr<QelINotificationHandler>& handler,
                         const std::string& identifier) override;
    // Unregisters by identifier; the handler argument is ignored.
    void unregisterHandler(const std::shared_ptr<QelINotificationHandler>& handler,
                           const std::string& identifier) override;

    // QelINotificationPresenterDelegate
    void notificationPresenterDidPresentNotification(QelINotificationPresenter& presenter,
                                                     const std::shared_ptr<QelNotification>& notification) override;
    // The only place activeNotification_ is cleared.
    void notificationPresenterDidHideNotification(QelINotificationPresenter& presenter,
                                                  const std::shared_ptr<QelNotification>& notification) override;
    void notificationPresenterDidCloseNotification(QelINotificationPresenter& presenter,
                                                   const std::shared_ptr<QelNotification>& notification) override;
    // Goes to the handler registered for the identifier, or else to the default handler.
    void notificationPresenterDidHandleActionForNotification(
        QelINotificationPresenter& presenter, const std::shared_ptr<QelNotification>& notification) override;
    void notificationPresenterDidHandleAdditionalActionForNotification(
        QelINotificationPresenter& presenter, const std::shared_ptr<QelNotificationAction>& action,
        const std::shared_ptr<QelNotification>& notification) override;

    // Timer actions.
    void bannerPresentingTimerDidFire();
    // Hides the active notification and then shows the queue's front.
    void interNotificationsTimerDidFire();

    // Read-only views of the state, for the program's diagnostics and tests.
    const std::vector<std::shared_ptr<QelNotification>>& notificationsQueue() const { return notificationsQueue_; }
    // Null while nothing is on screen.
    const std::shared_ptr<QelNotification>& activeNotification() const { return activeNotification_; }
    // Null when no banner timeout or pacing interval is pending.
    const std::shared_ptr<foundation::Timer>& timer() const { return timer_; }

private:
    // Presents a copy of the queue's front; does nothing on an empty queue.
    void showNextNotification();
    void invalidateActiveNotification();
    // Seconds between notifications, taken from debug settings or 3600 by default.
    double interNotificationsTimeInterval() const;

    // Creates the presenter lazily and sets this center as its delegate; the result may be null.
    QelINotificationPresenter* presenter();
    void present(const std::shared_ptr<QelNotification>& notification);
    void hide(const std::shared_ptr<QelNotification>& notification);
    // Replaces any existing timer.
    void startTimer(double interval, void (QelNotificationCenter::*action)());
    std::shared_ptr<QelINotificationHandler> handlerFor(const std::shared_ptr<QelNotification>& notification) const;

    // Waiting notifications, with the front shown next; since entries come in only through
    // QelNotificationList::updateWithNotification, there is at most one per type.
    std::vector<std::shared_ptr<QelNotification>> notificationsQueue_;
    // Handlers keyed by notification identifier, one for each identifier.
    std::map<std::string, std::shared_ptr<QelINotificationHandler>> handlers_;
    // The one pending timer, used for the banner timeout, a default notification's interval, or
    // pacing.
    std::shared_ptr<foundation::Timer> timer_;
    // Set by the present report and cleared by the hide report.
    std::shared_ptr<QelNotification> activeNotification_;
    // Hears the actions and additional actions that no registered handler takes; it is not used
    // for closes.
    std::shared_ptr<QelINotificationHandler> defaultHandler_;
    std::shared_ptr<IQelGAEventSender> eventSender_;
    // Made by makePresenter_ when first needed; it holds this center as its delegate.
    std::shared_ptr<QelINotificationPresenter> presenter_;
    PresenterFactory makePresenter_;
};

/*
 * Decides which notification the presenter shows and when, and passes the user's choices on to
 * handlers. scheduleWithNotification either presents a notification at once or queues it. From
 * then on, the presenter's reports drive the state: a present report takes the notification out of
 * the queue, makes it active and starts a timer, and a hide report clears it. When a timer fires,
 * it hides what is active and either starts pacing or shows the queue's front. Priority 1
 * notifications skip pacing.
 */
#include "QelNotificationCenter.h"

#include <algorithm>
#include <cmath>

#include "DebugSettingsProvider.h"
#include "Foundation/Values.h"
#include "GAEvent.h"
#include "QelNotification+Fields.h"
#include "QelNotificationList+Extensions.h"

namespace {

constexpr double kBannerPresentingTimeInterval = 5.0;
constexpr double kDefaultInterNotificationsTimeInterval = 3600.0;
// Subtracted from the pacing interval after a banner, so that banner time plus pacing adds up to
// the full interval.
constexpr double kInterNotificationsTimeIntervalOffset = -5.0;
// Only exactly this priority pre-empts when scheduled, but any active priority at or above it
// blocks a pre-empting one.
constexpr std::int64_t kPreemptingPriority = 1;
constexpr const char* kDebugSettingsDomain = "notificationCenter";
// A debug setting in kDebugSettingsDomain that overrides the pacing interval, in seconds.
constexpr const char* kMaxPresentingTimeIntervalKey = "MaxPresentingTimeInterval";

}  // namespace

QelNotificationCenter::QelNotificationCenter(std::shared_ptr<QelINotificationHandler> defaultHandler,
                                             std::shared_ptr<IQelGAEventSender> eventSender,
                                             PresenterFactory makePresenter)
    : defaultHandler_(std::move(defaultHandler)),
      eventSender_(std::move(eventSender)),
      makePresenter_(std::move(makePresenter)) {}

QelINotificationPresenter* QelNotificationCenter::presenter() {
    if (!presenter_) {
        // If the factory is missing or returns null, presenter_ stays null and the next call tries
        // again; present and hide then do nothing.
        if (makePresenter_) presenter_ = makePresenter_();
        // The presenter keeps its scheduler; a scheduler not owned by a shared pointer gives none.
        if (presenter_) presenter_->setDelegate(weak_from_this().lock());
    }
    return presenter_.get();
}

void QelNotificationCenter::present(const std::shared_ptr<QelNotification>& notification) {
    // Presenting does not itself set activeNotification_; that waits for the presenter's present
    // report.
    if (auto* shown = presenter()) shown->present(notification);
}

void QelNotificationCenter::hide(const std::shared_ptr<QelNotification>& notification) {
    if (auto* shown = presenter()) shown->hide(notification);
}

void QelNotificationCenter::scheduleWithNotification(const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    if (notificationPriority(*notification) == kPreemptingPriority) {
        // Pacing never holds a pre-empting notification back; only what is on screen can.
        if (!activeNotification_) {
            // With nothing on screen, the notification is shown now and everything queued is
            // dropped.
            present(notification);
            notificationsQueue_.clear();
        } else if (notificationPriority(*activeNotification_) >= kPreemptingPriority) {
            // A notification at or above the pre-empting priority that is already on screen wins;
            // the new one is dropped, not queued.
            return;
        } else {
            // The local copy keeps the active notification alive even if the hide report clears
            // activeNotification_ during the call.
            auto active = activeNotification_;
            hide(active);
            present(notification);
            notificationsQueue_.clear();
        }
        return;
    }
    // A valid timer means a banner is timing out or pacing is running. The notification then waits
    // in the queue, replacing any queued one of the same type.
    if (activeNotification_ || (timer_ && timer_->isValid())) {
        QelNotificationList::updateWithNotification(notificationsQueue_, notification);
    } else {
        present(notification);
    }
}

// Shows the notification now, regardless of priority, queue or timers, hiding whatever is active;
// the queue is left unchanged.
void QelNotificationCenter::deliverWithNotification(const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    if (auto active = activeNotification_) hide(active);
    present(notification);
}

void QelNotificationCenter::updateWithNotification(const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    // When the identifier matches the active one, the visible view is refreshed only if the
    // notification and view kinds form one of the two pairs below. Any other match is dropped, not
    // queued.
    if (activeNotification_ && sameIdentifier(*activeNotification_, *notification)) {
        auto* shown = presenter();
        auto viewController = shown ? shown->notificationViewController() : nullptr;
        if (!viewController) return;
        auto updating = std::dynamic_pointer_cast<QelINotificationViewUpdating>(viewController);
        if (!updating) return;
        if (notification->isKindOfClass("QelRemindNotification") &&
            viewController->isKindOfClass("NotificationReminderViewController")) {
            updating->update(notification);
        }
        if (notification->isKindOfClass("QelBannerNotification") &&
            viewController->isKindOfClass("QelNotificationViewController")) {
            updating->update(notification);
        }
        return;
    }
    // The queue is matched by type, not by identifier, so this replaces any queued notification of
    // the same type and moves the new one to the back.
    QelNotificationList::updateWithNotification(notificationsQueue_, notification);
}

// Hides the active notification if it matches and removes the first queued match. A timer that is
// already running is left alone, so pacing still applies.
void QelNotificationCenter::removeWithNotificationIdentifier(const std::string& identifier) {
    if (activeNotification_ && hasIdentifier(*activeNotification_, identifier)) {
        auto active = activeNotification_;
        hide(active);
    }
    QelNotificationList::remove(notificationsQueue_, identifier);
}

void QelNotificationCenter::validateNotificationWithId(const std::string& identifier,
                                                       std::function<void(bool)> completionHandler) {
    // Answers synchronously: true when the identifier is on screen or anywhere in the queue.
    bool known = (activeNotification_ && hasIdentifier(*activeNotification_, identifier)) ||
                 std::any_of(notificationsQueue_.begin(), notificationsQueue_.end(),
                             [&](const auto& n) { return hasIdentifier(*n, identifier); });
    if (completionHandler) completionHandler(known);
}

void QelNotificationCenter::registerHandler(const std::shared_ptr<QelINotificationHandler>& handler,
                                            const std::string& identifier) {
    if (!handler) return;
    // One handler per identifier; registering again replaces the earlier handler.
    handlers_[identifier] = handler;
}

void QelNotificationCenter::unregisterHandler(const std::shared_ptr<QelINotificationHandler>&,
                                              const std::string& identifier) {
    // Erases by identifier alone; the handler argument is not compared.
    handlers_.erase(identifier);
}

void QelNotificationCenter::showNextNotification() {
    // An empty queue leaves the screen empty. Because timer_ has already been reset on this path,
    // the next scheduled notification is presented at once.
    if (notificationsQueue_.empty()) return;
    // A copy: the presentation report takes the element out of the queue while it is presented.
    auto next = notificationsQueue_.front();
    present(next);
}

void QelNotificationCenter::invalidateActiveNotification() {
    // Drops the timer and then hides what is on screen; each caller decides which timer, if any,
    // to start next.
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    if (auto active = activeNotification_) hide(active);
}

void QelNotificationCenter::bannerPresentingTimerDidFire() {
    invalidateActiveNotification();
    // With the 3600-second default, this waits 3595 seconds, so the next notification comes 3600
    // seconds after the banner appeared.
    startTimer(interNotificationsTimeInterval() + kInterNotificationsTimeIntervalOffset,
               &QelNotificationCenter::interNotificationsTimerDidFire);
}

void QelNotificationCenter::interNotificationsTimerDidFire() {
    // Ends a default notification that stayed for the whole interval, or ends pacing after a
    // banner, and then shows the queue's front, if there is one.
    invalidateActiveNotification();
    showNextNotification();
}

double QelNotificationCenter::interNotificationsTimeInterval() const {
    auto provider = DebugSettingsProvider::defaultProvider();
    // Falls back to 3600 seconds when there is no provider, no settings for the domain, no numeric
    // value, or a NaN or infinite value.
    if (!provider) return kDefaultInterNotificationsTimeInterval;
    auto settings = provider->settingsForDomain(kDebugSettingsDomain);
    if (!settings) return kDefaultInterNotificationsTimeInterval;
    auto value = foundation::doubleValue(settings->objectForKey(kMaxPresentingTimeIntervalKey));
    // A NaN or infinite interval would leave the pacing timer unable to fire sensibly.
    if (!value || !std::isfinite(*value)) return kDefaultInterNotificationsTimeInterval;
    return *value;
}

void QelNotificationCenter::startTimer(double interval, void (QelNotificationCenter::*action)()) {
    if (timer_) timer_->invalidate();
    // Invalidates and replaces any earlier timer, so at most one is pending. The weak reference
    // means the timer does not keep the center alive.
    timer_ = foundation::Timer::scheduled(interval, false, weak_from_this(), action);
}

std::shared_ptr<QelINotificationHandler> QelNotificationCenter::handlerFor(
    const std::shared_ptr<QelNotification>& notification) const {
    // Callers check the notification for null first; the lookup is by exact identifier.
    auto it = handlers_.find(notification->identifier());
    return it == handlers_.end() ? nullptr : it->second;
}

void QelNotificationCenter::notificationPresenterDidPresentNotification(
    QelINotificationPresenter&, const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    // The presented notification leaves the queue, which is how showNextNotification's front
    // element gets consumed.
    QelNotificationList::remove(notificationsQueue_, notification->identifier());
    activeNotification_ = notification;
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    // Default notifications stay for the whole pacing interval, after which the next one is shown;
    // every other kind stays 5 seconds as a banner.
    if (notification->isKindOfClass("QelDefaultNotification")) {
        startTimer(interNotificationsTimeInterval(), &QelNotificationCenter::interNotificationsTimerDidFire);
    } else {
        startTimer(kBannerPresentingTimeInterval, &QelNotificationCenter::bannerPresentingTimerDidFire);
    }
}

void QelNotificationCenter::notificationPresenterDidHideNotification(QelINotificationPresenter&,
                                                                     const std::shared_ptr<QelNotification>&) {
    // Clears the active notification whatever was hidden; the timer is untouched, so pacing goes
    // on.
    activeNotification_.reset();
}

void QelNotificationCenter::notificationPresenterDidCloseNotification(
    QelINotificationPresenter&, const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    // A registered handler takes the close. Otherwise the center sends the alertCancel event
    // itself, and the default handler is not asked.
    if (auto handler = handlerFor(notification)) {
        handler->handleCloseForNotification(notification);
        return;
    }
    if (!eventSender_) return;
    eventSender_->sendWithEvent(GAEvent::make("app", GAEvent::Action::alertCancel, notification->identifier(),
                                              std::nullopt, std::nullopt, std::nullopt));
}

void QelNotificationCenter::notificationPresenterDidHandleActionForNotification(
    QelINotificationPresenter&, const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    if (auto handler = handlerFor(notification)) {
        handler->handleActionForNotification(notification);
    } else if (defaultHandler_) {
        defaultHandler_->handleActionForNotification(notification);
    }
}

void QelNotificationCenter::notificationPresenterDidHandleAdditionalActionForNotification(
    QelINotificationPresenter&, const std::shared_ptr<QelNotificationAction>& action,
    const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    if (auto handler = handlerFor(notification)) {
        // A registered handler that does not respond to additional actions receives nothing. The
        // default handler is used only when no handler is registered for the identifier.
        if (handler->respondsToHandleAdditionalAction()) handler->handleAdditionalAction(action, notification);
    } else if (defaultHandler_) {
        defaultHandler_->handleAdditionalAction(action, notification);
    }
}

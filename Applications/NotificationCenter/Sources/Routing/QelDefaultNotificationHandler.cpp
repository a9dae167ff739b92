/*
 * Turns the user's choice on a notification into a command to the main application and, for most
 * types, an analytics event. It chooses by the notification's type and uses its identifier as the
 * event label. The application service is made through the factory on the first command and reused
 * after that. Events go through the event sender and are skipped when it is null. A close sends
 * only an alertCancel event, and the preferences action is the only additional action acted on.
 */
#include "QelDefaultNotificationHandler.h"

#include "GAEvent.h"
#include "MacroConstantsProvider.h"
#include "QelAlertNotification.h"
#include "QelIPCConstants.h"
#include "QelMainApplicationService.h"
#include "QelNotification.h"
#include "QelNotificationAction.h"

namespace {

constexpr const char* kPreferencesIdentifier = "PreferencesIdentifier";

// Every event built here uses the "app" category.
std::shared_ptr<GAEvent> appEvent(GAEvent::Action action, std::string label) {
    return GAEvent::make("app", action, std::move(label));
}

}  // namespace

QelDefaultNotificationHandler::QelDefaultNotificationHandler(std::shared_ptr<IQelGAEventSender> eventSender,
                                                             ServiceFactory makeService)
    : eventSender_(std::move(eventSender)), makeService_(std::move(makeService)) {
    // A null factory is replaced, so applicationService() always has a factory to call.
    if (!makeService_)
        makeService_ = [] {
            return std::make_shared<QelMainApplicationService>(MacroConstantsProvider::mainBundleLocation());
        };
}

QelIMainApplicationService& QelDefaultNotificationHandler::applicationService() {
    // Made on the first command, so a handler that only reports closes never creates the service.
    if (!applicationService_) applicationService_ = makeService_();
    return *applicationService_;
}

void QelDefaultNotificationHandler::handleActionForNotification(const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    const std::string& identifier = notification->identifier();
    // Command first, then its event: the main application hears of the choice before analytics.
    auto commandThenEvent = [&](void (QelIMainApplicationService::*command)(), GAEvent::Action action) {
        // The event is built before the command runs but sent after it; without an event sender,
        // only the command happens.
        auto event = appEvent(action, identifier);
        (applicationService().*command)();
        if (eventSender_) eventSender_->sendWithEvent(event);
    };
    switch (notification->type()) {
        case QelNotificationType::junk:
            commandThenEvent(&QelIMainApplicationService::openAssistantHome, GAEvent::Action::alertCleanJunk);
            break;
        case QelNotificationType::leftovers: {
            const auto& info = notification->userInfo();
            // Leftovers needs a non-empty userInfo holding a string app ID under
            // kRemovalApplicationID; otherwise nothing happens. No event is sent on either path.
            if (!info || info->count() == 0) return;
            auto appID = foundation::stringValue(info->objectForKey(kRemovalApplicationID()));
            if (!appID) return;
            applicationService().openLeftoversForAppID(*appID);
            break;
        }
        case QelNotificationType::duplicates:
            commandThenEvent(&QelIMainApplicationService::openDuplicateScanResults,
                             GAEvent::Action::alertCheckDuplicates);
            break;
        case QelNotificationType::bigFiles:
            commandThenEvent(&QelIMainApplicationService::openBigFilesScanResults, GAEvent::Action::alertManageFiles);
            break;
        // Opens the cleaning results without sending an event.
        case QelNotificationType::cleaningResults: applicationService().openCleanResults(); break;
        case QelNotificationType::applicationUpdate:
            commandThenEvent(&QelIMainApplicationService::openCheckForUpdates, GAEvent::Action::alertUpdateZendroPro);
            break;
        case QelNotificationType::discount: {
            // Only an alert notification carries actions; the discount type sends an event and no
            // command.
            auto alert = foundation::as<QelAlertNotification>(notification);
            if (!alert) return;
            auto actions = alert->additionalActions();
            if (!actions || actions->empty() || !actions->front()) return;
            // An action identifier "spring" gives the label "use_spring_discount"; a missing
            // identifier gives "use__discount".
            std::string label = "use_" + actions->front()->identifier().value_or("") + "_discount";
            if (eventSender_) eventSender_->sendWithEvent(appEvent(GAEvent::Action::notificationDiscount, label));
            break;
        }
        // Other types are ignored, with neither a command nor an event.
        default: break;
    }
}

void QelDefaultNotificationHandler::handleAdditionalAction(const std::shared_ptr<QelNotificationAction>& action,
                                                           const std::shared_ptr<QelNotification>& /*notification*/) {
    // A null action or any other action identifier does nothing, and the notification is not used.
    if (action && action->identifier() == kPreferencesIdentifier) applicationService().openPreferences();
}

void QelDefaultNotificationHandler::handleCloseForNotification(const std::shared_ptr<QelNotification>& notification) {
    if (!notification) return;
    // Sends the same kind of alertCancel event, labelled with the identifier, that the scheduler
    // sends itself when no handler is registered.
    if (eventSender_) eventSender_->sendWithEvent(appEvent(GAEvent::Action::alertCancel, notification->identifier()));
}

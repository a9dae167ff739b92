#pragma once
// What the program does itself with a choice for which the peer registered no handler: a command
// to the main application, then an analytics event to the peer.

#include <functional>
#include <memory>

#include "IQelGAEventSender.h"
#include "QelIMainApplicationService.h"
#include "QelINotificationHandler.h"

class QelDefaultNotificationHandler : public QelINotificationHandler {
public:
    using ServiceFactory = std::function<std::shared_ptr<QelIMainApplicationService>()>;

    // The service is made on first use by `makeService` (by default a QelMainApplicationService
    // for the main bundle location) and kept for the handler's life.
    explicit QelDefaultNotificationHandler(std::shared_ptr<IQelGAEventSender> eventSender,
                                           ServiceFactory makeService = nullptr);

    const std::shared_ptr<IQelGAEventSender>& eventSender() const { return eventSender_; }

    void handleActionForNotification(const std::shared_ptr<QelNotification>& notification) override;
    void handleCloseForNotification(const std::shared_ptr<QelNotification>& notification) override;
    bool respondsToHandleAdditionalAction() const override { return true; }
    void handleAdditionalAction(const std::shared_ptr<QelNotificationAction>& action,
                                const std::shared_ptr<QelNotification>& notification) override;

private:
    QelIMainApplicationService& applicationService();

    std::shared_ptr<IQelGAEventSender> eventSender_;
    ServiceFactory makeService_;
    std::shared_ptr<QelIMainApplicationService> applicationService_;
};

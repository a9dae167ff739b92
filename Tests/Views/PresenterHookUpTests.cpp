/*
 * Checks that the presenter chooses the view controller by the notification's class and sets
 * itself as that controller's delegate.
 */
#include "NotificationReminderViewController.h"
#include "QelAlertNotification.h"
#include "QelDiscountNotificationViewController.h"
#include "QelNotificationPresenter.h"
#include "QelNotificationType.h"
#include "QelRemindNotification.h"
#include "ViewsTestSupport.h"

namespace {

TEST_F(ViewsTest, PresenterMakesTheDiscountBannerAndTheReminderView) {
    auto presenter = std::make_shared<QelNotificationPresenter>();
    auto offer = QelAlertNotification::initWithIdentifier("d", "Offer", "Half price", QelNotificationType::discount);
    presenter->present(offer);
    auto discount = foundation::as<QelDiscountNotificationViewController>(presenter->notificationViewController());
    ASSERT_TRUE(discount);
    EXPECT_EQ(discount->delegate, presenter);
    EXPECT_TRUE(discount->discountViewController);

    // Same discount type as the offer, yet a QelRemindNotification gets the reminder view, whose
    // delegate is held weakly and so read through lock().
    auto remind = QelRemindNotification::initWithIdentifier("r", "Reminder", "Text", QelNotificationType::discount);
    presenter->present(remind);
    auto reminder = foundation::as<NotificationReminderViewController>(presenter->notificationViewController());
    ASSERT_TRUE(reminder);
    EXPECT_EQ(reminder->delegate.lock(), presenter);
    presenter->hide(remind);
}

}  // namespace

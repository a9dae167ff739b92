#pragma once
// The discount offer's banner: the banner with its buttons restyled and a 30-minute countdown
// that closes it, as its close button would, one second after reaching zero. Once the offer is
// answered or its window hides, the countdown stops for good: a late close would answer the
// offer a second time and hide whatever the window shows by then.

#include <memory>
#include <optional>
#include <string>

#include "QelDiscountViewController.h"
#include "QelNotificationViewController.h"

class QelDiscountNotificationViewController : public QelNotificationViewController {
    QEL_OBJECT_CLASS("QelDiscountNotificationViewController")
public:
    using QelNotificationViewController::QelNotificationViewController;

    static constexpr long kCountdownSeconds = 1800;

    std::weak_ptr<appkit::View> leftViewOutlet;
    std::shared_ptr<QelDiscountViewController> discountViewController;

    std::optional<std::string> nibName() const override { return "QelDiscountNotificationViewController"; }
    void viewDidLoad() override;
    void viewDidDisappear() override;
    void handleCloseButton(const foundation::ObjectPtr& sender) override;
    void handleActionButton(const foundation::ObjectPtr& sender) override;

private:
    void stopCountdown();
};

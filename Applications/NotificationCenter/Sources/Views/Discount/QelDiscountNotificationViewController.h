#pragma once
// The discount offer's banner: the banner with its buttons restyled and a 30-minute countdown
// that closes it, as its close button would, one second after reaching zero.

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
};

/*
 * Builds the discount banner on top of the base banner. After the base view loads, it creates a
 * countdown whose time-over callback reports a close to the delegate, as the close button would.
 * It places the countdown's view inside the left container and restyles both buttons. Closing,
 * acting and disappearing all stop the countdown before anything else, so its callback cannot fire
 * after the banner has been answered or hidden.
 */
#include "QelDiscountNotificationViewController.h"

#include "AppKit/Bindings.h"
#include "Button.h"
#include "NSView+Extensions.h"
#include "QelAlertNotification.h"

QEL_REGISTER_CLASS(QelDiscountNotificationViewController, "QelNotificationViewController");

QEL_REGISTER_BINDINGS(QelDiscountNotificationViewController) {
    b.outlet("leftViewOutlet", &QelDiscountNotificationViewController::leftViewOutlet);
}

void QelDiscountNotificationViewController::viewDidLoad() {
    QelNotificationViewController::viewDidLoad();

    std::weak_ptr<QelDiscountNotificationViewController> weak =
        std::static_pointer_cast<QelDiscountNotificationViewController>(shared_from_this());
    // The callback captures only a weak pointer. The banner owns the countdown and the countdown
    // owns the callback, so a strong capture would make a cycle. If the banner is gone or has no
    // delegate, the expiry does nothing.
    discountViewController = std::make_shared<QelDiscountViewController>(kCountdownSeconds, [weak] {
        auto banner = weak.lock();
        if (!banner || !banner->delegate) return;
        // Local copies keep the delegate and the notification alive through the report, in case
        // the delegate releases this banner while handling it.
        auto d = banner->delegate;
        auto n = banner->notification;
        d->notificationViewControllerDidHandleCloseForNotification(*banner, n);
    });

    auto countdown = discountViewController->view();
    if (auto container = leftViewOutlet.lock(); container && countdown) {
        // The container's own setting is saved, switched off while the countdown is added and
        // pinned, and then put back, so only the countdown's layout mode stays changed.
        bool translates = container->translatesAutoresizingMaskIntoConstraints();
        container->setTranslatesAutoresizingMaskIntoConstraints(false);
        countdown->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(countdown);
        fillByWidth(countdown);
        fillByHeight(countdown);
        container->setTranslatesAutoresizingMaskIntoConstraints(translates);
        container->setNeedsLayout(true);
    }

    auto close = std::dynamic_pointer_cast<Button>(closeButton.lock());
    if (close) {
        auto alert = foundation::as<QelAlertNotification>(notification);
        // If the notification is not an alert, or is an alert without a close title, the close
        // button gets an empty title.
        close->setTitle(alert ? alert->closeButtonTitle().value_or("") : "");
        close->setKind(ButtonKind::secondary);
    }
    if (auto action = std::dynamic_pointer_cast<Button>(actionButton.lock())) action->setKind(ButtonKind::primary);
}

void QelDiscountNotificationViewController::stopCountdown() {
    if (discountViewController) discountViewController->stop();
}

void QelDiscountNotificationViewController::viewDidDisappear() {
    QelNotificationViewController::viewDidDisappear();
    // The base class handles the disappearance first, then the countdown stops for good.
    stopCountdown();
}

// The banner click reports through the action button's path, so it stops the countdown too.
void QelDiscountNotificationViewController::handleCloseButton(const foundation::ObjectPtr& sender) {
    stopCountdown();
    QelNotificationViewController::handleCloseButton(sender);
}

void QelDiscountNotificationViewController::handleActionButton(const foundation::ObjectPtr& sender) {
    // Stopping first means that if the delegate's handling of the action hides the banner, the
    // countdown cannot also close it.
    stopCountdown();
    QelNotificationViewController::handleActionButton(sender);
}

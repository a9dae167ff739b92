/*
 * Implements the base banner. The layout file fills the outlets and wires both buttons to their
 * handlers. The texts are written when the view will appear, and again whenever update() brings a
 * notification with the same identifier. A banner whose notification is not a default one gives up
 * its button area, once. Close, action and a click on the view each report to the strongly held
 * delegate, passing the current notification.
 */
#include "QelNotificationViewController.h"

#include <cstdio>

#include "AppKit/Bindings.h"
#include "ClickableView.h"
#include "QelDefaultNotification.h"

QEL_REGISTER_CLASS(QelNotificationViewController, "NSViewController");

QEL_REGISTER_BINDINGS(QelNotificationViewController) {
    using C = QelNotificationViewController;
    b.outlet("imageView", &C::imageView);
    b.outlet("titleTextField", &C::titleTextField);
    b.outlet("informativeTextField", &C::informativeTextField);
    b.outlet("actionButton", &C::actionButton);
    b.outlet("closeButton", &C::closeButton);
    b.outlet("buttonsViewWidthConstraint", &C::buttonsViewWidthConstraint);
    b.outlet("closeButtonLeftConstraint", &C::closeButtonLeftConstraint);
    b.outlet("closeButtonRightConstraint", &C::closeButtonRightConstraint);
    b.outlet("actionButtonLeftConstraint", &C::actionButtonLeftConstraint);
    b.outlet("actionButtonRightConstraint", &C::actionButtonRightConstraint);
    b.outlet("contentViewWidthConstraint", &C::contentViewWidthConstraint);
    b.action("handleActionButton:", &C::handleActionButton);
    b.action("handleCloseButton:", &C::handleCloseButton);
}

QelNotificationViewController::QelNotificationViewController(std::shared_ptr<QelBannerNotification> notification)
    : notification(std::move(notification)) {}

void QelNotificationViewController::viewWillAppear() {
    appkit::ViewController::viewWillAppear();
    updateViewContent();
}

void QelNotificationViewController::update(const std::shared_ptr<QelNotification>& newNotification) {
    auto banner = foundation::as<QelBannerNotification>(newNotification);
    // A non-banner, a banner with no current notification, and a different identifier are all
    // ignored, so the view never switches to another notification.
    if (!banner || !notification || banner->identifier() != notification->identifier()) return;
    notification = banner;
    updateViewContent();
}

void QelNotificationViewController::updateViewContent() {
    if (!notification) return;
    if (auto field = titleTextField.lock()) field->setStringValue(notification->title().value_or(""));
    if (auto field = informativeTextField.lock()) field->setStringValue(notification->inforamtiveText().value_or(""));
    // Only default notifications have an action title. They keep the button area and leave the
    // function here.
    if (auto withAction = foundation::as<QelDefaultNotification>(notification)) {
        if (auto button = actionButton.lock()) button->setTitle(withAction->actionButtonTitle().value_or(""));
        return;
    }
    // A banner without an action: the button area gives its width to the texts, once.
    if (buttonAreaCollapsed_) return;
    buttonAreaCollapsed_ = true;
    // Example: with the compensation at 70 and a content width constant of 300, the five button
    // constraints go to 0 and the content width becomes 370. The flag stops later updates from
    // adding 70 again, which would give 440.
    for (auto* outlet : {&buttonsViewWidthConstraint, &closeButtonLeftConstraint, &closeButtonRightConstraint,
                         &actionButtonLeftConstraint, &actionButtonRightConstraint})
        if (auto c = outlet->lock()) c->setConstant(0);
    if (auto c = contentViewWidthConstraint.lock()) c->setConstant(c->constant() + buttonCompensationWidth);
}

// The delegate may put another view in the window and so release this one: each report keeps the
// controller, its delegate and its notification alive until it returns.
void QelNotificationViewController::handleCloseButton(const foundation::ObjectPtr&) {
    auto keep = shared_from_this();
    auto d = delegate;
    auto n = notification;
    if (d) d->notificationViewControllerDidHandleCloseForNotification(*this, n);
}

void QelNotificationViewController::handleActionButton(const foundation::ObjectPtr&) {
    auto keep = shared_from_this();
    auto d = delegate;
    auto n = notification;
    if (d) d->notificationViewControllerDidHandleActionForNotification(*this, n);
}

void QelNotificationViewController::viewDidHandleClickEvent(const std::shared_ptr<ClickableView>&) {
    std::fputs("handl mouse down\n", stdout);
    std::fflush(stdout);
    // This goes through the virtual handler, so a subclass's override, such as the discount
    // banner's stop of its countdown, also runs for a click.
    handleActionButton(nullptr);
}

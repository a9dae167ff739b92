#pragma once
// The banner: a notification's title and text, an action button for notifications that have
// one, a close button, and a click anywhere else that counts as the action.

#include <memory>
#include <optional>
#include <string>

#include "AppKit/Button.h"
#include "AppKit/Control.h"
#include "AppKit/ImageView.h"
#include "AppKit/LayoutConstraint.h"
#include "AppKit/ViewController.h"
#include "ClickableViewDelegate.h"
#include "QelBannerNotification.h"
#include "QelINotificationPresenter.h"
#include "QelNotificationWebViewControllerDelegate.h"

class QelNotificationViewController : public appkit::ViewController,
                                      public ClickableViewDelegate,
                                      public QelINotificationViewUpdating {
    QEL_OBJECT_CLASS("QelNotificationViewController")
public:
    // The only way to make one; the view loads from nibName() when first needed.
    explicit QelNotificationViewController(std::shared_ptr<QelBannerNotification> notification);

    // Outlets, filled by the layout file.
    std::weak_ptr<appkit::ImageView> imageView;
    std::weak_ptr<appkit::TextField> titleTextField;
    std::weak_ptr<appkit::TextField> informativeTextField;
    std::weak_ptr<appkit::Button> actionButton;
    std::weak_ptr<appkit::Button> closeButton;
    std::weak_ptr<appkit::LayoutConstraint> buttonsViewWidthConstraint;
    std::weak_ptr<appkit::LayoutConstraint> closeButtonLeftConstraint;
    std::weak_ptr<appkit::LayoutConstraint> closeButtonRightConstraint;
    std::weak_ptr<appkit::LayoutConstraint> actionButtonLeftConstraint;
    std::weak_ptr<appkit::LayoutConstraint> actionButtonRightConstraint;
    std::weak_ptr<appkit::LayoutConstraint> contentViewWidthConstraint;

    double buttonCompensationWidth = 70.0;
    // Strong: the banner keeps the presenter alive while it exists.
    std::shared_ptr<QelNotificationWebViewControllerDelegate> delegate;
    std::shared_ptr<QelBannerNotification> notification;

    std::optional<std::string> nibName() const override { return "NotificationView"; }
    void viewWillAppear() override;

    // Refreshes the banner when `notification` has the identifier of the one shown.
    void update(const std::shared_ptr<QelNotification>& notification) override;

    virtual void handleCloseButton(const foundation::ObjectPtr& sender);
    virtual void handleActionButton(const foundation::ObjectPtr& sender);
    void viewDidHandleClickEvent(const std::shared_ptr<ClickableView>& view) override;

private:
    void updateViewContent();

    bool buttonAreaCollapsed_ = false;
};

/*
 * Builds the pop-up menu on the base window. awakeFromNib puts a table view controller's view into
 * the content container, styles the hide button, and gives the window's content layer a rounded
 * border. showWindow installs local and global mouse-down monitors that close the window on any
 * click outside it, and close() removes them before telling the delegate. Hide-button clicks and
 * row clicks go to the weak delegate with this controller.
 */
#include "PopUpButtonWindowController.h"

#include "AppKit/Event.h"
#include "NSAttributedString+Extensions.h"

QEL_REGISTER_CLASS(PopUpButtonWindowController, "PopUpButtonBaseWindowController");

// Both constructors make the table view controller, so awakeFromNib can use it without a null
// check.
PopUpButtonWindowController::PopUpButtonWindowController()
    : tableViewController(std::make_shared<TableViewControllerBase>()) {}

PopUpButtonWindowController::PopUpButtonWindowController(std::string windowNibName)
    : PopUpButtonBaseWindowController(std::move(windowNibName)),
      tableViewController(std::make_shared<TableViewControllerBase>()) {}

void PopUpButtonWindowController::hideButtonAction(const foundation::ObjectPtr&) {
    // Holds a strong reference for the call, so a delegate that releases its last hold on the
    // controller does not destroy it mid-call.
    auto keep = shared_from_this();
    if (auto d = delegate.lock()) d->didClickHideButton(*this);
}

void PopUpButtonWindowController::awakeFromNib() {
    PopUpButtonBaseWindowController::awakeFromNib();
    auto borderColor = appkit::Color::black()->colorWithAlphaComponent(0.15);
    auto tableColor = appkit::Color::colorWithRGB255(213, 213, 213, 1.0);
    tableViewController->tableView->setBackgroundColor(tableColor);
    setupContent(tableViewController->view());
    tableViewController->setupTableView(2.2);
    // Makes this controller the table's delegate, so a row click arrives in didClickButton and is
    // passed on as didClickMenuItem.
    tableViewController->delegate = shared_from_this();
    if (auto hide = hideButtonOutlet.lock()) {
        hide->setKind(ButtonKind::secondary);
        auto grey = appkit::Color::colorWithRGB255(99, 99, 99, 1.0);
        hide->setTextColor(grey);
        hide->setAttributedTitle(withColor(hide->attributedTitle(), grey));
    }
    auto w = window();
    if (!w) return;
    if (auto content = w->contentView()) {
        content->setWantsLayer(true);
        content->layer().borderWidth = 1.0;
        content->layer().cornerRadius = 6.0;
        content->layer().borderColor = borderColor;
    }
}

void PopUpButtonWindowController::showWindow(const std::shared_ptr<foundation::Object>& sender) {
    PopUpButtonBaseWindowController::showWindow(sender);
    if (auto hide = hideButtonOutlet.lock()) hide->setFocusRingType(appkit::FocusRingType::None);
    const appkit::EventMask mask =
        appkit::eventMask(appkit::EventType::LeftMouseDown) | appkit::eventMask(appkit::EventType::RightMouseDown);
    // The handlers keep the controller alive while installed; close() removes them.
    auto self = std::static_pointer_cast<PopUpButtonWindowController>(shared_from_this());
    // Sees clicks sent to this app: a click outside the window frame closes it, one inside passes
    // through, and the event is returned either way so it is still delivered.
    localMonitorForEvents =
        appkit::Event::addLocalMonitorForEventsMatchingMask(mask, [self](const appkit::EventPtr& event) {
            auto w = self->window();
            if (!w || !appkit::mouseInRect(appkit::Event::mouseLocation(), w->frame(), false)) self->close();
            return event;
        });
    // Sees clicks in other applications, and each one closes the window.
    globalMonitorForEvents =
        appkit::Event::addGlobalMonitorForEventsMatchingMask(mask, [self](const appkit::EventPtr&) { self->close(); });
}

void PopUpButtonWindowController::close() {
    auto keep = shared_from_this();
    if (auto hide = hideButtonOutlet.lock()) hide->setFocusRingType(appkit::FocusRingType::Default);
    // Each monitor is removed and reset, so a repeated close() skips this; removing the monitors
    // also frees the captured self.
    if (localMonitorForEvents) {
        appkit::Event::removeMonitor(localMonitorForEvents);
        localMonitorForEvents.reset();
    }
    if (globalMonitorForEvents) {
        appkit::Event::removeMonitor(globalMonitorForEvents);
        globalMonitorForEvents.reset();
    }
    PopUpButtonBaseWindowController::close();
    // Runs for every path into close(): the monitors, the owner, or a subclass.
    if (auto d = delegate.lock()) d->didClosePopUpButtonWindowController(*this);
}

void PopUpButtonWindowController::setup(appkit::Point position, std::optional<double> hideButtonHeight,
                                        std::optional<double> hideButtonWidth) {
    if (hideButtonWidth)
        if (auto c = hideButtonWidthConstraint.lock()) c->setConstant(*hideButtonWidth);
    if (hideButtonHeight)
        if (auto c = hideButtonHeightConstraint.lock()) c->setConstant(*hideButtonHeight);
    // The frame origin is the bottom-left corner, so the height is subtracted to put the top edge
    // at position.y; for example, position (100, 800) with height 200 gives origin (100, 600).
    if (auto w = window()) w->setFrameOrigin({position.x, position.y - w->frame().height()});
}

void PopUpButtonWindowController::didClickButton(QelTableRowView&, const std::string& identifier) {
    auto keep = shared_from_this();
    if (auto d = delegate.lock()) d->didClickMenuItem(*this, identifier);
}

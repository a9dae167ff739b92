/*
 * Registers this controller with NSWindowController as its base and binds the layout file's three
 * outlets and hide-button action by name. awakeFromNib turns the loaded window into a title-less,
 * transparent, shadowless, immovable panel. setupContent places a view inside the customViewOutlet
 * container, pinned to its full width and height.
 */
#include "PopUpButtonBaseWindowController.h"

#include "AppKit/Bindings.h"
#include "NSView+Extensions.h"

QEL_REGISTER_CLASS(PopUpButtonBaseWindowController, "NSWindowController");

// A friend of the controller so it can bind the private customViewOutlet.
struct PopUpButtonBaseWindowControllerOutlets {
    static void fill(appkit::BindingsOf<PopUpButtonBaseWindowController>& b) {
        using C = PopUpButtonBaseWindowController;
        b.outlet("hideButtonOutlet", &C::hideButtonOutlet);
        b.outlet("customViewOutlet", &C::customViewOutlet);
        b.outlet("hideButtonWidthConstraint", &C::hideButtonWidthConstraint);
        b.outlet("hideButtonHeightConstraint", &C::hideButtonHeightConstraint);
        b.action("hideButtonAction:", &C::hideButtonAction);
    }
};
static const appkit::BindingsRegistrar<PopUpButtonBaseWindowController> popUpBaseBindings{
    &PopUpButtonBaseWindowControllerOutlets::fill};

// Does nothing here; subclasses override it to react to the hide button.
void PopUpButtonBaseWindowController::hideButtonAction(const foundation::ObjectPtr&) {}

void PopUpButtonBaseWindowController::awakeFromNib() {
    appkit::WindowController::awakeFromNib();
    auto w = window();
    // Without a loaded window all styling is skipped.
    if (!w) return;
    w->setLevel(appkit::kNormalWindowLevel);
    w->setOpaque(false);
    w->setMovable(false);
    w->setHasShadow(false);
    w->setTitleVisibility(appkit::WindowTitleVisibility::Hidden);
    w->setBackgroundColor(appkit::Color::clear());
    w->setTitlebarAppearsTransparent(true);
    for (auto kind : {appkit::WindowButton::Zoom, appkit::WindowButton::Close, appkit::WindowButton::Miniaturize})
        if (auto button = w->standardWindowButton(kind)) button->setHidden(true);
    // A full-size content view extends under the hidden title bar.
    w->setStyleMask(w->styleMask() | appkit::WindowStyleMask::FullSizeContentView);
}

void PopUpButtonBaseWindowController::windowDidLoad() { appkit::WindowController::windowDidLoad(); }

void PopUpButtonBaseWindowController::setupContent(const appkit::ViewPtr& view) {
    // The view is kept even when the container is unbound or the view is null; in those cases
    // nothing is added.
    contentView = view;
    auto container = customViewOutlet.lock();
    if (!container || !view) return;
    // The container's autoresizing translation is turned off only while the view is added and
    // pinned, then restored.
    bool translates = container->translatesAutoresizingMaskIntoConstraints();
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(view);
    fillByWidth(view);
    fillByHeight(view);
    container->setTranslatesAutoresizingMaskIntoConstraints(translates);
}

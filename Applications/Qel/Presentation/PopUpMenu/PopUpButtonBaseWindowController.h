/*
 * Subclasses choose their layout file through the nib-name constructor and call setupContent to
 * fill the container. The outlets are held weakly, so they empty if their views go away, while
 * contentView keeps a strong hold on the content it was given.
 */
#pragma once
// A transparent, title-less window from a layout file, with a hide button and a container for
// any content view.

#include <memory>
#include <string>

#include "AppKit/LayoutConstraint.h"
#include "AppKit/WindowController.h"
#include "Button.h"

class PopUpButtonBaseWindowController : public appkit::WindowController {
    QEL_OBJECT_CLASS("PopUpButtonBaseWindowController")
public:
    PopUpButtonBaseWindowController() = default;
    explicit PopUpButtonBaseWindowController(std::string windowNibName)
        : appkit::WindowController(std::move(windowNibName)) {}

    std::weak_ptr<Button> hideButtonOutlet;
    std::weak_ptr<appkit::LayoutConstraint> hideButtonWidthConstraint;
    std::weak_ptr<appkit::LayoutConstraint> hideButtonHeightConstraint;
    appkit::ViewPtr contentView;

    virtual void hideButtonAction(const foundation::ObjectPtr& sender);
    void awakeFromNib() override;
    void windowDidLoad() override;
    virtual void setupContent(const appkit::ViewPtr& view);

private:
    friend struct PopUpButtonBaseWindowControllerOutlets;
    std::weak_ptr<appkit::View> customViewOutlet;
};

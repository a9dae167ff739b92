#pragma once
// A view that turns a left click pressed and released inside it into one delegate call.

#include <memory>

#include "AppKit/View.h"
#include "ClickableViewDelegate.h"

class ClickableView : public appkit::View {
    QEL_OBJECT_CLASS("ClickableView")
public:
    using appkit::View::View;

    std::weak_ptr<ClickableViewDelegate> delegate;

    bool acceptsFirstResponder() const override { return true; }
    // Holds the main thread until the button is released, as the platform's tracking does.
    void mouseDown(const appkit::EventPtr& event) override;
};

#pragma once

#include <memory>

class ClickableView;

// Hears a completed left click on a ClickableView. Layout files connect a view's "delegate"
// outlet to an owner that adopts it.
class ClickableViewDelegate {
public:
    virtual ~ClickableViewDelegate() = default;
    virtual void viewDidHandleClickEvent(const std::shared_ptr<ClickableView>& view) = 0;
};

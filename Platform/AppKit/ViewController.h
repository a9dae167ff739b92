#pragma once
// View controllers: a view loaded on first use from the layout file that nibName() names (asked
// of the actual class, so a subclass can name its own), or made by loadView().

#include <memory>
#include <optional>
#include <string>

#include "AppKit/Responder.h"
#include "AppKit/View.h"

namespace appkit {

class ViewController : public Responder {
    QEL_OBJECT_CLASS("NSViewController")
public:
    ViewController() = default;
    explicit ViewController(std::optional<std::string> nibName) : nibName_(std::move(nibName)) {}

    virtual std::optional<std::string> nibName() const { return nibName_; }

    // Loads the view on first use (loadView, then viewDidLoad).
    ViewPtr view();
    void setView(const ViewPtr& view);
    bool isViewLoaded() const { return view_ != nullptr; }

    // Loads the layout file named by nibName() with this controller as owner; its "view" outlet
    // becomes the view. Without a name, or when loading fails, the view is an empty view.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }

private:
    friend class View;
    friend class Window;
    // Runs the appearance callbacks when the view enters or leaves a window on screen.
    void setAppeared(bool appeared);

    std::optional<std::string> nibName_;
    ViewPtr view_;
    bool loading_ = false;
    bool appeared_ = false;
    std::string title_;
};

}  // namespace appkit

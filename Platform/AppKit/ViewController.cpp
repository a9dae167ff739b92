/*
 * Binds a layout's "view" outlet to setView and loads each controller's view lazily: view() runs
 * loadView, falls back to an empty view, then calls viewDidLoad. setView links view and controller
 * into the responder chain, and setAppeared turns window visibility into paired appearance
 * callbacks.
 */
#include "AppKit/ViewController.h"

#include <cstdio>

#include "AppKit/Bindings.h"
#include "AppKit/LayoutLoader.h"

namespace appkit {

QEL_REGISTER_CLASS(ViewController, "NSResponder");

QEL_REGISTER_BINDINGS(ViewController) {
    b.outlet("view", [](ViewController& vc, const foundation::ObjectPtr& value) {
        auto view = std::dynamic_pointer_cast<View>(value);
        // A null value clears the view, while an object that is not a view is rejected by
        // returning false.
        if (value && !view) return false;
        vc.setView(view);
        return true;
    });
}

ViewPtr ViewController::view() {
    // loading_ stops re-entry: if loadView or the layout it loads asks for view() again, that call
    // returns the still-null view instead of recursing.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        if (!view_) setView(View::make());
        loading_ = false;
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(const ViewPtr& view) {
    if (view_ == view) return;
    if (view_) view_->viewController_.reset();
    view_ = view;
    if (view) {
        view->viewController_ = std::static_pointer_cast<ViewController>(shared_from_this());
        if (auto parent = view->superview()) setNextResponder(parent);
        view->setNextResponder(std::static_pointer_cast<Responder>(shared_from_this()));
    }
}

void ViewController::loadView() {
    auto name = nibName();
    if (!name) return;
    auto loaded = loadLayout(*name, shared_from_this());
    if (!loaded) std::fprintf(stderr, "%s\n", loaded.error()->localizedDescription().c_str());
}

void ViewController::setAppeared(bool appeared) {
    if (appeared == appeared_) return;
    appeared_ = appeared;
    if (appeared) {
        viewWillAppear();
        viewDidAppear();
    } else {
        viewWillDisappear();
        viewDidDisappear();
    }
}

}  // namespace appkit

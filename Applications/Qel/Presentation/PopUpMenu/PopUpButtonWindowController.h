#pragma once
// The pop-up menu: a table of rows below a hide button, in a window that closes itself on any
// mouse-down outside it while it is shown.

#include <memory>
#include <optional>
#include <string>

#include "AppKit/Geometry.h"
#include "PopUpButtonBaseWindowController.h"
#include "PopUpButtonWindowControllerDelegate.h"
#include "QelTableRowViewDelegate.h"
#include "TableViewControllerBase.h"

class PopUpButtonWindowController : public PopUpButtonBaseWindowController, public QelTableRowViewDelegate {
    QEL_OBJECT_CLASS("PopUpButtonWindowController")
public:
    PopUpButtonWindowController();
    explicit PopUpButtonWindowController(std::string windowNibName);

    std::weak_ptr<PopUpButtonWindowControllerDelegate> delegate;
    std::shared_ptr<TableViewControllerBase> tableViewController;
    foundation::ObjectPtr localMonitorForEvents;
    foundation::ObjectPtr globalMonitorForEvents;

    void hideButtonAction(const foundation::ObjectPtr& sender) override;
    void awakeFromNib() override;
    void showWindow(const std::shared_ptr<foundation::Object>& sender) override;
    void close() override;
    // Sizes the hide button (a missing size stays as the layout file has it) and puts the
    // window's top-left corner on `position` (screen coordinates).
    void setup(appkit::Point position, std::optional<double> hideButtonHeight, std::optional<double> hideButtonWidth);

    void didClickButton(QelTableRowView& rowView, const std::string& identifier) override;
};

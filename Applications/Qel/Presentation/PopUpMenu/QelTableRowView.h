#pragma once
// The pop-up menu's row: a label showing a menu item's title in its colour and font.

#include <memory>
#include <optional>
#include <string>

#include "AppKit/Control.h"
#include "QelTableRowViewDelegate.h"
#include "TableRowViewBase.h"

class QelTableRowView : public TableRowViewBase {
    QEL_OBJECT_CLASS("QelTableRowView")
public:
    using TableRowViewBase::TableRowViewBase;
    static std::string NibName() { return std::string(kClassName); }
    static std::string cellIdentifier() { return std::string(kClassName); }

    std::weak_ptr<QelTableRowViewDelegate> delegate;
    std::optional<std::string> itemIdentifier;
    std::weak_ptr<appkit::TextField> label;

    void configure(const std::shared_ptr<IBaseCellModel>& model, const foundation::ObjectPtr& delegate) override;
};

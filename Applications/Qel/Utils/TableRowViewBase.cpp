/*
 * A row view that mirrors its selection into the model it is configured with.
 */
#include "TableRowViewBase.h"

#include "AppKit/Application.h"

QEL_REGISTER_CLASS(TableRowViewBase, "NSTableRowView");

void TableRowViewBase::configure(const std::shared_ptr<IBaseCellModel>& newModel, const foundation::ObjectPtr&) {
    model = newModel;
    // The model's own selection is pushed onto the row; with no model, the row keeps its current
    // state.
    setSelected(model ? model->isSelected() : isSelected());
}

void TableRowViewBase::setSelected(bool selected) {
    appkit::TableRowView::setSelected(selected);
    // Without a model, only the row's own flag changes and no redisplay is requested.
    if (!model) return;
    model->setSelected(selected);
    setNeedsDisplay(true);
}

void TableRowViewBase::awakeFromNib() {
    appkit::TableRowView::awakeFromNib();
    setUserInterfaceLayoutDirection(appkit::Application::shared()->userInterfaceLayoutDirection());
}

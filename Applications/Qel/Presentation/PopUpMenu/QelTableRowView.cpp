/*
 * Registers the row view, binds its label outlet, and fills a row from a QelMenuItem model,
 * keeping the item's identifier on the row.
 */
#include "QelTableRowView.h"

#include "AppKit/Bindings.h"
#include "QelMenuItem.h"

QEL_REGISTER_CLASS(QelTableRowView, "TableRowViewBase");

QEL_REGISTER_BINDINGS(QelTableRowView) { b.outlet("label", &QelTableRowView::label); }

void QelTableRowView::configure(const std::shared_ptr<IBaseCellModel>& model,
                                const foundation::ObjectPtr& newDelegate) {
    TableRowViewBase::configure(model, newDelegate);
    // A delegate that does not implement QelTableRowViewDelegate leaves delegate empty.
    delegate = std::dynamic_pointer_cast<QelTableRowViewDelegate>(newDelegate);
    auto item = std::dynamic_pointer_cast<QelMenuItem>(model);
    // Any other model leaves the label and itemIdentifier as they were.
    if (!item) return;
    if (auto field = label.lock()) {
        field->setStringValue(item->title);
        field->setTextColor(item->titleColor);
        if (item->font) field->setFont(item->font);
    }
    itemIdentifier = item->identifier;
}

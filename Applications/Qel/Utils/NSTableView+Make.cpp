/*
 * Dequeues a view by the class's identifier; the result is null when that view isn't an
 * IBaseCellView.
 */
#include "NSTableView+Make.h"

std::shared_ptr<IBaseCellView> make(appkit::TableView& tableView, const BaseCellViewClass& cellClass) {
    auto view = tableView.makeViewWithIdentifier(cellClass.cellIdentifier(), nullptr);
    return std::dynamic_pointer_cast<IBaseCellView>(view);
}

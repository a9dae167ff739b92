/*
 * Each menu item is drawn by a QelTableRowView.
 */
#include "QelMenuItem.h"

#include "QelTableRowView.h"

BaseCellViewClass QelMenuItem::cellClass() const { return TableRowViewBase::cellViewClass<QelTableRowView>(); }

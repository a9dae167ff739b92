/*
 * The table keeps one slot per data-source row in rows_, filled by reloadData with row views from
 * the delegate, stacked downward from y = 0. The selection is an index in selectedRow_, copied
 * into each row view's selected flag. Clicks anywhere in the table land on the table itself
 * through hitTest, then mouseDown maps them to a row with rowAtPoint and applies them with
 * selectRow, which notifies the delegate. The data source and delegate are held weakly, and nibs_
 * maps identifiers to layout file names for makeViewWithIdentifier.
 */
#include "AppKit/TableView.h"

#include <cstdio>

#include "AppKit/Event.h"
#include "AppKit/LayoutLoader.h"

namespace appkit {

QEL_REGISTER_CLASS(TableRowView, "NSView");
QEL_REGISTER_CLASS(TableView, "NSControl");

void TableView::setDataSource(const std::shared_ptr<TableViewDataSource>& d) {
    // Setting the same source again does not reload; replacing a source with null reloads to zero
    // rows.
    bool changed = dataSource_.lock() != d;
    dataSource_ = d;
    if (changed) reloadData();
}

void TableView::layout() {
    View::layout();
    // Only widths follow the bounds; each row keeps the y and height that reloadData gave it.
    for (const auto& row : rows_)
        if (row) row->setFrame({0, row->frame().minY(), bounds().width(), row->frame().height()});
}

void TableView::reloadData() {
    // Holds the table alive while row views are detached and delegate callbacks run.
    auto keep = std::static_pointer_cast<TableView>(shared_from_this());
    for (const auto& row : rows_)
        if (row) row->removeFromSuperview();
    rows_.clear();
    auto source = dataSource();
    auto d = delegate();
    long count = source ? source->numberOfRowsInTableView(*this) : 0;
    // The selection survives only if its index is still in range; clearing it here does not notify
    // the delegate.
    if (selectedRow_ >= count) selectedRow_ = -1;
    double y = 0;
    for (long i = 0; i < count; ++i) {
        // Without a delegate every row is 17 high and has no view, but it still takes a slot and
        // space.
        double height = d ? d->tableViewHeightOfRow(*this, i) : 17;
        auto rowView = d ? d->tableViewRowViewForRow(*this, i) : nullptr;
        rows_.push_back(rowView);
        if (rowView) {
            rowView->setFrame({0, y, frame().width(), height});
            addSubview(rowView);
            rowView->setSelected(i == selectedRow_);
            if (d) d->tableViewDidAddRowViewForRow(*this, rowView, i);
        }
        // Spacing follows every slot, including empty ones, so y stays aligned with row indices;
        // for example, 17-high rows with spacing 2 start at 0, 19 and 38.
        y += height + intercellSpacing_.height;
    }
    setNeedsDisplay(true);
}

std::shared_ptr<TableRowView> TableView::rowViewAtRow(long row) const {
    // Returns null both for out-of-range rows and for slots the delegate left empty.
    if (row < 0 || row >= numberOfRows()) return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

// minY is inclusive and maxY exclusive, so adjacent rows never both match. Points in the spacing
// gap, in empty slots or beyond the bounds width return -1.
long TableView::rowAtPoint(Point point) const {
    for (long i = 0; i < numberOfRows(); ++i)
        if (auto r = rows_[static_cast<std::size_t>(i)]; r && point.y >= r->frame().minY() &&
                                                         point.y < r->frame().maxY() && point.x >= 0 &&
                                                         point.x < bounds().width())
            return i;
    return -1;
}

void TableView::selectRow(long row) {
    // Values below -1 or at or past the row count are ignored, and so is reselecting the current
    // row, so the delegate hears only real changes.
    if (row < -1 || row >= numberOfRows()) return;
    if (row == selectedRow_) return;
    selectedRow_ = row;
    for (long i = 0; i < numberOfRows(); ++i)
        if (auto r = rows_[static_cast<std::size_t>(i)]) r->setSelected(i == row);
    if (auto d = delegate()) d->tableViewSelectionDidChange(*this);
}

// Registering the same identifier again replaces the earlier file name.
void TableView::registerNib(const std::string& nibName, const std::string& identifier) { nibs_[identifier] = nibName; }

ViewPtr TableView::makeViewWithIdentifier(const std::string& identifier, const foundation::ObjectPtr& owner) {
    auto it = nibs_.find(identifier);
    if (it == nibs_.end()) return nullptr;
    // Every call loads a fresh copy of the layout. A load failure is printed to stderr and yields
    // null.
    auto loaded = loadLayout(it->second, owner);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error()->localizedDescription().c_str());
        return nullptr;
    }
    for (const auto& obj : loaded->topLevelObjects)
        if (auto view = std::dynamic_pointer_cast<View>(obj)) return view;
    return nullptr;
}

// Rows take no clicks themselves: the table turns a press into a selection.
ViewPtr TableView::hitTest(Point point) {
    // Any hit inside the table, whether on a row or on a row's subviews, is answered by the table;
    // misses stay null.
    auto hit = View::hitTest(point);
    return hit ? std::static_pointer_cast<View>(shared_from_this()) : nullptr;
}

void TableView::mouseDown(const EventPtr& event) {
    if (!isEnabled() || !event) return;
    // Keeps the table alive through the selection-change callback.
    auto keep = shared_from_this();
    // A nullptr view converts from window coordinates into the table's flipped coordinates.
    long row = rowAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
    if (row >= 0) selectRow(row);
}

}  // namespace appkit

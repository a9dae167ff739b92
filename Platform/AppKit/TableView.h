#pragma once
// Tables of rows: a data source gives the count, a delegate the row views and their heights. Row
// views are stacked from the top (the table is flipped), the intercell spacing's height apart, so
// the table's background shows between them; a mouse-down on a row selects it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppKit/Control.h"

namespace appkit {

class TableView;

enum class TableViewSelectionHighlightStyle { None = -1, Regular = 0 };

class TableRowView : public View {
    QEL_OBJECT_CLASS("NSTableRowView")
public:
    using View::View;

    virtual bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected) {
        selected_ = selected;
        setNeedsDisplay(true);
    }
    const ColorPtr& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(ColorPtr c) {
        backgroundColor_ = std::move(c);
        setNeedsDisplay(true);
    }
    TableViewSelectionHighlightStyle selectionHighlightStyle() const { return highlightStyle_; }
    void setSelectionHighlightStyle(TableViewSelectionHighlightStyle s) {
        highlightStyle_ = s;
        setNeedsDisplay(true);
    }

private:
    bool selected_ = false;
    ColorPtr backgroundColor_;
    TableViewSelectionHighlightStyle highlightStyle_ = TableViewSelectionHighlightStyle::Regular;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual long numberOfRowsInTableView(TableView& tableView) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual std::shared_ptr<TableRowView> tableViewRowViewForRow(TableView&, long) { return nullptr; }
    virtual double tableViewHeightOfRow(TableView&, long) { return 17; }
    virtual void tableViewDidAddRowViewForRow(TableView&, const std::shared_ptr<TableRowView>&, long) {}
    virtual void tableViewSelectionDidChange(TableView&) {}
};

class TableView : public Control {
    QEL_OBJECT_CLASS("NSTableView")
public:
    using Control::Control;

    bool isFlipped() const override { return true; }

    std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TableViewDelegate>& d) { delegate_ = d; }
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    // A new data source reloads the table.
    void setDataSource(const std::shared_ptr<TableViewDataSource>& d);

    const ColorPtr& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(ColorPtr c) {
        backgroundColor_ = std::move(c);
        setNeedsDisplay(true);
    }
    // Room between rows (the height) and cells (the width); the platform's default is 3 by 2.
    Size intercellSpacing() const { return intercellSpacing_; }
    void setIntercellSpacing(Size spacing) {
        intercellSpacing_ = spacing;
        reloadData();
    }

    // Asks the data source and the delegate afresh; the selection is kept when its row still exists.
    void reloadData();
    long numberOfRows() const { return static_cast<long>(rows_.size()); }
    // The row view shown for `row`, or none.
    std::shared_ptr<TableRowView> rowViewAtRow(long row) const;
    // The row under a point of the table's own coordinates, or -1.
    long rowAtPoint(Point point) const;

    long selectedRow() const { return selectedRow_; }
    // Selects one row (-1 selects none) and tells the delegate when the selection changed.
    void selectRow(long row);
    void deselectAll() { selectRow(-1); }

    // Row views from layout files: the file `nibName` makes the view for `identifier`.
    void registerNib(const std::string& nibName, const std::string& identifier);
    // A new view from the layout file registered for `identifier` (its first top-level view), or none.
    ViewPtr makeViewWithIdentifier(const std::string& identifier, const foundation::ObjectPtr& owner);

    ViewPtr hitTest(Point point) override;
    // Rows span the table's width.
    void layout() override;
    void mouseDown(const EventPtr& event) override;
    void rightMouseDown(const EventPtr&) override {}

private:
    std::weak_ptr<TableViewDelegate> delegate_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    ColorPtr backgroundColor_;
    Size intercellSpacing_{3, 2};
    std::vector<std::shared_ptr<TableRowView>> rows_;  // none for rows the delegate gave no view
    long selectedRow_ = -1;
    std::map<std::string, std::string> nibs_;
};

}  // namespace appkit

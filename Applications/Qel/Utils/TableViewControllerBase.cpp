/*
 * A view controller whose view is a table, for which it acts as both data source and delegate,
 * with one row model per row. add registers each row class's layout file and reloads the table.
 * setupTableView creates a height constraint starting at zero and adds each existing row's height
 * plus the compensation; later calls to add grow it the same way. Row views are built from the
 * model's class and configured with the model and the weak delegate.
 */
#include "TableViewControllerBase.h"

#include "NSTableView+Make.h"
#include "NSView+Extensions.h"
#include "QelTableRowView.h"

QEL_REGISTER_CLASS(TableViewControllerBase, "NSViewController");

TableViewControllerBase::TableViewControllerBase() : tableView(std::make_shared<appkit::TableView>()) {}

void TableViewControllerBase::loadView() { setView(tableView); }

void TableViewControllerBase::viewDidLoad() {
    appkit::ViewController::viewDidLoad();
    // The controller must already be held by a shared pointer when its view loads.
    auto self = std::static_pointer_cast<TableViewControllerBase>(shared_from_this());
    tableView->setDelegate(self);
    tableView->setDataSource(self);
}

void TableViewControllerBase::add(const std::shared_ptr<IBaseCellModel>& row) {
    if (!row) return;
    dataSource.push_back(row);
    // Before setupTableView there is no constraint; those rows are counted when it runs. Example:
    // a compensation of 1 with rows of 40 and 60 gives 102.
    if (tableViewHeightConstraint)
        tableViewHeightConstraint->setConstant(tableViewHeightConstraint->constant() + row->cellHeight() +
                                               heightCompensation);
    auto cellClass = row->cellClass();
    tableView->registerNib(cellClass.NibName(), cellClass.cellIdentifier());
    tableView->reloadData();
}

void TableViewControllerBase::setupTableView(double compensation) {
    heightCompensation = compensation;
    auto constraints = setupHeightConstraint(tableView, 0);
    tableViewHeightConstraint = constraints.empty() ? nullptr : constraints.front();
    if (!tableViewHeightConstraint) return;
    // Any rows added earlier are summed here, on top of the constant of 0 set just above.
    for (const auto& row : dataSource)
        tableViewHeightConstraint->setConstant(tableViewHeightConstraint->constant() + row->cellHeight() +
                                               heightCompensation);
}

long TableViewControllerBase::numberOfRowsInTableView(appkit::TableView&) {
    return static_cast<long>(dataSource.size());
}

std::shared_ptr<IBaseCellView> TableViewControllerBase::configuredRowView(long row) {
    // A row outside the model list gives null.
    if (row < 0 || row >= static_cast<long>(dataSource.size())) return nullptr;
    const auto& model = dataSource[static_cast<std::size_t>(row)];
    auto view = make(*tableView, model->cellClass());
    // The delegate is locked for each row; if the owner has been released, null is handed over.
    if (view) view->configure(model, delegate.lock());
    return view;
}

std::shared_ptr<appkit::TableRowView> TableViewControllerBase::tableViewRowViewForRow(appkit::TableView&, long row) {
    return std::dynamic_pointer_cast<appkit::TableRowView>(configuredRowView(row));
}

double TableViewControllerBase::tableViewHeightOfRow(appkit::TableView&, long row) {
    if (row < 0 || row >= static_cast<long>(dataSource.size())) return 0;
    return dataSource[static_cast<std::size_t>(row)]->cellHeight();
}

void TableViewControllerBase::tableViewDidAddRowViewForRow(appkit::TableView&,
                                                           const std::shared_ptr<appkit::TableRowView>& rowView, long) {
    if (!rowView) return;
    rowView->setBackgroundColor(appkit::Color::white());
    rowView->setSelectionHighlightStyle(appkit::TableViewSelectionHighlightStyle::None);
}

void TableViewControllerBase::tableViewSelectionDidChange(appkit::TableView& table) {
    long row = table.selectedRow();
    if (row < 0) return;
    // A fresh view is configured for the selected row to reach its delegate and item identifier.
    // Rows that are not QelTableRowView are ignored.
    auto rowView = std::dynamic_pointer_cast<QelTableRowView>(configuredRowView(row));
    if (!rowView) return;
    // A missing identifier is reported as an empty string.
    if (auto d = rowView->delegate.lock()) d->didClickButton(*rowView, rowView->itemIdentifier.value_or(""));
}

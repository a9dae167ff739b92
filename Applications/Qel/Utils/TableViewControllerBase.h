#pragma once
// A table built in code from row models, whose height constraint follows its rows: each row adds
// its height plus the compensation.

#include <memory>
#include <vector>

#include "AppKit/LayoutConstraint.h"
#include "AppKit/TableView.h"
#include "AppKit/ViewController.h"
#include "IBaseCellModel.h"

class TableViewControllerBase : public appkit::ViewController,
                                public appkit::TableViewDataSource,
                                public appkit::TableViewDelegate {
    QEL_OBJECT_CLASS("TableViewControllerBase")
public:
    TableViewControllerBase();

    appkit::LayoutConstraintPtr tableViewHeightConstraint;
    std::vector<std::shared_ptr<IBaseCellModel>> dataSource;
    // Handed to every row view. Weak: the owner that listens usually owns this controller.
    std::weak_ptr<foundation::Object> delegate;
    std::shared_ptr<appkit::TableView> tableView;
    double heightCompensation = 0;

    void loadView() override;
    void viewDidLoad() override;

    void add(const std::shared_ptr<IBaseCellModel>& row);
    void setupTableView(double heightCompensation);

    long numberOfRowsInTableView(appkit::TableView& tableView) override;
    std::shared_ptr<appkit::TableRowView> tableViewRowViewForRow(appkit::TableView& tableView, long row) override;
    double tableViewHeightOfRow(appkit::TableView& tableView, long row) override;
    void tableViewDidAddRowViewForRow(appkit::TableView& tableView,
                                      const std::shared_ptr<appkit::TableRowView>& rowView, long row) override;
    void tableViewSelectionDidChange(appkit::TableView& tableView) override;

private:
    std::shared_ptr<IBaseCellView> configuredRowView(long row);
};

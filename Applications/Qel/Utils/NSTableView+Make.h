#pragma once
// A row view of a given class from the layout file the table registered for it.

#include <memory>

#include "AppKit/TableView.h"
#include "IBaseCellView.h"

std::shared_ptr<IBaseCellView> make(appkit::TableView& tableView, const BaseCellViewClass& cellClass);

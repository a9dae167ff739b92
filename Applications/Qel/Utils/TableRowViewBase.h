#pragma once
// A row view that keeps its model and writes its selection into it. A row-view class's layout
// file and identifier both carry the class's own name.

#include <memory>
#include <string>

#include "AppKit/TableView.h"
#include "IBaseCellModel.h"
#include "IBaseCellView.h"

class TableRowViewBase : public appkit::TableRowView, public IBaseCellView {
    QEL_OBJECT_CLASS("TableRowViewBase")
public:
    using appkit::TableRowView::TableRowView;

    template <class Self>
    static BaseCellViewClass cellViewClass() {
        return {Self::kClassName, &nameOf<Self>, &nameOf<Self>};
    }
    static std::string NibName() { return std::string(kClassName); }
    static std::string cellIdentifier() { return std::string(kClassName); }

    std::shared_ptr<IBaseCellModel> model;

    void configure(const std::shared_ptr<IBaseCellModel>& model, const foundation::ObjectPtr& delegate) override;
    bool isSelected() const override { return appkit::TableRowView::isSelected(); }
    void setSelected(bool selected) override;
    void awakeFromNib() override;

private:
    template <class Self>
    static std::string nameOf() {
        return std::string(Self::kClassName);
    }
};

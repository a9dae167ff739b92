#pragma once
// A row model: which row-view class shows it, how tall its row is, and whether it is selected.

#include "IBaseCellView.h"

class IBaseCellModel {
public:
    virtual ~IBaseCellModel() = default;
    virtual BaseCellViewClass cellClass() const = 0;
    virtual double cellHeight() const = 0;
    virtual bool isSelected() const = 0;
    virtual void setSelected(bool selected) = 0;
};

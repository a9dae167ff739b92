#pragma once
// A row view that shows a row model. A row-view class names its layout file and the identifier
// a table registers it under.

#include <memory>
#include <string>
#include <string_view>

#include "Foundation/Object.h"

class IBaseCellModel;

// A row-view class as a value, for a model's cellClass.
struct BaseCellViewClass {
    std::string_view className;
    std::string (*NibName)();
    std::string (*cellIdentifier)();
};

class IBaseCellView {
public:
    virtual ~IBaseCellView() = default;
    virtual void configure(const std::shared_ptr<IBaseCellModel>& model, const foundation::ObjectPtr& delegate) = 0;
};

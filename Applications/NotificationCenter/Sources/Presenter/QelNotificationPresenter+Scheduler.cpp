// The notification program's scheduler presents through this presenter.

#include "QelNotificationCenter.h"
#include "QelNotificationPresenter.h"

namespace {
const bool kPresenterInstalled = [] {
    QelNotificationCenter::setDefaultPresenterFactory(
        []() -> std::shared_ptr<QelINotificationPresenter> { return std::make_shared<QelNotificationPresenter>(); });
    return true;
}();
}  // namespace

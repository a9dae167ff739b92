#pragma once
// A notification handler that notes what it is asked to do, in order: "action <id>", "close <id>"
// and, made to take additional actions, "additional <action> <id>".

#include <memory>
#include <string>
#include <vector>

#include "QelINotificationHandler.h"
#include "QelNotification.h"
#include "QelNotificationAction.h"

namespace e2e {

struct RecordingHandler : QelINotificationHandler {
    explicit RecordingHandler(bool takesAdditionalActions = false) : takesAdditionalActions(takesAdditionalActions) {}
    void handleActionForNotification(const std::shared_ptr<QelNotification>& n) override {
        calls.push_back("action " + n->identifier());
    }
    void handleCloseForNotification(const std::shared_ptr<QelNotification>& n) override {
        calls.push_back("close " + n->identifier());
    }
    bool respondsToHandleAdditionalAction() const override { return takesAdditionalActions; }
    void handleAdditionalAction(const std::shared_ptr<QelNotificationAction>& a,
                                const std::shared_ptr<QelNotification>& n) override {
        calls.push_back("additional " + a->identifier().value_or("") + " " + n->identifier());
    }

    const bool takesAdditionalActions;
    std::vector<std::string> calls;
};

}  // namespace e2e

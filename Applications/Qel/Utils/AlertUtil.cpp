/*
 * Builds a fresh informational alert on each call, adds one button per title in order, and blocks
 * in runModal until one is pressed.
 */
#include "AlertUtil.h"

#include "AppKit/Alert.h"

long AlertUtil::showInformationalAlert(const std::string& title, const std::optional<std::string>& text,
                                       const std::vector<std::string>& buttonTitles) {
    auto alert = std::make_shared<appkit::Alert>();
    alert->setAlertStyle(appkit::AlertStyle::Informational);
    alert->setMessageText(title);
    if (text) alert->setInformativeText(*text);
    // An empty list adds no buttons, which leaves AppKit's default single button.
    for (const auto& buttonTitle : buttonTitles) alert->addButtonWithTitle(buttonTitle);
    return alert->runModal();
}

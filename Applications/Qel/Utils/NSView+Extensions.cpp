/*
 * Auto Layout helpers built from visual format strings. Each one activates its constraints at
 * once; only the height helper returns them, so a caller can change the constant later.
 */
#include "NSView+Extensions.h"

#include <cstdio>
#include <cstdlib>
#include <string>

std::vector<appkit::LayoutConstraintPtr> setupHeightConstraint(const appkit::ViewPtr& view, double height) {
    // The shortest decimal that reads back as the value, with one digit at least after the
    // point (40 is "40.0", 2.2 is "2.2").
    std::string text;
    // The buffer is large enough for %f of any double, whose integer part can run past 300 digits.
    char number[400];
    // Example: 2.2 stops at precision 1 with "2.2". A value that no precision reproduces keeps its
    // 17-digit text.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(number, sizeof number, "%.*f", precision, height);
        text = number;
        if (std::strtod(number, nullptr) == height) break;
    }
    auto constraints =
        appkit::LayoutConstraint::constraintsWithVisualFormat("V:[view(==" + text + ")]", {{"view", view}});
    appkit::LayoutConstraint::activateConstraints(constraints);
    return constraints;
}

void fillByWidth(const appkit::ViewPtr& subview) {
    auto constraints = appkit::LayoutConstraint::constraintsWithVisualFormat("H:|-0-[view]-0-|", {{"view", subview}});
    appkit::LayoutConstraint::activateConstraints(constraints);
}

void fillByHeight(const appkit::ViewPtr& subview) {
    auto constraints = appkit::LayoutConstraint::constraintsWithVisualFormat("V:|-0-[view]-0-|", {{"view", subview}});
    appkit::LayoutConstraint::activateConstraints(constraints);
}

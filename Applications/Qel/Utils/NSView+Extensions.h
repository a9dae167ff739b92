#pragma once
// Layout helpers. fillByWidth/fillByHeight pin a subview to its superview's edges, so the subview
// must already have been added.

#include <vector>

#include "AppKit/LayoutConstraint.h"
#include "AppKit/View.h"

std::vector<appkit::LayoutConstraintPtr> setupHeightConstraint(const appkit::ViewPtr& view, double height);
void fillByWidth(const appkit::ViewPtr& subview);
void fillByHeight(const appkit::ViewPtr& subview);

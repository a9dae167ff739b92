#pragma once
// Restyling a title: the whole text takes the attributes of its first character with one of them
// replaced. The receiver itself comes back when there is nothing to do.

#include "AppKit/AttributedString.h"

appkit::AttributedStringPtr withFont(const appkit::AttributedStringPtr& text, const appkit::FontPtr& font);
appkit::AttributedStringPtr withColor(const appkit::AttributedStringPtr& text, const appkit::ColorPtr& color);

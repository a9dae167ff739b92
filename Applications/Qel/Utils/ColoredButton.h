#pragma once
// The colours ButtonCell draws a button's background and border with.

#include "AppKit/Color.h"

class ColoredButton {
public:
    virtual ~ColoredButton() = default;
    virtual appkit::ColorPtr disabledBackgroundColor() const = 0;
    virtual appkit::ColorPtr backgroundColor() const = 0;
    virtual appkit::ColorPtr borderColor() const = 0;
};

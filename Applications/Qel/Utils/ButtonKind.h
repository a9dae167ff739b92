#pragma once
// The looks of the product's buttons.

#include "AppKit/Color.h"

enum class ButtonKind { primary, secondary, share, text, advertising };

appkit::ColorPtr backgroundColor(ButtonKind kind);

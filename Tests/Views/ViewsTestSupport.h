#pragma once
// Virtual time, one 1440x900 screen and a clean main run loop for each test.

#include <gtest/gtest.h>

#include <cmath>

#include "AppKit/Color.h"
#include "../Support/HeadlessUI.h"

using ViewsTest = e2e::HeadlessUITest;

// Components as bytes, for comparing with the design's 0-255 values.
inline std::array<int, 4> bytes(const appkit::ColorPtr& c) {
    if (!c) return {-1, -1, -1, -1};
    auto b = [](double v) { return static_cast<int>(std::lround(v * 255)); };
    return {b(c->redComponent()), b(c->greenComponent()), b(c->blueComponent()), b(c->alphaComponent())};
}

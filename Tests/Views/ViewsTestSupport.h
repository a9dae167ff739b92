#pragma once
// Virtual time, one 1440x900 screen and a clean main run loop for each test.

#include <gtest/gtest.h>

#include <cmath>

#include "AppKit/Color.h"
#include "AppKit/Screen.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        foundation::RunLoop::main().resetForTesting();
        clock = foundation::VirtualClock::install(100.0);
        appkit::Screen::setScreens({{0, 0, 1440, 900}});
    }
    void TearDown() override {
        foundation::RunLoop::main().resetForTesting();
        foundation::Clock::setCurrent(nullptr);
        appkit::Screen::resetScreens();
    }
    // Serves the main queue (posted events) without moving time.
    static void drain() { foundation::RunLoop::main().runFor(0); }
    std::shared_ptr<foundation::VirtualClock> clock;
};

// Components as bytes, for comparing with the design's 0-255 values.
inline std::array<int, 4> bytes(const appkit::ColorPtr& c) {
    if (!c) return {-1, -1, -1, -1};
    auto b = [](double v) { return static_cast<int>(std::lround(v * 255)); };
    return {b(c->redComponent()), b(c->greenComponent()), b(c->blueComponent()), b(c->alphaComponent())};
}

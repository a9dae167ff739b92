#pragma once
// Virtual time and a clean main run loop for each test.

#include <gtest/gtest.h>

#include <cstdlib>

#include "AppKit/Alert.h"
#include "AppKit/Screen.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"

class AppKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        foundation::RunLoop::main().resetForTesting();
        clock = foundation::VirtualClock::install(100.0);
        appkit::Screen::setScreens({{0, 0, 1440, 900}});
        appkit::Alert::setResponder(nullptr);
    }
    void TearDown() override {
        foundation::RunLoop::main().resetForTesting();
        foundation::Clock::setCurrent(nullptr);
        appkit::Screen::resetScreens();
        appkit::Alert::setResponder(nullptr);
    }
    // Serves the main queue (posted events) without moving time.
    void drain() {
        foundation::RunLoop::main().runFor(0);
    }
    std::shared_ptr<foundation::VirtualClock> clock;
};

#pragma once
// The toolkit as each UI test gets it: a clean main run loop, virtual time, one headless
// 1440x900 screen and no alert answered; all put back when the test ends.

#include <gtest/gtest.h>

#include <memory>

#include "AppKit/Alert.h"
#include "AppKit/Screen.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"

namespace e2e {

class HeadlessUITest : public ::testing::Test {
protected:
    // Virtual time starts at `start` seconds.
    explicit HeadlessUITest(double start = 100.0) : start_(start) {}

    void SetUp() override {
        foundation::RunLoop::main().resetForTesting();
        clock = foundation::VirtualClock::install(start_);
        appkit::Screen::setScreens({{0, 0, 1440, 900}});
        appkit::Alert::setResponder(nullptr);
    }
    void TearDown() override {
        appkit::Alert::setResponder(nullptr);
        foundation::RunLoop::main().resetForTesting();
        foundation::Clock::setCurrent(nullptr);
        appkit::Screen::resetScreens();
    }
    // Serves the main queue (posted events) without moving time.
    static void drain() { foundation::RunLoop::main().runFor(0); }

    std::shared_ptr<foundation::VirtualClock> clock;

private:
    double start_;
};

}  // namespace e2e

#pragma once
// The discount countdown: a label showing the time left, ticking once a second on the main run
// loop's default mode, and a handler called one tick after it reached zero.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AppKit/Control.h"
#include "AppKit/ImageView.h"
#include "AppKit/ViewController.h"
#include "Foundation/Timer.h"

class QelDiscountViewController : public appkit::ViewController {
    QEL_OBJECT_CLASS("QelDiscountViewController")
public:
    QelDiscountViewController(long seconds, std::function<void()> timeOverHandler);
    ~QelDiscountViewController() override;

    std::weak_ptr<appkit::ImageView> timerImageView;
    std::weak_ptr<appkit::TextField> timerLabel;
    std::shared_ptr<foundation::Timer> timer;
    long timeLeft;
    std::function<void()> timeOverHandler;

    std::optional<std::string> nibName() const override { return "QelDiscountViewController"; }
    void viewDidLoad() override;
    // The timer's action.
    void updateTimeLabel();
    // Ends the countdown early: no more ticks and no time-over call.
    void stop();

private:
    void updateLabel();
};

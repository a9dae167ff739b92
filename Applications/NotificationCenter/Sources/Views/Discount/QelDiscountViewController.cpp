/*
 * Runs the discount countdown. On load it shows the starting time and schedules a repeating
 * one-second timer aimed at this controller. Each tick takes one second off and redraws the label.
 * The first tick that finds zero invalidates the timer and calls the time-over handler. stop()
 * also drops the handler, so nothing fires afterwards, while the destructor only invalidates the
 * timer.
 */
#include "QelDiscountViewController.h"

#include "AppKit/Bindings.h"
#include "DateComponentsFormatter+Shared.h"

QEL_REGISTER_CLASS(QelDiscountViewController, "NSViewController");

QEL_REGISTER_BINDINGS(QelDiscountViewController) {
    b.outlet("timerImageView", &QelDiscountViewController::timerImageView);
    b.outlet("timerLabel", &QelDiscountViewController::timerLabel);
}

QelDiscountViewController::QelDiscountViewController(long seconds, std::function<void()> handler)
    : timeLeft(seconds), timeOverHandler(std::move(handler)) {}

// The countdown ends with its controller.
QelDiscountViewController::~QelDiscountViewController() {
    if (timer) timer->invalidate();
}

void QelDiscountViewController::viewDidLoad() {
    appkit::ViewController::viewDidLoad();
    updateLabel();
    auto self = std::static_pointer_cast<QelDiscountViewController>(shared_from_this());
    timer = foundation::Timer::scheduled(1.0, true, std::weak_ptr<QelDiscountViewController>(self),
                                         &QelDiscountViewController::updateTimeLabel);
}

void QelDiscountViewController::updateTimeLabel() {
    // Example: starting from 1800, ticks 1 to 1800 bring the time to zero and tick 1801 calls the
    // handler, one second after zero is shown.
    if (timeLeft > 0) {
        --timeLeft;
        updateLabel();
        return;
    }
    if (timer) timer->invalidate();
    // The handler may make the banner release this controller. Holding a reference, and calling a
    // copy of the handler, keeps both alive until the call returns.
    auto keep = shared_from_this();
    if (auto handler = timeOverHandler) handler();
}

void QelDiscountViewController::stop() {
    if (timer) timer->invalidate();
    timeOverHandler = nullptr;
}

void QelDiscountViewController::updateLabel() {
    auto& formatter = DateComponentsFormatterShared::sharedTimeRepresentationDateComponentsFormatter();
    // The formatter is shared with other code, so its settings are applied again before every use.
    formatter.unitsStyle = foundation::DateComponentsFormatter::UnitsStyle::Positional;
    formatter.includesTimeRemainingPhrase = false;
    formatter.allowedUnits = foundation::DateComponentsFormatter::Minute | foundation::DateComponentsFormatter::Second;
    if (auto label = timerLabel.lock())
        label->setStringValue(formatter.stringFromTimeInterval(static_cast<double>(timeLeft)).value_or(""));
}

/*
 * Each progress step moves the indicator linearly between its two values.
 */
#include "ProgressIndicatorAnimation.h"

QEL_REGISTER_CLASS(ProgressIndicatorAnimation, "NSAnimation");

ProgressIndicatorAnimation::ProgressIndicatorAnimation() : indicator(std::make_shared<appkit::ProgressIndicator>()) {}

void ProgressIndicatorAnimation::setCurrentProgress(double progress) {
    appkit::Animation::setCurrentProgress(progress);
    // The base class's stored progress is read back rather than using the argument. Going from 10
    // to 50 at progress 0.25 sets 20.
    double p = appkit::Animation::currentProgress();
    if (indicator) indicator->setDoubleValue(initialValue + (newValue - initialValue) * p);
}

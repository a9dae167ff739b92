/*
 * Holds the progress, duration and curve of an animation. Progress and its setter are virtual so a
 * subclass can compute progress or react as it is set. Defaults are zero progress, zero duration
 * and EaseInOut.
 */
#pragma once
// A timed animation whose progress (0 to 1) a subclass turns into changes.

#include <optional>

#include "AppKit/AnimationContext.h"
#include "Foundation/Object.h"

namespace appkit {

// Explicit values fix each curve's number.
enum class AnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };

class Animation : public foundation::Object {
    QEL_OBJECT_CLASS("NSAnimation")
public:
    Animation() = default;
    Animation(double duration, AnimationCurve curve) : duration_(duration), curve_(curve) {}

    virtual double currentProgress() const { return progress_; }
    // No clamping: values outside 0 to 1 are stored as given.
    virtual void setCurrentProgress(double progress) { progress_ = progress; }
    double duration() const { return duration_; }
    void setDuration(double d) { duration_ = d; }
    AnimationCurve animationCurve() const { return curve_; }

private:
    double progress_ = 0;
    double duration_ = 0;
    AnimationCurve curve_ = AnimationCurve::EaseInOut;
};

}  // namespace appkit

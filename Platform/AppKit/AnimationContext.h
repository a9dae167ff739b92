#pragma once
// Animation groups. Changes made through an animator inside runAnimationGroup move from their
// current value to the new one over the group's duration, on the main run loop's clock (so tests
// drive them in virtual time). They run in the common modes, also while a mouse is tracked.

#include <functional>
#include <memory>

namespace appkit {

enum class TimingFunction { Linear, EaseIn, EaseOut, EaseInEaseOut };

class AnimationContext {
public:
    double duration = 0.25;
    bool allowsImplicitAnimation = false;
    TimingFunction timingFunction = TimingFunction::EaseInEaseOut;

    // Runs `changes` with a new current context; `completion` runs once every animation the
    // group started has ended (at once when it started none).
    static void runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                  std::function<void()> completion = {});
    // The innermost group's context, or a default one outside any group.
    static AnimationContext& currentContext();

    // Frames per second of the ticks between the first and the last frame.
    static constexpr double kFramesPerSecond = 60;

    struct Group;
    std::shared_ptr<Group> group;
};

namespace detail {
// Starts an animation of `apply(progress)` (progress 0 to 1, eased) in the current context,
// replacing a running one with the same key. `apply(1)` always runs last, exactly at the end.
void animate(const void* key, int property, std::function<void(double)> apply);
double ease(TimingFunction f, double t);
}  // namespace detail

}  // namespace appkit

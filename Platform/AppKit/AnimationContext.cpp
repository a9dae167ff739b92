/*
 * Runs timed animations of values, gathered into groups by runAnimationGroup. runAnimationGroup
 * pushes a context onto a stack that currentContext reads, so detail::animate, called by a
 * window's animator during the changes, takes that context's duration, timing and group. Each
 * animation is kept in a table keyed by object address and property number, and starting another
 * under the same key ends the old one without its final value. A repeating frame timer applies
 * eased progress, and a separate one-shot timer applies progress 1, removes the entry and tells
 * the group. The group's completion fires once the changes have returned and none of its
 * animations are still running.
 */
#include "AppKit/AnimationContext.h"
#include "AppKit/Snapshot.h"

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

#include "AppKit/Window.h"
#include "Foundation/Clock.h"
#include "Foundation/RunLoop.h"
#include "Foundation/Timer.h"

namespace appkit {

// Counts a group's unfinished animations; the completion waits on both that count reaching zero
// and the changes closure having returned.
struct AnimationContext::Group {
    int running = 0;
    bool changesDone = false;
    std::function<void()> completion;
    void finishOne() {
        --running;
        maybeComplete();
    }
    // The completion is moved out and cleared before it is called, so it runs at most once even if
    // the callback ends another animation of the same group and comes back here.
    void maybeComplete() {
        if (changesDone && running == 0 && completion) {
            auto c = std::move(completion);
            completion = nullptr;
            c();
        }
    }
};

namespace {

// The deque is created once and never deleted, so it is still usable while static objects are
// being destroyed.
std::deque<AnimationContext>& stack() {
    static auto* s = new std::deque<AnimationContext>();  // references stay valid when groups nest
    return *s;
}

// One animation in flight: its start and duration on the run loop's clock, its easing, the group
// it counts against and its two timers.
struct Running {
    std::function<void(double)> apply;
    double start = 0;
    double duration = 0;
    TimingFunction timing = TimingFunction::EaseInEaseOut;
    std::shared_ptr<AnimationContext::Group> group;
    std::shared_ptr<foundation::Timer> frames;
    std::shared_ptr<foundation::Timer> end;
};

// At most one animation per (address, property) pair, because animate ends any existing one before
// adding another.
std::map<std::pair<const void*, int>, std::shared_ptr<Running>>& running() {
    static auto* r = new std::map<std::pair<const void*, int>, std::shared_ptr<Running>>();
    return *r;
}

// Acts only if `anim` is still the entry under `key`, so a late timer callback for an animation
// that was already replaced or finished does nothing. applyEnd is true at the natural end and
// false when the animation is replaced.
void finish(const std::pair<const void*, int>& key, std::shared_ptr<Running> anim, bool applyEnd) {
    auto it = running().find(key);
    if (it == running().end() || it->second != anim) return;
    running().erase(it);
    if (anim->frames) anim->frames->invalidate();
    if (anim->end) anim->end->invalidate();
    if (applyEnd) anim->apply(1.0);
    // The group hears of the end only after the final value is applied, so its completion sees
    // final values.
    if (anim->group) anim->group->finishOne();
}

}  // namespace

void AnimationContext::runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                         std::function<void()> completion) {
    AnimationContext context;
    context.group = std::make_shared<Group>();
    context.group->completion = std::move(completion);
    // A copy of the group pointer is kept because the context on the stack is popped before the
    // completion check.
    auto group = context.group;
    stack().push_back(context);
    // `changes` gets the stack's element, so settings it changes (such as duration) are the ones
    // animate reads through currentContext.
    if (changes) changes(stack().back());
    stack().pop_back();
    group->changesDone = true;
    // When the changes started no timed animation the count is 0 and the completion runs here;
    // otherwise the last finish runs it.
    group->maybeComplete();
}

// Outside any group one static default is reset on each call, so changes a caller made to it do
// not carry over. It has no group, and its default duration still animates.
AnimationContext& AnimationContext::currentContext() {
    if (stack().empty()) {
        static AnimationContext outside;
        outside = AnimationContext();
        return outside;
    }
    return stack().back();
}

namespace detail {

double ease(TimingFunction f, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (f) {
        case TimingFunction::Linear: return t;
        case TimingFunction::EaseIn: return t * t;
        case TimingFunction::EaseOut: return t * (2 - t);
        case TimingFunction::EaseInEaseOut: return t < 0.5 ? 2 * t * t : -1 + (4 - 2 * t) * t;
    }
    return t;
}

void animate(const void* key, int property, std::function<void(double)> apply) {
    auto& context = AnimationContext::currentContext();
    std::pair<const void*, int> id{key, property};
    // The old animation stops where it is without its final value, and the new one starts from
    // there, since the animators read the current value before calling.
    if (auto it = running().find(id); it != running().end()) finish(id, it->second, false);
    // A zero or negative duration sets the final value at once and creates no entry, no timers and
    // no group count.
    if (context.duration <= 0) {
        apply(1.0);
        return;
    }
    auto anim = std::make_shared<Running>();
    anim->apply = std::move(apply);
    anim->start = foundation::Clock::current().now();
    anim->duration = context.duration;
    anim->timing = context.timingFunction;
    anim->group = context.group;
    if (anim->group) ++anim->group->running;
    running()[id] = anim;
    // The timers hold only weak pointers; the table owns the animation, so once finish erases it
    // the callbacks find nothing.
    std::weak_ptr<Running> weak = anim;
    anim->frames = foundation::Timer::scheduled(
        1.0 / AnimationContext::kFramesPerSecond, true,
        [weak](foundation::Timer&) {
            auto a = weak.lock();
            if (!a) return;
            double t = (foundation::Clock::current().now() - a->start) / a->duration;
            // Ticks at or past the end are skipped so that only the end timer applies progress 1.
            // With the 0.25 s default at 60 per second, that is about 15 ticks.
            if (t < 1) a->apply(ease(a->timing, t));
        },
        foundation::kCommonModes);
    // The last frame comes from its own timer, so the animation ends exactly on time.
    anim->end = foundation::Timer::scheduled(
        anim->duration, false,
        [weak, id](foundation::Timer&) {
            if (auto a = weak.lock()) finish(id, a, true);
        },
        foundation::kCommonModes);
}

}  // namespace detail

// Keeps the current size and moves only the origin, without redisplay.
void Window::Animator::setFrameOrigin(Point origin) { setFrame({origin, window_.frame().size}, false); }

// Property 0 is the frame and 1 the alpha, so a window's frame and alpha animations run side by
// side while a second frame animation replaces the first. The start frame is read now, and the
// window is held weakly.
void Window::Animator::setFrame(const Rect& target, bool display) {
    std::weak_ptr<Window> weak = std::static_pointer_cast<Window>(window_.shared_from_this());
    Rect from = window_.frame();
    detail::animate(&window_, 0, [weak, from, target, display](double p) {
        auto w = weak.lock();
        if (!w) return;
        auto mix = [p](double a, double b) { return a + (b - a) * p; };
        // The last step sets the exact target. Snapshots are only written when the frame actually
        // changed. Example: x from 0 to 100 at p = 0.5 gives 50.
        if (p >= 1) {
            bool moved = w->frame() != target;
            w->setFrame(target, display);
            // A window that has just finished sliding is what QEL_SNAPSHOT_DIR wants to see.
            if (moved && w->isVisible()) Snapshot::writeToSnapshotDirectory(*w);
            return;
        }
        w->setFrame({mix(from.minX(), target.minX()), mix(from.minY(), target.minY()),
                     mix(from.width(), target.width()), mix(from.height(), target.height())},
                    display);
    });
}

void Window::Animator::setAlphaValue(double alpha) {
    std::weak_ptr<Window> weak = std::static_pointer_cast<Window>(window_.shared_from_this());
    double from = window_.alphaValue();
    // Example: alpha from 1 to 0 at p = 0.25 gives 0.75; at p ≥ 1 the target is set exactly.
    detail::animate(&window_, 1, [weak, from, alpha](double p) {
        if (auto w = weak.lock()) w->setAlphaValue(p >= 1 ? alpha : from + (alpha - from) * p);
    });
}

}  // namespace appkit

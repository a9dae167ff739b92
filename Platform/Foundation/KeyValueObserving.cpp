/*
 * Implements registration and notification for KeyValueObservable. Each public entry takes the
 * mutex, drops registrations whose lifetime has expired, and then reads or edits the list.
 * Notification copies the matching live registrations while the lock is held, each pinned by a
 * locked shared_ptr. It then calls the observers with the lock released, so an observer may add or
 * remove registrations from inside its callback without deadlocking on the non-recursive mutex.
 */
#include "Foundation/KeyValueObserving.h"

#include <algorithm>

namespace foundation {

// Must be called with mutex_ held. It is const because registrations_ is mutable, which lets const
// queries prune as well.
void KeyValueObservable::pruneLocked() const {
    std::erase_if(registrations_, [](const Registration& r) { return r.lifetime.expired(); });
}

void KeyValueObservable::addObserver(KeyValueObserver* observer, std::weak_ptr<const void> lifetime,
                                     std::string keyPath, unsigned options, const void* context) {
    if (!observer) return;
    std::lock_guard lock(mutex_);
    // Pruning on every add keeps the list from filling with dead entries when observers go away
    // without removing themselves.
    pruneLocked();
    registrations_.push_back(Registration{observer, std::move(lifetime), std::move(keyPath), options, context});
}

void KeyValueObservable::removeObserver(const KeyValueObserver* observer, std::string_view keyPath,
                                        const void* context) {
    std::lock_guard lock(mutex_);
    // An observer removing itself from its destructor has an expired lifetime already, so the
    // match is found before pruning.
    for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it) {
        if (it->observer == observer && it->keyPath == keyPath && it->context == context) {
            registrations_.erase(std::next(it).base());
            break;
        }
    }
    pruneLocked();
}

std::size_t KeyValueObservable::observationCount(std::string_view keyPath) const {
    std::lock_guard lock(mutex_);
    pruneLocked();
    return static_cast<std::size_t>(std::count_if(registrations_.begin(), registrations_.end(),
                                                  [&](const Registration& r) { return r.keyPath == keyPath; }));
}

void KeyValueObservable::didChangeValueForKey(std::string_view keyPath, const ObjectPtr& oldValue,
                                              const ObjectPtr& newValue, const Object& object) const {
    struct Call {
        std::shared_ptr<const void> keepAlive;
        KeyValueObserver* observer;
        unsigned options;
        const void* context;
    };
    std::vector<Call> calls;
    {
        std::lock_guard lock(mutex_);
        pruneLocked();
        for (const auto& r : registrations_) {
            if (r.keyPath != keyPath) continue;
            // Locking the weak pointer here keeps the observer's owner alive until its call
            // returns, even if every other reference is dropped in the meantime.
            if (auto alive = r.lifetime.lock())
                calls.push_back(Call{std::move(alive), r.observer, r.options, r.context});
        }
    }
    for (const auto& call : calls) {
        KeyValueChange change;
        // A value the observer did not ask for stays null in the change.
        if (call.options & KeyValueObservingOptionOld) change.oldValue = oldValue;
        if (call.options & KeyValueObservingOptionNew) change.newValue = newValue;
        call.observer->observeValueForKeyPath(keyPath, object, change, call.context);
    }
}

}  // namespace foundation

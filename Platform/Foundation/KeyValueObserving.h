#pragma once
// Key-value observation: an object announces changes of a named property with the old and the
// new value; observers registered for that key hear them with the context they gave.
// Observers are held weakly: one that is gone is skipped and forgotten, never called.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Object.h"

namespace foundation {

enum KeyValueObservingOptions : unsigned {
    KeyValueObservingOptionNew = 1u << 0,
    KeyValueObservingOptionOld = 1u << 1,
};

struct KeyValueChange {
    ObjectPtr oldValue;  // set when the observer asked for it
    ObjectPtr newValue;  // set when the observer asked for it
};

class KeyValueObserver {
public:
    virtual ~KeyValueObserver() = default;
    virtual void observeValueForKeyPath(std::string_view keyPath, const Object& object, const KeyValueChange& change,
                                        const void* context) = 0;
};

class KeyValueObservable {
public:
    KeyValueObservable() = default;
    // Registrations belong to the object, not to its value: copies start unobserved.
    KeyValueObservable(const KeyValueObservable&) {}
    KeyValueObservable& operator=(const KeyValueObservable&) { return *this; }
    virtual ~KeyValueObservable() = default;

    // lifetime is the observer's owner; once it expires the registration is dropped. The same
    // observer may register more than once; each registration is removed by its own call.
    void addObserver(KeyValueObserver* observer, std::weak_ptr<const void> lifetime, std::string keyPath,
                     unsigned options, const void* context);
    template <class T>
    requires std::is_base_of_v<KeyValueObserver, T>
    void addObserver(const std::shared_ptr<T>& observer, std::string keyPath, unsigned options, const void* context) {
        addObserver(observer.get(), std::weak_ptr<const void>(observer), std::move(keyPath), options, context);
    }
    // Removes the latest matching registration; nothing when there is none.
    void removeObserver(const KeyValueObserver* observer, std::string_view keyPath, const void* context);
    std::size_t observationCount(std::string_view keyPath) const;

protected:
    // Calls every live observer of keyPath, outside the lock, in registration order.
    void didChangeValueForKey(std::string_view keyPath, const ObjectPtr& oldValue, const ObjectPtr& newValue,
                              const Object& object) const;

private:
    struct Registration {
        KeyValueObserver* observer;
        std::weak_ptr<const void> lifetime;
        std::string keyPath;
        unsigned options;
        const void* context;
    };
    void pruneLocked() const;

    mutable std::mutex mutex_;
    mutable std::vector<Registration> registrations_;
};

}  // namespace foundation

/*
 * Outlet setters and action methods are kept per class name. A lookup walks the object's class
 * chain from ClassRegistry and takes the first class that has the name. Every table access holds
 * the mutex. setOutlet and performAction copy the function out and call it after unlocking, so a
 * setter or action can call into Bindings without deadlocking.
 */
#include "AppKit/Bindings.h"

namespace appkit {

Bindings& Bindings::shared() {
    static Bindings* bindings = new Bindings();  // used from static initialisers and teardown
    return *bindings;
}

void Bindings::addOutlet(std::string className, std::string name, OutletSetter setter) {
    std::lock_guard lock(mutex_);
    // Registering the same class and name again replaces the earlier entry.
    outlets_[std::move(className)][std::move(name)] = std::move(setter);
}

void Bindings::addAction(std::string className, std::string selector, ActionMethod method) {
    std::lock_guard lock(mutex_);
    actions_[std::move(className)][std::move(selector)] = std::move(method);
}

// The transparent std::less<> comparators let find take a string_view without building a string.
template <class Entry>
const Entry* Bindings::lookUp(
    const std::map<std::string, std::map<std::string, Entry, std::less<>>, std::less<>>& table,
    const foundation::Object& obj, std::string_view name) const {
    for (const auto& cls : foundation::ClassRegistry::shared().chain(obj.className())) {
        auto it = table.find(cls);
        if (it == table.end()) continue;
        auto entry = it->second.find(name);
        if (entry != it->second.end()) return &entry->second;
    }
    return nullptr;
}

bool Bindings::hasOutlet(const foundation::Object& owner, std::string_view name) const {
    std::lock_guard lock(mutex_);
    return lookUp(outlets_, owner, name) != nullptr;
}

bool Bindings::setOutlet(foundation::Object& owner, std::string_view name, const foundation::ObjectPtr& value) const {
    OutletSetter setter;
    {
        std::lock_guard lock(mutex_);
        auto* found = lookUp(outlets_, owner, name);
        if (!found) return false;
        setter = *found;
    }
    // False both when the name is unknown and when the setter rejects the owner or the value.
    return setter(owner, value);
}

bool Bindings::respondsToAction(const foundation::Object& target, std::string_view selector) const {
    std::lock_guard lock(mutex_);
    return lookUp(actions_, target, selector) != nullptr;
}

bool Bindings::performAction(foundation::Object& target, std::string_view selector,
                             const foundation::ObjectPtr& sender) const {
    ActionMethod method;
    {
        std::lock_guard lock(mutex_);
        auto* found = lookUp(actions_, target, selector);
        if (!found) return false;
        method = *found;
    }
    method(target, sender);
    // True once an entry is found, even if the registered wrapper did nothing because the target
    // was not of its class.
    return true;
}

}  // namespace appkit

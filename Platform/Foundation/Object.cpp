/*
 * Keeps a process-wide, mutex-guarded map from class name to ClassInfo, seeded with the root
 * "NSObject". It answers "is a" questions by walking each class's superName links. Object's kind
 * test and the free isEqual are built on it.
 */
#include "Foundation/Object.h"

#include <cstdio>

namespace foundation {

// The root's superName is left empty, and that empty name ends every chain walk.
ClassRegistry::ClassRegistry() {
    ClassInfo root;
    root.name = std::string(Object::kClassName);
    root.make = [] { return std::make_shared<Object>(); };
    classes_.emplace(root.name, std::move(root));
}

ClassRegistry& ClassRegistry::shared() {
    static ClassRegistry* registry = new ClassRegistry();  // never destroyed: used by static teardown
    return *registry;
}

void ClassRegistry::add(ClassInfo info) {
    std::lock_guard lock(mutex_);
    std::string name = info.name;
    // Registering the same name again replaces the earlier entry.
    classes_[name] = std::move(info);
}

const ClassInfo* ClassRegistry::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(std::string(name));
    return it == classes_.end() ? nullptr : &it->second;
}

std::vector<std::string> ClassRegistry::chain(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    std::string current(name);
    // A registry mistake (a class naming itself as an ancestor) must not loop forever.
    for (std::size_t guard = 0; !current.empty() && guard < 64; ++guard) {
        auto it = classes_.find(current);
        if (it == classes_.end()) break;
        // For NSMutableOrderedSet this yields NSMutableOrderedSet, NSOrderedSet, NSObject. An
        // ancestor that was never registered ends the list early.
        result.push_back(current);
        current = it->second.superName;
    }
    return result;
}

bool ClassRegistry::isSubclass(std::string_view name, std::string_view ofName) const {
    for (const auto& c : chain(name))
        if (c == ofName) return true;
    return false;
}

ObjectPtr ClassRegistry::make(std::string_view name) const {
    std::function<ObjectPtr()> factory;
    {
        std::lock_guard lock(mutex_);
        auto it = classes_.find(std::string(name));
        if (it == classes_.end() || !it->second.make) return nullptr;
        // The factory is copied and then run after the lock is released, so a factory that makes
        // or looks up classes does not block on this non-recursive mutex.
        factory = it->second.make;
    }
    return factory();
}

bool Object::isKindOfClass(std::string_view name) const {
    std::string_view own = className();
    // The own-name test answers true even for a class that was never registered.
    if (own == name) return true;
    return ClassRegistry::shared().isSubclass(own, name);
}

std::string Object::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void*>(this));
    return "<" + std::string(className()) + buf;
}

bool isEqual(const ObjectPtr& a, const ObjectPtr& b) {
    // Two nulls are equal and one null never is; the same pointer short-circuits before the
    // virtual isEqual is called.
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

}  // namespace foundation

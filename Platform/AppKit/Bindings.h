#pragma once
// Outlets and actions by name, so that layout files can fill an owner's outlets and connect a
// control's action to a method. Each class registers its own; lookups walk the class chain, so a
// subclass has its superclasses' outlets and actions.
//
//   QEL_REGISTER_BINDINGS(MyController) {
//       b.outlet("titleTextField", &MyController::titleTextField);
//       b.action("handleCloseButton:", &MyController::handleCloseButton);
//   }

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Foundation/Object.h"

namespace appkit {

using OutletSetter = std::function<bool(foundation::Object& owner, const foundation::ObjectPtr& value)>;
using ActionMethod = std::function<void(foundation::Object& target, const foundation::ObjectPtr& sender)>;

class Bindings {
public:
    static Bindings& shared();

    void addOutlet(std::string className, std::string name, OutletSetter setter);
    void addAction(std::string className, std::string selector, ActionMethod method);

    bool hasOutlet(const foundation::Object& owner, std::string_view name) const;
    // False when the owner's classes have no such outlet or the value is of the wrong class.
    bool setOutlet(foundation::Object& owner, std::string_view name, const foundation::ObjectPtr& value) const;
    bool respondsToAction(const foundation::Object& target, std::string_view selector) const;
    // Calls the action; false when the target has none of that name.
    bool performAction(foundation::Object& target, std::string_view selector,
                       const foundation::ObjectPtr& sender) const;

private:
    template <class Entry>
    const Entry* lookUp(const std::map<std::string, std::map<std::string, Entry, std::less<>>, std::less<>>& table,
                        const foundation::Object& obj, std::string_view name) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, OutletSetter, std::less<>>, std::less<>> outlets_;
    std::map<std::string, std::map<std::string, ActionMethod, std::less<>>, std::less<>> actions_;
};

template <class Owner>
class BindingsOf {
public:
    template <class V>
    void outlet(std::string name, std::weak_ptr<V> Owner::*member) {
        add(std::move(name), [member](Owner& o, const foundation::ObjectPtr& value) {
            auto typed = std::dynamic_pointer_cast<V>(value);
            if (value && !typed) return false;
            o.*member = typed;
            return true;
        });
    }
    template <class V>
    void outlet(std::string name, std::shared_ptr<V> Owner::*member) {
        add(std::move(name), [member](Owner& o, const foundation::ObjectPtr& value) {
            auto typed = std::dynamic_pointer_cast<V>(value);
            if (value && !typed) return false;
            o.*member = typed;
            return true;
        });
    }
    // An outlet with its own setter (a property whose setter does more than store).
    void outlet(std::string name, std::function<bool(Owner&, const foundation::ObjectPtr&)> setter) {
        add(std::move(name), std::move(setter));
    }
    void action(std::string selector, void (Owner::*method)(const foundation::ObjectPtr& sender)) {
        Bindings::shared().addAction(std::string(Owner::kClassName), std::move(selector),
                                     [method](foundation::Object& target, const foundation::ObjectPtr& sender) {
                                         if (auto* o = dynamic_cast<Owner*>(&target)) (o->*method)(sender);
                                     });
    }

private:
    void add(std::string name, std::function<bool(Owner&, const foundation::ObjectPtr&)> setter) {
        Bindings::shared().addOutlet(
            std::string(Owner::kClassName), std::move(name),
            [setter = std::move(setter)](foundation::Object& owner, const foundation::ObjectPtr& value) {
                auto* o = dynamic_cast<Owner*>(&owner);
                return o && setter(*o, value);
            });
    }
};

template <class Owner>
struct BindingsRegistrar {
    explicit BindingsRegistrar(void (*fill)(BindingsOf<Owner>&)) {
        BindingsOf<Owner> b;
        fill(b);
    }
};

}  // namespace appkit

#define QEL_REGISTER_BINDINGS(Owner)                                                                               \
    static void QEL_CONCAT(qelFillBindings_, __LINE__)(::appkit::BindingsOf<Owner>&);                              \
    static const ::appkit::BindingsRegistrar<Owner> QEL_CONCAT(qelBindings_,                                       \
                                                               __LINE__){&QEL_CONCAT(qelFillBindings_, __LINE__)}; \
    static void QEL_CONCAT(qelFillBindings_, __LINE__)([[maybe_unused]] ::appkit::BindingsOf<Owner> & b)

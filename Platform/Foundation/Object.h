#pragma once
// The root object, its class registry and the "is a" tests that the product relies on.
// Classes that need identity at run time (archived records, views made from layout files,
// anything tested by class) derive from Object and register themselves by name.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace foundation {

class Object;
class Coder;
using ObjectPtr = std::shared_ptr<Object>;

struct ClassInfo {
    std::string name;
    std::string superName;  // empty only for the root "NSObject"
    std::function<ObjectPtr()> make;  // plain factory; may be empty
    std::function<ObjectPtr(Coder&)> makeWithCoder;  // decoding factory; may be empty
    bool supportsSecureCoding = false;
};

class ClassRegistry {
public:
    static ClassRegistry& shared();

    void add(ClassInfo info);
    const ClassInfo* find(std::string_view name) const;
    // The class itself first, then each superclass up to "NSObject". Empty for an unknown class.
    std::vector<std::string> chain(std::string_view name) const;
    bool isSubclass(std::string_view name, std::string_view ofName) const;
    ObjectPtr make(std::string_view name) const;

private:
    ClassRegistry();
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ClassInfo> classes_;
};

class Object : public std::enable_shared_from_this<Object> {
public:
    static constexpr std::string_view kClassName = "NSObject";
    virtual ~Object() = default;

    virtual std::string_view className() const { return kClassName; }
    bool isKindOfClass(std::string_view name) const;
    bool isMemberOfClass(std::string_view name) const { return className() == name; }

    virtual bool isEqual(const Object& other) const { return this == &other; }
    virtual std::size_t hash() const { return std::hash<const void*>{}(this); }
    // "<ClassName: 0x...>" unless a class says more.
    virtual std::string description() const;

    // Keyed coding; classes that archive override it.
    virtual void encodeWithCoder(Coder&) const {}

    // Calls by name (timer actions, layout-file actions, optional protocol methods).
    virtual bool respondsToSelector(std::string_view) const { return false; }
    virtual bool conformsToProtocol(std::string_view) const { return false; }
};

template <class T>
bool isKind(const ObjectPtr& obj) {
    return obj && obj->isKindOfClass(T::kClassName);
}

template <class T>
std::shared_ptr<T> as(const ObjectPtr& obj) {
    if (!isKind<T>(obj)) return nullptr;
    return std::dynamic_pointer_cast<T>(obj);
}

bool isEqual(const ObjectPtr& a, const ObjectPtr& b);  // both none counts as equal

namespace detail {
template <class T>
concept DefaultMakeable = std::is_default_constructible_v<T>;
template <class T>
concept CoderMakeable = requires(Coder& c) {
    { T::initWithCoder(c) } -> std::convertible_to<ObjectPtr>;
};
template <class T>
concept SecureCoding = requires {
    { T::supportsSecureCoding() } -> std::convertible_to<bool>;
};
}  // namespace detail

// Registers T under T::kClassName with the given superclass name. Use one per class, in its .cpp:
//   QEL_REGISTER_CLASS(QelBannerNotification, "QelNotification");
template <class T>
struct ClassRegistrar {
    explicit ClassRegistrar(std::string superName) {
        ClassInfo info;
        info.name = std::string(T::kClassName);
        info.superName = std::move(superName);
        if constexpr (detail::DefaultMakeable<T>) info.make = [] { return std::make_shared<T>(); };
        if constexpr (detail::CoderMakeable<T>)
            info.makeWithCoder = [](Coder& c) -> ObjectPtr { return T::initWithCoder(c); };
        if constexpr (detail::SecureCoding<T>) info.supportsSecureCoding = T::supportsSecureCoding();
        ClassRegistry::shared().add(std::move(info));
    }
};

}  // namespace foundation

#define QEL_OBJECT_CLASS(Name)                                         \
public:                                                                \
    static constexpr std::string_view kClassName = Name;               \
    std::string_view className() const override { return kClassName; } \
                                                                       \
private:

#define QEL_CONCAT_INNER(a, b) a##b
#define QEL_CONCAT(a, b) QEL_CONCAT_INNER(a, b)
#define QEL_REGISTER_CLASS(Type, SuperName) \
    static const ::foundation::ClassRegistrar<Type> QEL_CONCAT(qelRegistrar_, __LINE__) { SuperName }

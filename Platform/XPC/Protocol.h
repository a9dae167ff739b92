/*
 * QEL_XPC_PROTOCOL turns one method list into three specialisations: ProxyMethods<I>, whose
 * overrides hand each call to xpcSend with its selector; Proxy<I>, which joins these with the
 * Proxy of each adopted interface through virtual bases; and ProtocolOf<I>, whose descriptor holds
 * one MethodDescriptor per method, built by detail::describe. On the receiving side, a selector is
 * looked up with ProtocolDescriptor::find and run through its invoke, which casts the target,
 * converts the decoded objects with ArgTraits and wraps the ReplySink into the typed reply block.
 * ArgTraits is the single mapping between C++ argument types and object classes, in both
 * directions.
 */
#pragma once
// Interfaces of the link, declared once.
//
// A product interface is a plain C++ abstract class. Its binding to the link names, for each
// method, the number of arguments and the selector; argument and reply types come from the
// method's own signature, so nothing is written twice:
//
//   #define IFoo_XPC(REQUIRED, OPTIONAL)  REQUIRED(1, fetchWithName, "fetchWithName:")
//           REQUIRED(2, checkWithId, "checkWithId:completion:")  OPTIONAL(0, ping, "ping")
//   QEL_XPC_PROTOCOL(IFoo, IFoo_XPC, IBar)   // IFoo adopts IBar, itself bound before
//
// (the #define is one line, or continued with backslashes). Use it at global scope. A trailing
// std::function<void(R...)> argument is the reply block. Argument types: std::shared_ptr<T> of a foundation::Object
// class (default allowed class: T), std::string and std::optional<std::string> (NSString), bool and integer or floating
// numbers (NSNumber). The binding yields the descriptor (xpc::protocolOf<IFoo>()), the exported-side dispatch and the
// remote proxy (xpc::Proxy<IFoo>, which implements IFoo by sending messages).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Foundation/Object.h"
#include "Foundation/Values.h"

namespace xpc {

// Class names; a class is allowed when it or one of its superclasses is in the set.
using ClassNameSet = std::set<std::string, std::less<>>;

// Declared ahead because descriptors and makeProxyOf name it; RemoteObjectProxy.h itself is
// included at the end of this file.
class RemoteObjectProxy;

// Hands a reply's objects back over the link; the connection makes sure it runs at most once.
using ReplySink = std::function<void(std::vector<foundation::ObjectPtr>)>;

// isObject is false only for numbers (see ArgTraits). defaultClasses holds the class a value of
// the parameter's type maps to: T::kClassName, NSString or NSNumber.
struct ArgumentInfo {
    bool isObject = true;  // classes can be set for it
    ClassNameSet defaultClasses;
};

// ArgumentMissing comes with the index of the failing argument in invoke's `badArgument`, except
// when the argument count itself is wrong.
enum class [[nodiscard]] InvokeResult{
    Invoked,
    ArgumentMissing,  // an argument decoded to no object of the declared kind
    TargetDoesNotConform  // the exported object does not implement the method's interface
};

// The selector's colons count every parameter, the reply block included, while `arguments` leaves
// the block out. E.g. "checkWithId:completion:" has 2 colons and 1 argument; QEL_XPC_PROXY_METHOD_
// checks the colons against the arity.
struct MethodDescriptor {
    std::string selector;
    bool optional = false;
    std::vector<ArgumentInfo> arguments;  // without the reply block
    bool hasReply = false;
    std::vector<ArgumentInfo> replyArguments;
    // Calls the method on `target` with decoded objects; `badArgument` names the argument that
    // did not convert.
    std::function<InvokeResult(foundation::Object& target, std::vector<foundation::ObjectPtr>& args, ReplySink reply,
                               std::size_t& badArgument)>
        invoke;
};

class ProtocolDescriptor {
public:
    using Getter = const ProtocolDescriptor& (*)();
    using ProxyFactory = std::shared_ptr<RemoteObjectProxy> (*)();

    // Adopted interfaces are passed as their descriptor functions (Getters), not as descriptors.
    ProtocolDescriptor(std::string name, std::vector<Getter> adopted, std::vector<MethodDescriptor> methods,
                       ProxyFactory makeProxy);

    const std::string& name() const { return name_; }
    const std::vector<const ProtocolDescriptor*>& adopted() const { return adopted_; }
    const std::vector<MethodDescriptor>& ownMethods() const { return methods_; }
    // Own methods first, then those of adopted interfaces, depth first.
    const MethodDescriptor* find(std::string_view selector) const;
    bool conformsTo(std::string_view protocolName) const;
    // Goes through the factory stored by the binding, makeProxyOf<I>, so a proxy of the right type
    // is made from the descriptor alone.
    std::shared_ptr<RemoteObjectProxy> makeProxy() const { return makeProxy_(); }

private:
    std::string name_;
    std::vector<const ProtocolDescriptor*> adopted_;
    std::vector<MethodDescriptor> methods_;
    ProxyFactory makeProxy_;
};

// Specialised by QEL_XPC_PROTOCOL.
template <class I>
struct ProtocolOf;
template <class I>
class ProxyMethods;
template <class I>
class Proxy;

// An interface never bound leaves ProtocolOf<I> incomplete, so the build fails here rather than at
// run time.
template <class I>
const ProtocolDescriptor& protocolOf() {
    return ProtocolOf<I>::descriptor();
}

namespace detail {

// Only non-const member functions returning void match. A bound method that returns a value or is
// const leaves MemberTraits incomplete and stops the build.
template <class M>
struct MemberTraits;
template <class C, class... A>
struct MemberTraits<void (C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);
};

template <class M, std::size_t I>
using ParamAt = std::tuple_element_t<I, typename MemberTraits<M>::Args>;

// "checkWithId:completion:" gives 2 and "ping" gives 0. It is constexpr so that the static_assert
// in QEL_XPC_PROXY_METHOD_ can use it.
constexpr std::size_t colonCount(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (c == ':');
    return n;
}

// Only std::function<void(R...)> counts as a reply block; its R... become the reply arguments.
template <class T>
struct ReplyTraits : std::false_type {};
template <class... R>
struct ReplyTraits<std::function<void(R...)>> : std::true_type {
    using Args = std::tuple<R...>;
};

template <class T>
struct ArgTraits;

template <class T>
requires std::is_base_of_v<foundation::Object, T>
struct ArgTraits<std::shared_ptr<T>> {
    // The default allowed class is T's own kClassName. toObject hands the pointer over as it is.
    static ArgumentInfo info() { return {true, {std::string(T::kClassName)}}; }
    static foundation::ObjectPtr toObject(const std::shared_ptr<T>& v) { return v; }
    // Call arguments must be there; reply arguments may be none.
    static std::optional<std::shared_ptr<T>> fromObject(const foundation::ObjectPtr& obj, bool noneAllowed) {
        // With noneAllowed, a null object becomes an empty pointer. A non-null object that
        // foundation::as<T> does not accept is refused in either case.
        if (!obj) {
            if (noneAllowed) return std::shared_ptr<T>();
            return std::nullopt;
        }
        if (auto typed = foundation::as<T>(obj)) return typed;
        return std::nullopt;
    }
};

template <>
struct ArgTraits<std::string> {
    static ArgumentInfo info() { return {true, {"NSString"}}; }
    static foundation::ObjectPtr toObject(const std::string& v) { return foundation::String::make(v); }
    // The noneAllowed flag is not consulted; the result is whatever foundation::stringValue yields
    // for the object.
    static std::optional<std::string> fromObject(const foundation::ObjectPtr& obj, bool) {
        return foundation::stringValue(obj);
    }
};

template <>
struct ArgTraits<std::optional<std::string>> {
    static ArgumentInfo info() { return {true, {"NSString"}}; }
    static foundation::ObjectPtr toObject(const std::optional<std::string>& v) {
        return v ? foundation::ObjectPtr(foundation::String::make(*v)) : nullptr;
    }
    static std::optional<std::optional<std::string>> fromObject(const foundation::ObjectPtr& obj, bool) {
        // A null object is a present, empty optional, so none is always allowed here. Only a
        // non-null object that stringValue yields nothing for fails.
        if (!obj) return std::optional<std::string>();
        if (auto s = foundation::stringValue(obj)) return s;
        return std::nullopt;
    }
};

template <class T>
requires(std::is_arithmetic_v<T>) struct ArgTraits<T> {
    // isObject false marks the value as a number whose classes cannot be set. toObject widens:
    // signed values to int64, unsigned to uint64, floating values to double, and bool stays bool.
    static ArgumentInfo info() { return {false, {"NSNumber"}}; }
    static foundation::ObjectPtr toObject(T v) {
        if constexpr (std::is_same_v<T, bool>) return foundation::Number::make(v);
        else if constexpr (std::is_floating_point_v<T>) return foundation::Number::make(static_cast<double>(v));
        else if constexpr (std::is_signed_v<T>) return foundation::Number::make(static_cast<std::int64_t>(v));
        else return foundation::Number::make(static_cast<std::uint64_t>(v));
    }
    // Narrows with static_cast and no range check. E.g. a Number holding 300 read as std::uint8_t
    // gives 44.
    static std::optional<T> fromObject(const foundation::ObjectPtr& obj, bool) {
        auto number = foundation::as<foundation::Number>(obj);
        if (!number) return std::nullopt;
        if constexpr (std::is_same_v<T, bool>) return number->boolValue();
        else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(number->doubleValue());
        else if constexpr (std::is_signed_v<T>) return static_cast<T>(number->int64Value());
        else return static_cast<T>(number->uint64Value());
    }
};

template <class T>
using Bare = std::remove_cvref_t<T>;

// Only the last parameter is examined. A std::function anywhere else has no ArgTraits and does not
// compile.
template <class Tuple>
struct LastIsReply : std::false_type {};
template <class... A>
requires(sizeof...(A) > 0) struct LastIsReply<std::tuple<A...>>
    : ReplyTraits<Bare<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>> {
};

template <class Tuple, std::size_t... I>
std::vector<ArgumentInfo> argumentInfos(std::index_sequence<I...>) {
    // Yields one ArgumentInfo per index given, so passing CallSeq leaves out the reply block.
    return {ArgTraits<Bare<std::tuple_element_t<I, Tuple>>>::info()...};
}

// Converts decoded objects to the typed values of a tuple; false names the first that failed.
template <class Tuple, std::size_t... I>
bool convertAll(std::vector<foundation::ObjectPtr>& objects, bool noneAllowed, std::size_t& bad,
                std::tuple<std::optional<Bare<std::tuple_element_t<I, Tuple>>>...>& out, std::index_sequence<I...>) {
    bool ok = true;
    // The comma fold below runs this lambda in index order. After the first failure the rest are
    // skipped, so `bad` names the first one and the later slots stay empty.
    auto one = [&](auto index, auto& slot) {
        constexpr std::size_t i = decltype(index)::value;
        if (!ok) return;
        // Indexes without a bound check; invoke compares args.size() with the call count first.
        slot = ArgTraits<Bare<std::tuple_element_t<i, Tuple>>>::fromObject(objects[i], noneAllowed);
        if (!slot) {
            ok = false;
            bad = i;
        }
    };
    (one(std::integral_constant<std::size_t, I>{}, std::get<I>(out)), ...);
    (void)one;
    return ok;
}

// Only named inside decltype, never called. The tuple of optionals lets each argument stay empty
// until it converts.
template <class Tuple, std::size_t... I>
auto optionalTuple(std::index_sequence<I...>) -> std::tuple<std::optional<Bare<std::tuple_element_t<I, Tuple>>>...>;

// Builds the typed reply block handed to an exported object.
template <class Reply, class... R>
Reply makeReplyBlock(ReplySink sink, std::tuple<R...>*) {
    // Converts the typed reply values back to objects, in order, with ArgTraits and passes them to
    // the sink. The tuple pointer argument serves only to deduce R....
    return Reply([sink = std::move(sink)](R... values) {
        sink(std::vector<foundation::ObjectPtr>{ArgTraits<Bare<R>>::toObject(values)...});
    });
}

// Everything comes from the member pointer's type. E.g. void checkWithId(std::string,
// std::function<void(bool)>) gives one NSString argument, hasReply true and one NSNumber reply
// argument.
template <auto M>
MethodDescriptor describe(std::string_view selector, bool optional) {
    using Traits = MemberTraits<decltype(M)>;
    using C = typename Traits::Class;
    using Args = typename Traits::Args;
    constexpr bool hasReply = LastIsReply<Args>::value;
    constexpr std::size_t callCount = Traits::arity - (hasReply ? 1 : 0);
    using CallSeq = std::make_index_sequence<callCount>;

    MethodDescriptor d;
    d.selector = std::string(selector);
    d.optional = optional;
    d.arguments = argumentInfos<Args>(CallSeq{});
    d.hasReply = hasReply;
    if constexpr (hasReply) {
        using Reply = Bare<std::tuple_element_t<Traits::arity - 1, Args>>;
        using ReplyArgs = typename ReplyTraits<Reply>::Args;
        d.replyArguments = argumentInfos<ReplyArgs>(std::make_index_sequence<std::tuple_size_v<ReplyArgs>>{});
    }
    // Captureless, so every descriptor of the same method behaves the same and holds no state.
    d.invoke = [](foundation::Object& target, std::vector<foundation::ObjectPtr>& args, ReplySink reply,
                  std::size_t& bad) -> InvokeResult {
        // Casts to the class that declares M, which for a method of an adopted interface is that
        // interface, not the adopting one.
        auto* self = dynamic_cast<C*>(&target);
        if (!self) return InvokeResult::TargetDoesNotConform;
        // Checked before convertAll, which indexes `args` without bounds.
        if (args.size() != callCount) return InvokeResult::ArgumentMissing;
        decltype(optionalTuple<Args>(CallSeq{})) values;
        // Call arguments pass noneAllowed false, so a null object for a shared_ptr argument gives
        // ArgumentMissing with `bad` set to its index.
        if (!convertAll<Args>(args, false, bad, values, CallSeq{})) return InvokeResult::ArgumentMissing;
        // A template lambda called at once expands the index pack, moving each converted value out
        // of its optional into the call.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            if constexpr (hasReply) {
                using Reply = Bare<std::tuple_element_t<Traits::arity - 1, Args>>;
                auto block =
                    makeReplyBlock<Reply>(std::move(reply), static_cast<typename ReplyTraits<Reply>::Args*>(nullptr));
                (self->*M)(std::move(*std::get<I>(values))..., std::move(block));
            } else {
                (void)reply;
                (self->*M)(std::move(*std::get<I>(values))...);
            }
        }
        (CallSeq{});
        return InvokeResult::Invoked;
    };
    return d;
}

template <class I>
std::shared_ptr<RemoteObjectProxy> makeProxyOf() {
    // Stored in the descriptor as its ProxyFactory, so Proxy<I> only has to be complete where the
    // factory is instantiated.
    return std::make_shared<Proxy<I>>();
}

}  // namespace detail
}  // namespace xpc

// ---- binding macros ------------------------------------------------------------------------

#define QEL_XPC_CAT_(a, b) a##b
// Two levels, so that arguments such as QEL_XPC_NARGS(...) expand to their result before being
// pasted.
#define QEL_XPC_CAT(a, b) QEL_XPC_CAT_(a, b)
#define QEL_XPC_NARGS_(_0, _1, _2, _3, _4, _5, _6, N, ...) N
// Counts up to 6 arguments. __VA_OPT__ adds the comma only when there are arguments, so (IBar)
// gives 1 and an empty list gives 0.
#define QEL_XPC_NARGS(...) QEL_XPC_NARGS_(_ __VA_OPT__(, ) __VA_ARGS__, 6, 5, 4, 3, 2, 1, 0)

#define QEL_XPC_FE_1(F, a) F(a)
#define QEL_XPC_FE_2(F, a, ...) F(a) QEL_XPC_FE_1(F, __VA_ARGS__)
#define QEL_XPC_FE_3(F, a, ...) F(a) QEL_XPC_FE_2(F, __VA_ARGS__)
#define QEL_XPC_FE_4(F, a, ...) F(a) QEL_XPC_FE_3(F, __VA_ARGS__)
#define QEL_XPC_FE_5(F, a, ...) F(a) QEL_XPC_FE_4(F, __VA_ARGS__)
#define QEL_XPC_FE_6(F, a, ...) F(a) QEL_XPC_FE_5(F, __VA_ARGS__)
// Applies F to each of up to 6 adopted interfaces; an empty list expands to nothing.
#define QEL_XPC_FOR_EACH(F, ...) __VA_OPT__(QEL_XPC_CAT(QEL_XPC_FE_, QEL_XPC_NARGS(__VA_ARGS__))(F, __VA_ARGS__))

// Names the type of parameter i of the interface's own method, so the proxy override repeats the
// signature without it being written twice.
#define QEL_XPC_P_(name, i) ::xpc::detail::ParamAt<decltype(&XPCSelf::name), i>
#define QEL_XPC_PARAMS_0(name)
// PARAMS_2(checkWithId) gives "ParamAt<..., 0> a0, ParamAt<..., 1> a1". Definitions stop at 5, so
// a bound method has at most 5 parameters.
#define QEL_XPC_PARAMS_1(name) QEL_XPC_P_(name, 0) a0
#define QEL_XPC_PARAMS_2(name) QEL_XPC_PARAMS_1(name), QEL_XPC_P_(name, 1) a1
#define QEL_XPC_PARAMS_3(name) QEL_XPC_PARAMS_2(name), QEL_XPC_P_(name, 2) a2
#define QEL_XPC_PARAMS_4(name) QEL_XPC_PARAMS_3(name), QEL_XPC_P_(name, 3) a3
#define QEL_XPC_PARAMS_5(name) QEL_XPC_PARAMS_4(name), QEL_XPC_P_(name, 4) a4
#define QEL_XPC_FORWARD_0
// Each FORWARD begins with a comma, since it follows the selector inside the xpcSend call;
// FORWARD_0 adds nothing.
#define QEL_XPC_FORWARD_1 , a0
#define QEL_XPC_FORWARD_2 QEL_XPC_FORWARD_1, a1
#define QEL_XPC_FORWARD_3 QEL_XPC_FORWARD_2, a2
#define QEL_XPC_FORWARD_4 QEL_XPC_FORWARD_3, a3
#define QEL_XPC_FORWARD_5 QEL_XPC_FORWARD_4, a4

// Compares both the method's arity and the selector's colon count with the declared n, then
// overrides the method to send the selector with every parameter, the reply block included.
#define QEL_XPC_PROXY_METHOD_(n, name, selector)                                         \
    static_assert(::xpc::detail::MemberTraits<decltype(&XPCSelf::name)>::arity == (n) && \
                      ::xpc::detail::colonCount(selector) == (n),                        \
                  "the selector, the argument count and the method " #name " disagree"); \
    void name(QEL_XPC_CAT(QEL_XPC_PARAMS_, n)(name)) override {                          \
        xpcSend<decltype(&XPCSelf::name)>(selector QEL_XPC_CAT(QEL_XPC_FORWARD_, n));    \
    }
// The trailing comma makes each expansion one element of the braced method list; a final trailing
// comma is allowed there.
#define QEL_XPC_DESCRIBE_REQUIRED_(n, name, selector) ::xpc::detail::describe<&XPCSelf::name>(selector, false),
#define QEL_XPC_DESCRIBE_OPTIONAL_(n, name, selector) ::xpc::detail::describe<&XPCSelf::name>(selector, true),
// Passes each adopted interface's descriptor function as a Getter.
#define QEL_XPC_ADOPTED_(a) &::xpc::ProtocolOf<a>::descriptor,
// Makes each adopted interface's Proxy a virtual base, so Proxy<IFoo> also implements IBar and
// shares one RemoteObjectProxy subobject with it.
#define QEL_XPC_PROXY_BASE_(a) , public virtual ::xpc::Proxy<a>

// On the proxy side, required and optional methods are expanded the same way, since both are
// overridden; on the descriptor side they differ only in the optional flag. The descriptor is
// built on the first call of descriptor(), and the function-local static makes that first call
// thread-safe.
#define QEL_XPC_PROTOCOL(Interface, METHODS, ...)                                                                \
    template <>                                                                                                  \
    class xpc::ProxyMethods<Interface> : public virtual Interface, public virtual ::xpc::RemoteObjectProxy {     \
        using XPCSelf = Interface;                                                                               \
                                                                                                                 \
    public:                                                                                                      \
        METHODS(QEL_XPC_PROXY_METHOD_, QEL_XPC_PROXY_METHOD_)                                                    \
    };                                                                                                           \
    template <>                                                                                                  \
    class xpc::Proxy<Interface>                                                                                  \
        : public virtual ::xpc::ProxyMethods<Interface> QEL_XPC_FOR_EACH(QEL_XPC_PROXY_BASE_, __VA_ARGS__) {};   \
    template <>                                                                                                  \
    struct xpc::ProtocolOf<Interface> {                                                                          \
        using XPCSelf = Interface;                                                                               \
        static const ::xpc::ProtocolDescriptor& descriptor() {                                                   \
            /* Never destroyed: socket threads may still decode a call while the process exits. */               \
            static const auto* d =                                                                               \
                new ::xpc::ProtocolDescriptor(#Interface, {QEL_XPC_FOR_EACH(QEL_XPC_ADOPTED_, __VA_ARGS__)},     \
                                              {METHODS(QEL_XPC_DESCRIBE_REQUIRED_, QEL_XPC_DESCRIBE_OPTIONAL_)}, \
                                              &::xpc::detail::makeProxyOf<Interface>);                           \
            return *d;                                                                                           \
        }                                                                                                        \
    };

#include "XPC/RemoteObjectProxy.h"

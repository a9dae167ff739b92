#pragma once
// The object that stands for the other side's exported object. xpc::Proxy<I> (from a binding)
// implements I by sending each call over its connection; once the connection has ended, calls
// are dropped (a proxy made with an error handler reports them to it).

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "Foundation/Error.h"
#include "XPC/Protocol.h"

namespace xpc {

class Connection;
using ErrorHandler = std::function<void(const foundation::ErrorPtr&)>;

class RemoteObjectProxy : public foundation::Object {
    QEL_OBJECT_CLASS("NSXPCDistantObject")
public:
    // Converts a reply's decoded objects and calls the caller's reply block; false when the
    // objects are not of the declared kinds.
    using ReplyDecoder = std::function<bool(std::vector<foundation::ObjectPtr>&)>;

    RemoteObjectProxy() = default;
    void attach(std::shared_ptr<Connection> connection, const ProtocolDescriptor* protocol, ErrorHandler errorHandler);

    // The remote interface's methods, optional ones included.
    bool respondsToSelector(std::string_view selector) const override;
    bool conformsToProtocol(std::string_view protocolName) const override;
    const ProtocolDescriptor* protocol() const { return protocol_; }
    const std::shared_ptr<Connection>& connection() const { return connection_; }

    // Used by the generated proxy methods.
    template <class M, class... A>
    void xpcSend(std::string_view selector, A&&... args);

private:
    void sendMessage(std::string_view selector, std::vector<foundation::ObjectPtr> args, bool expectsReply,
                     ReplyDecoder decoder);

    std::shared_ptr<Connection> connection_;
    const ProtocolDescriptor* protocol_ = nullptr;
    ErrorHandler errorHandler_;
};

template <class M, class... A>
void RemoteObjectProxy::xpcSend(std::string_view selector, A&&... args) {
    using Traits = detail::MemberTraits<M>;
    using Args = typename Traits::Args;
    constexpr bool hasReply = detail::LastIsReply<Args>::value;
    constexpr std::size_t callCount = Traits::arity - (hasReply ? 1 : 0);
    auto all = std::forward_as_tuple(std::forward<A>(args)...);
    std::vector<foundation::ObjectPtr> objects;
    objects.reserve(callCount);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (objects.push_back(detail::ArgTraits<detail::Bare<std::tuple_element_t<I, Args>>>::toObject(std::get<I>(all))),
         ...);
    }
    (std::make_index_sequence<callCount>{});
    ReplyDecoder decoder;
    if constexpr (hasReply) {
        using Reply = detail::Bare<std::tuple_element_t<Traits::arity - 1, Args>>;
        decoder = [reply = Reply(std::get<Traits::arity - 1>(all))](std::vector<foundation::ObjectPtr>& objs) -> bool {
            using ReplyArgs = typename detail::ReplyTraits<Reply>::Args;
            constexpr std::size_t n = std::tuple_size_v<ReplyArgs>;
            using Seq = std::make_index_sequence<n>;
            if (objs.size() != n) return false;
            decltype(detail::optionalTuple<ReplyArgs>(Seq{})) values;
            std::size_t bad = 0;
            if (!detail::convertAll<ReplyArgs>(objs, true, bad, values, Seq{})) return false;
            if (reply) {
                [&]<std::size_t... I>(std::index_sequence<I...>) { reply(std::move(*std::get<I>(values))...); }
                (Seq{});
            }
            return true;
        };
    }
    sendMessage(selector, std::move(objects), hasReply, std::move(decoder));
}

// The proxy as the interface the caller wants, or none when it does not implement it.
template <class I>
std::shared_ptr<I> proxyAs(const foundation::ObjectPtr& proxy) {
    return std::dynamic_pointer_cast<I>(proxy);
}

// Whether an object answers a selector: a proxy by its remote interface, anything else by
// its own respondsToSelector.
template <class T>
bool respondsToSelector(const std::shared_ptr<T>& obj, std::string_view selector) {
    if (!obj) return false;
    if (auto* asObject = dynamic_cast<const foundation::Object*>(obj.get()))
        return asObject->respondsToSelector(selector);
    return false;
}

}  // namespace xpc

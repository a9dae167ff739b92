#pragma once
// An interface as a connection uses it: a protocol plus the classes allowed to arrive for each
// object argument of its methods and of their replies.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "XPC/Protocol.h"

namespace xpc {

class Interface : public foundation::Object {
    QEL_OBJECT_CLASS("NSXPCInterface")
public:
    explicit Interface(const ProtocolDescriptor& protocol) : protocol_(&protocol) {}
    [[nodiscard]] static std::shared_ptr<Interface> interfaceWithProtocol(const ProtocolDescriptor& protocol);
    template <class I>
    [[nodiscard]] static std::shared_ptr<Interface> interfaceWithProtocol() {
        return interfaceWithProtocol(protocolOf<I>());
    }

    const ProtocolDescriptor& protocol() const { return *protocol_; }
    // Any method of the protocol or of the protocols it adopts.
    const MethodDescriptor* method(std::string_view selector) const { return protocol_->find(selector); }

    // Replaces the allowed classes of one object argument (of the call, or of its reply block).
    // A selector, index or argument that cannot take classes is logged and ignored.
    void setClasses(ClassNameSet classes, std::string_view selector, std::size_t argumentIndex, bool ofReply);
    // The classes set for the argument, else its default ones; empty for an unknown argument.
    ClassNameSet classesForSelector(std::string_view selector, std::size_t argumentIndex, bool ofReply) const;

private:
    const ProtocolDescriptor* protocol_;
    mutable std::mutex mutex_;
    std::map<std::tuple<std::string, std::size_t, bool>, ClassNameSet, std::less<>> classes_;
};

}  // namespace xpc

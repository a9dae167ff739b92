/*
 * Describes a protocol by its name, its own methods and the protocols it adopts. A selector lookup
 * or a conformance check looks at this descriptor first, then recurses depth-first into the
 * adopted descriptors in their order.
 */
#include "XPC/Protocol.h"

namespace xpc {

ProtocolDescriptor::ProtocolDescriptor(std::string name, std::vector<Getter> adopted,
                                       std::vector<MethodDescriptor> methods, ProxyFactory makeProxy)
    : name_(std::move(name)), methods_(std::move(methods)), makeProxy_(makeProxy) {
    // Each getter is called once, here, and only the address of the descriptor it returns is kept,
    // so that descriptor must outlive this one.
    for (Getter g : adopted) adopted_.push_back(&g());
}

const MethodDescriptor* ProtocolDescriptor::find(std::string_view selector) const {
    // A descriptor's own method wins over an adopted one with the same selector.
    for (const auto& m : methods_)
        if (m.selector == selector) return &m;
    for (const auto* p : adopted_)
        if (const auto* m = p->find(selector)) return m;
    return nullptr;
}

bool ProtocolDescriptor::conformsTo(std::string_view protocolName) const {
    if (name_ == protocolName) return true;
    for (const auto* p : adopted_)
        if (p->conformsTo(protocolName)) return true;
    return false;
}

}  // namespace xpc

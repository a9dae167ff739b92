/*
 * Builds interfaces over a protocol and keeps per-argument overrides of the classes allowed to
 * arrive. setClasses checks the selector and argument against the protocol before storing under
 * the mutex. classesForSelector prefers a stored set and otherwise falls back to the method's
 * default classes.
 */
#include "XPC/Interface.h"

#include "XPC/Log.h"

namespace xpc {

std::shared_ptr<Interface> Interface::interfaceWithProtocol(const ProtocolDescriptor& protocol) {
    return std::make_shared<Interface>(protocol);
}

void Interface::setClasses(ClassNameSet classes, std::string_view selector, std::size_t argumentIndex, bool ofReply) {
    const MethodDescriptor* m = method(selector);
    if (!m) {
        log("setClasses: " + protocol_->name() + " has no method " + std::string(selector));
        return;
    }
    const auto& args = ofReply ? m->replyArguments : m->arguments;
    // The map only ever gets keys of existing object arguments: index 2 of a two-argument method,
    // or a non-object argument, is logged and dropped.
    if (argumentIndex >= args.size() || !args[argumentIndex].isObject) {
        log("setClasses: argument " + std::to_string(argumentIndex) + (ofReply ? " of the reply" : "") + " of " +
            std::string(selector) + " takes no classes");
        return;
    }
    std::lock_guard lock(mutex_);
    classes_[{std::string(selector), argumentIndex, ofReply}] = std::move(classes);
}

ClassNameSet Interface::classesForSelector(std::string_view selector, std::size_t argumentIndex, bool ofReply) const {
    {
        std::lock_guard lock(mutex_);
        auto it = classes_.find(std::make_tuple(std::string(selector), argumentIndex, ofReply));
        // An override wins even when its set is empty.
        if (it != classes_.end()) return it->second;
    }
    // The lock is already released here, because the fallback reads only the protocol.
    const MethodDescriptor* m = method(selector);
    if (!m) return {};
    const auto& args = ofReply ? m->replyArguments : m->arguments;
    if (argumentIndex >= args.size()) return {};
    return args[argumentIndex].defaultClasses;
}

}  // namespace xpc

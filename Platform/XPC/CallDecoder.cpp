/*
 * Both functions walk a message's argument slots in order, hand each present slot to
 * ArgumentCodec::decode with the class set for its position, and stop at the first failure with a
 * readable reason in `why`. decodeCall first resolves the selector and checks reply presence and
 * arity against the method descriptor.
 */
#include "XPC/CallDecoder.h"

#include "XPC/ArgumentCodec.h"

namespace xpc {

std::optional<DecodedCall> decodeCall(const Message& message, const Interface& interface, std::string& why) {
    DecodedCall call;
    call.method = interface.method(message.selector);
    if (!call.method) {
        why = "unknown selector " + message.selector;
        return std::nullopt;
    }
    // A nonzero sequence marks a call that expects a reply, so the two must agree in both
    // directions.
    if (call.method->hasReply != (message.sequence != 0)) {
        why = message.selector + (call.method->hasReply ? " came without a reply" : " came with a reply");
        return std::nullopt;
    }
    if (message.arguments.size() != call.method->arguments.size()) {
        why = message.selector + " came with " + std::to_string(message.arguments.size()) + " arguments";
        return std::nullopt;
    }
    call.objects.reserve(message.arguments.size());
    for (std::size_t i = 0; i < message.arguments.size(); ++i) {
        // An absent slot passes on as null without consulting the allowed classes.
        if (!message.arguments[i]) {
            call.objects.push_back(nullptr);
            continue;
        }
        auto decoded =
            ArgumentCodec::decode(*message.arguments[i], interface.classesForSelector(message.selector, i, false));
        if (!decoded) {
            why = "argument " + std::to_string(i) + " of " + message.selector + ": " + decoded.error()->description();
            return std::nullopt;
        }
        call.objects.push_back(decoded.value());
    }
    return call;
}

std::optional<std::vector<foundation::ObjectPtr>> decodeReplyValues(const Message& message,
                                                                    const std::vector<ClassNameSet>& classes,
                                                                    std::string& why) {
    // The number of class sets the caller expects fixes how many values a reply must carry.
    if (message.arguments.size() != classes.size()) {
        why = "came with " + std::to_string(message.arguments.size()) + " values";
        return std::nullopt;
    }
    std::vector<foundation::ObjectPtr> objects;
    objects.reserve(classes.size());
    for (std::size_t i = 0; i < message.arguments.size(); ++i) {
        if (!message.arguments[i]) {
            objects.push_back(nullptr);
            continue;
        }
        auto decoded = ArgumentCodec::decode(*message.arguments[i], classes[i]);
        if (!decoded) {
            why = "value " + std::to_string(i) + ": " + decoded.error()->description();
            return std::nullopt;
        }
        objects.push_back(decoded.value());
    }
    return objects;
}

}  // namespace xpc

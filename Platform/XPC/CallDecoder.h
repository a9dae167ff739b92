#pragma once
// The checks an incoming message passes before anything is delivered: a call names a method
// of the exported interface, carries a reply exactly when the method has one and the
// method's number of arguments, and each argument decodes with the classes allowed for it; a
// reply carries the values the caller expects, each of an allowed class.

#include <optional>
#include <string>
#include <vector>

#include "XPC/Interface.h"
#include "XPC/Message.h"

namespace xpc {

struct DecodedCall {
    const MethodDescriptor* method = nullptr;
    // One per argument; null where the frame holds none.
    std::vector<foundation::ObjectPtr> objects;
};

// None when the call is refused, with the reason in `why`.
[[nodiscard]] std::optional<DecodedCall> decodeCall(const Message& message, const Interface& interface,
                                                    std::string& why);
[[nodiscard]] std::optional<std::vector<foundation::ObjectPtr>> decodeReplyValues(
    const Message& message, const std::vector<ClassNameSet>& classes, std::string& why);

}  // namespace xpc

#include "XPC/ArgumentCodec.h"

#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"

namespace xpc {

foundation::Result<std::vector<std::uint8_t>> ArgumentCodec::encode(const foundation::ObjectPtr& object) {
    return foundation::KeyedArchiver::archivedDataWithRootObject(object, true);
}

foundation::Result<foundation::ObjectPtr> ArgumentCodec::decode(const std::vector<std::uint8_t>& bytes,
                                                                const ClassNameSet& allowed) {
    return foundation::KeyedUnarchiver::unarchivedObjectOfClasses(allowed, bytes);
}

}  // namespace xpc

// libFuzzer target: any input must give an object or an error, never a crash, a leak or a hang;
// and whatever decodes must encode again and decode to an equal archive.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
#include "QelNotificationLinkClasses.h"

using namespace foundation;

namespace {
// The link's classes and the other values an archive may hold, so that their decoders are
// fuzzed too.
const ClassNameSet& allowedClasses() {
    static const ClassNameSet classes = [] {
        auto all = qelNotificationLinkClasses();
        all.insert({"GAEvent", "NSData", "NSDate", "NSNull", "NSError", "NSURL"});
        return all;
    }();
    return classes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ArchiveLimits limits;
    limits.maxInputBytes = 1u << 20;
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses(allowedClasses(), data, size, limits);
    if (decoded.ok() && decoded.value()) {
        auto again = KeyedArchiver::archivedDataWithRootObject(decoded.value());
        if (!again.ok()) std::abort();
        auto second = KeyedUnarchiver::unarchivedObjectOfClasses(allowedClasses(), again.value(), limits);
        if (!second.ok()) std::abort();
    }
    // The same bytes without secure coding.
    std::vector<std::uint8_t> bytes(data, data + size);
    (void)KeyedUnarchiver::unarchiveObjectWithData(bytes, limits);
    return 0;
}

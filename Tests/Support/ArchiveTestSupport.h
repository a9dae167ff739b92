#pragma once
// Builds and edits archives at the property-list level, so tests can make input that our own
// archiver would never write.

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"

namespace archivetest {

// Our archive of root; a failure fails the test.
inline std::vector<std::uint8_t> archive(const foundation::ObjectPtr& root) {
    auto data = foundation::KeyedArchiver::archivedDataWithRootObject(root);
    EXPECT_TRUE(data.ok()) << (data.ok() ? "" : data.error()->description());
    return data.ok() ? data.value() : std::vector<std::uint8_t>{};
}

inline plist_t parse(const std::vector<std::uint8_t>& bytes) {
    plist_t p = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &p);
    return p;
}

inline std::vector<std::uint8_t> write(plist_t p) {
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(p, &out, &length);
    std::vector<std::uint8_t> bytes(out, out + length);
    plist_to_bin_free(out);
    return bytes;
}

// Parses the archive, lets edit change the property list, writes it again.
inline std::vector<std::uint8_t> edited(const std::vector<std::uint8_t>& archive,
                                        const std::function<void(plist_t root)>& edit) {
    plist_t root = parse(archive);
    edit(root);
    auto bytes = write(root);
    plist_free(root);
    return bytes;
}

inline plist_t objects(plist_t root) { return plist_dict_get_item(root, "$objects"); }

// The first object of $objects whose class description names className.
inline plist_t objectOfClass(plist_t root, const std::string& className) {
    plist_t list = objects(root);
    for (std::uint32_t i = 0; i < plist_array_get_size(list); ++i) {
        plist_t obj = plist_array_get_item(list, i);
        if (plist_get_node_type(obj) != PLIST_DICT) continue;
        plist_t cls = plist_dict_get_item(obj, "$class");
        if (!cls) continue;
        std::uint64_t uid = 0;
        plist_get_uid_val(cls, &uid);
        plist_t name = plist_dict_get_item(plist_array_get_item(list, static_cast<std::uint32_t>(uid)), "$classname");
        if (name && plist_string_val_compare(name, className.c_str()) == 0) return obj;
    }
    return nullptr;
}

// Appends a value to $objects and gives its UID.
inline std::uint64_t append(plist_t root, plist_t value) {
    plist_t list = objects(root);
    plist_array_append_item(list, value);
    return plist_array_get_size(list) - 1;
}

// Bytes the unarchiver must refuse, and part of the debug description its error must give.
struct Refusal {
    const char* what;
    const char* reason;
    std::vector<std::uint8_t> bytes;
    foundation::ClassNameSet classes;
    foundation::ArchiveLimits limits;
};

// Each is refused as a corrupt archive, for its reason.
template <class Cases>
void expectRefused(const Cases& cases) {
    for (const Refusal& c : cases) {
        auto result = foundation::KeyedUnarchiver::unarchivedObjectOfClasses(c.classes, c.bytes, c.limits);
        ASSERT_FALSE(result.ok()) << c.what;
        auto detail =
            foundation::stringValue(result.error()->userInfo()->objectForKey("NSDebugDescription")).value_or("");
        EXPECT_NE(detail.find(c.reason), std::string::npos) << c.what << ": " << detail;
        EXPECT_EQ(result.error()->domain(), foundation::kCocoaErrorDomain) << c.what;
        EXPECT_EQ(result.error()->code(), foundation::CocoaError::CoderReadCorrupt) << c.what;
    }
}

}  // namespace archivetest

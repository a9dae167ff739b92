// A property list nested as deep as the limit is read; one level deeper is refused, in either
// format.

#include <gtest/gtest.h>

#include <string>

#include "Foundation/PropertyList.h"

using namespace foundation;

namespace {

// `levels` arrays, each inside the one before; the innermost is empty.
std::string nestedXML(int levels) {
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
    // Opening and closing tags are written as two runs, so the levels nest rather than sit side by
    // side.
    for (int i = 0; i < levels; ++i) text += "<array>";
    for (int i = 0; i < levels; ++i) text += "</array>";
    return text + "</plist>";
}

std::vector<std::uint8_t> nestedBinary(int levels) {
    ObjectPtr value = Array::make();
    // The innermost empty array is already one level, so the loop starts at 1; levels 3 gives
    // three arrays.
    for (int i = 1; i < levels; ++i) value = Array::make({value});
    auto bytes = PropertyList::write(value, PropertyList::Format::Binary);
    EXPECT_TRUE(bytes) << levels;
    // A failed write yields empty bytes, which reading then refuses.
    return bytes ? bytes.value() : std::vector<std::uint8_t>{};
}

int depthOf(const ObjectPtr& root) {
    int depth = 0;
    // Counts arrays along the chain of first elements.
    for (auto array = as<Array>(root); array; array = as<Array>(array->at(0))) ++depth;
    return depth;
}

TEST(PropertyListDepth, TheLimitIsReadAndOneLevelMoreIsRefused) {
    const int limit = PropertyListLimits{}.maxDepth;
    // Pins the limit, so the depths tried are always 512 and 513.
    ASSERT_EQ(limit, 512);
    for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        SCOPED_TRACE(format == PropertyList::Format::XML ? "XML" : "binary");
        auto bytes = [&](int levels) {
            if (format == PropertyList::Format::Binary) return nestedBinary(levels);
            auto xml = nestedXML(levels);
            return std::vector<std::uint8_t>(xml.begin(), xml.end());
        };
        auto atLimit = PropertyList::read(bytes(limit));
        ASSERT_TRUE(atLimit) << atLimit.error()->localizedDescription();
        EXPECT_EQ(depthOf(atLimit.value()), limit);

        std::string why;
        auto deeperBytes = bytes(limit + 1);
        // parse returns null and gives the reason through why; read turns the same refusal into an
        // error value.
        EXPECT_EQ(PropertyList::parse(deeperBytes.data(), deeperBytes.size(), PropertyListLimits{}, why), nullptr);
        EXPECT_EQ(why, "nested too deeply");
        EXPECT_FALSE(PropertyList::read(deeperBytes));
    }
}

}  // namespace

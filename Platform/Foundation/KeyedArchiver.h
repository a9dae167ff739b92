#pragma once
// Writes an object graph as a keyed archive: a binary property list with "$archiver",
// "$version", "$top" and "$objects", references as UIDs, the platform's layout for its own
// value classes and a class description for every other class.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Foundation/Coder.h"

namespace foundation {

class KeyedArchiver : public Coder {
public:
    // The root object under "root". Fails for a class that is not registered or, with secure
    // coding required, one that does not support it.
    static Result<std::vector<std::uint8_t>> archivedDataWithRootObject(const ObjectPtr& root,
                                                                        bool requiringSecureCoding = true);

    explicit KeyedArchiver(bool requiringSecureCoding = true);
    ~KeyedArchiver() override;
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    bool requiresSecureCoding() const override { return secure_; }
    bool isDecoding() const override { return false; }

    // At the top level these write into "$top"; inside encodeWithCoder, into the object's record.
    void encodeObject(const ObjectPtr& obj, std::string_view key) override;
    void encodeInt64(std::int64_t value, std::string_view key) override;
    void encodeBool(bool value, std::string_view key) override;
    void encodeDouble(double value, std::string_view key) override;

    bool containsValueForKey(std::string_view) const override { return false; }
    ObjectPtr decodeObjectForKey(std::string_view) override { return nullptr; }
    ObjectPtr decodeObjectOfClasses(std::string_view, const ClassNameSet&) override { return nullptr; }
    std::int64_t decodeInt64ForKey(std::string_view) override { return 0; }
    bool decodeBoolForKey(std::string_view) override { return false; }
    double decodeDoubleForKey(std::string_view) override { return 0; }

    // Ends the archive; further encoding is ignored.
    Result<std::vector<std::uint8_t>> encodedData();

private:
    using Node = void*;  // plist_t
    void setValue(std::string_view key, Node value);
    std::uint64_t reference(const ObjectPtr& obj);
    std::uint64_t stringReference(const std::string& text);
    std::uint64_t classReference(std::string_view className);
    std::uint64_t addObject(Node node);
    Node encodeValueClass(const ObjectPtr& obj, bool& handled);
    Node encodeRecord(const ObjectPtr& obj);

    bool secure_;
    bool finished_ = false;
    std::size_t depth_ = 0;
    Node top_;
    std::vector<Node> objects_;
    std::vector<Node> frames_;  // the record being written; top_ when empty
    std::unordered_map<const Object*, std::uint64_t> references_;
    std::map<std::string, std::uint64_t, std::less<>> strings_;
    std::map<std::string, std::uint64_t, std::less<>> classes_;
    std::vector<ObjectPtr> keepAlive_;  // so that no address in references_ is reused
};

}  // namespace foundation

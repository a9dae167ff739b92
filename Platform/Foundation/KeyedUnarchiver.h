#pragma once
// Reads a keyed archive. With secure coding required, every object's class is checked against
// the classes allowed at that point before the object is made; a class outside them, or any
// malformed input, refuses the whole archive with an error (NSCocoaErrorDomain 4864).

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Foundation/Coder.h"

namespace foundation {

class KeyedUnarchiver : public Coder {
public:
    // The object under "root", decoded with the given classes allowed. A root that decodes to
    // no object (an initializer that yields none) is a success holding nullptr.
    static Result<ObjectPtr> unarchivedObjectOfClasses(const ClassNameSet& allowedClassNames,
                                                       const std::vector<std::uint8_t>& bytes,
                                                       const ArchiveLimits& limits = {});
    static Result<ObjectPtr> unarchivedObjectOfClasses(const ClassNameSet& allowedClassNames, const std::uint8_t* bytes,
                                                       std::size_t size, const ArchiveLimits& limits = {});
    static Result<ObjectPtr> unarchivedObjectOfClass(std::string_view className, const std::vector<std::uint8_t>& bytes,
                                                     const ArchiveLimits& limits = {});
    // Any registered class; only for archives this process wrote itself.
    static Result<ObjectPtr> unarchiveObjectWithData(const std::vector<std::uint8_t>& bytes,
                                                     const ArchiveLimits& limits = {});

    // For decoding several top-level keys, each with its own allowed classes: open the archive,
    // call decodeObjectOfClasses per key, then check error().
    static Result<std::shared_ptr<KeyedUnarchiver>> open(const std::uint8_t* bytes, std::size_t size,
                                                         const ArchiveLimits& limits = {},
                                                         bool requiringSecureCoding = true);

    ~KeyedUnarchiver() override;
    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    bool requiresSecureCoding() const override { return secure_; }
    bool isDecoding() const override { return true; }

    void encodeObject(const ObjectPtr&, std::string_view) override {}
    void encodeInt64(std::int64_t, std::string_view) override {}
    void encodeBool(bool, std::string_view) override {}
    void encodeDouble(double, std::string_view) override {}

    bool containsValueForKey(std::string_view key) const override;
    // At the top level no class is allowed but those of decodeObjectOfClasses.
    ObjectPtr decodeObjectForKey(std::string_view key) override;
    ObjectPtr decodeObjectOfClasses(std::string_view key, const ClassNameSet& classes) override;
    std::int64_t decodeInt64ForKey(std::string_view key) override;
    bool decodeBoolForKey(std::string_view key) override;
    double decodeDoubleForKey(std::string_view key) override;

private:
    using Node = void*;  // plist_t
    struct Frame {
        Node record;
        const ClassNameSet* allowed;
    };
    struct ClassDescription {
        bool valid = false;
        std::string name;
    };

    KeyedUnarchiver(Node root, Node objects, Node top, std::size_t count, const ArchiveLimits& limits, bool secure);
    Node valueForKey(std::string_view key) const;
    ObjectPtr decodeReference(std::string_view key, Node value, const ClassNameSet& allowed);
    ObjectPtr decodeUID(std::uint64_t uid, const ClassNameSet& allowed);
    ObjectPtr decodeNode(Node node, const ClassNameSet& allowed);
    ObjectPtr decodeInstance(Node dict, const std::string& className, const ClassNameSet& allowed);
    ObjectPtr decodeValueClass(Node dict, const std::string& className, const ClassNameSet& allowed, bool& handled);
    std::vector<ObjectPtr> decodeReferenceArray(Node dict, const char* key, const ClassNameSet& allowed, bool& ok);
    // One member of a collection: an object reference, not to "$null"; where names it in errors.
    ObjectPtr decodeMember(Node ref, const std::string& where, const ClassNameSet& allowed);
    // Either layout: "NS.object.0" ... "NS.object.<n-1>", or an "NS.objects" array.
    std::vector<ObjectPtr> decodeOrderedSetMembers(Node dict, const ClassNameSet& allowed, bool& ok);
    const ClassDescription& classDescription(std::uint64_t uid);
    bool isAllowed(const std::string& className, const ClassNameSet& allowed);
    const ClassNameSet& intern(const ClassNameSet& classes);
    void fail(const std::string& detail);

    Node root_;
    Node objects_;
    Node top_;
    std::size_t count_;
    ArchiveLimits limits_;
    bool secure_;
    std::size_t work_ = 0;
    std::size_t nesting_ = 0;
    std::vector<Frame> frames_;
    std::vector<std::uint8_t> inProgress_;
    std::map<std::uint64_t, ClassDescription> classDescriptions_;
    std::vector<std::unique_ptr<ClassNameSet>> sets_;
    std::map<std::pair<std::uint64_t, const ClassNameSet*>, ObjectPtr> decoded_;
};

}  // namespace foundation

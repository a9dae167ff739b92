#pragma once
// Keyed coding: the interface that archivable classes write themselves to and read themselves
// from. KeyedArchiver and KeyedUnarchiver implement it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Foundation/Error.h"
#include "Foundation/Object.h"

namespace foundation {

// Class names; a class is allowed when it or one of its superclasses is in the set.
using ClassNameSet = std::set<std::string, std::less<>>;

// Bounds on what an unarchiver accepts, so that hostile input cannot exhaust memory, stack or time.
struct ArchiveLimits {
    std::size_t maxInputBytes = 16u << 20;
    // Values of the property list, a shared value counted at each place that uses it.
    std::size_t maxObjects = 250000;
    // Objects inside objects (and containers inside containers of the property list).
    std::size_t maxDepth = 64;
};

class Coder {
public:
    virtual ~Coder() = default;

    virtual bool requiresSecureCoding() const = 0;
    virtual bool isDecoding() const = 0;

    // Encoding; a decoder ignores these. A missing object is written as a reference to "$null",
    // which containsValueForKey sees and which decodes as none.
    virtual void encodeObject(const ObjectPtr& obj, std::string_view key) = 0;
    virtual void encodeInt64(std::int64_t value, std::string_view key) = 0;
    virtual void encodeBool(bool value, std::string_view key) = 0;
    virtual void encodeDouble(double value, std::string_view key) = 0;
    // A missing text is a missing object.
    void encodeString(const std::optional<std::string>& value, std::string_view key);

    // Decoding; an encoder gives none, 0 or false. A missing key gives the same.
    virtual bool containsValueForKey(std::string_view key) const = 0;
    // With the classes allowed at this point of the decoding (those of the enclosing decode).
    virtual ObjectPtr decodeObjectForKey(std::string_view key) = 0;
    // With exactly these classes allowed, for the object and everything inside it.
    virtual ObjectPtr decodeObjectOfClasses(std::string_view key, const ClassNameSet& classes) = 0;
    ObjectPtr decodeObjectOfClass(std::string_view key, std::string_view className);
    template <class T>
    std::shared_ptr<T> decodeObjectOfClass(std::string_view key) {
        return as<T>(decodeObjectOfClass(key, T::kClassName));
    }
    // With the classes allowed at this point; a value that is not a T fails the decoding.
    template <class T>
    std::shared_ptr<T> decodeObjectOfKind(std::string_view key) {
        ObjectPtr obj = decodeObjectForKey(key);
        if (!obj) return nullptr;
        if (auto typed = as<T>(obj)) return typed;
        failWrongClass(key, obj->className(), T::kClassName);
        return nullptr;
    }
    // A text under the key, or none; a value that is not a text fails the decoding.
    std::optional<std::string> decodeStringForKey(std::string_view key);
    virtual std::int64_t decodeInt64ForKey(std::string_view key) = 0;
    virtual bool decodeBoolForKey(std::string_view key) = 0;
    virtual double decodeDoubleForKey(std::string_view key) = 0;

    // The first failure wins; once failed, decoding yields nothing more and the archive is refused.
    void failWithError(ErrorPtr error);
    const ErrorPtr& error() const { return error_; }
    bool failed() const { return error_ != nullptr; }

    // The platform's error for unreadable archives (NSCocoaErrorDomain 4864), with the detail as
    // its debug description.
    static ErrorPtr corruptArchiveError(const std::string& detail);
    // The platform's error for archives it cannot write (NSCocoaErrorDomain 4866).
    static ErrorPtr invalidValueError(const std::string& detail);

protected:
    void failWrongClass(std::string_view key, std::string_view found, std::string_view expected);

    ErrorPtr error_;
};

}  // namespace foundation

/*
 * Declares value classes for texts, numbers, arrays, dictionaries, bytes, dates and null, each
 * deriving from Object and named through QEL_OBJECT_CLASS. Objects are shared through
 * std::shared_ptr and built by static make functions. The base classes offer only read access,
 * while the mutable subclasses of Array and Dictionary write to the same protected storage.
 * Dictionaries map std::string keys to ObjectPtr values. Free helpers read a typed value out of an
 * ObjectPtr, and two short functions wrap a text or an integer.
 */
#pragma once
// The platform's value objects: texts, numbers, arrays, dictionaries, data, dates and null.
// Their class names are the platform's ("NSString", ...) because archives carry them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Foundation/Object.h"

namespace foundation {

class String : public Object {
    QEL_OBJECT_CLASS("NSString")
public:
    String() = default;
    explicit String(std::string value) : value_(std::move(value)) {}
    static std::shared_ptr<String> make(std::string value) { return std::make_shared<String>(std::move(value)); }
    const std::string& value() const { return value_; }
    bool isEqual(const Object& other) const override;
    // Equality and hash both go by the exact bytes of the text, so they agree.
    std::size_t hash() const override { return std::hash<std::string>{}(value_); }
    // Describes itself as its own text, with no quotes.
    std::string description() const override { return value_; }

private:
    std::string value_;
};

class Number : public Object {
    QEL_OBJECT_CLASS("NSNumber")
public:
    using Storage = std::variant<bool, std::int64_t, std::uint64_t, double>;
    // A default number is the integer zero.
    Number() : value_(std::int64_t{0}) {}
    explicit Number(Storage value) : value_(value) {}
    static std::shared_ptr<Number> make(bool v) { return std::make_shared<Number>(Storage{v}); }
    static std::shared_ptr<Number> make(std::int64_t v) { return std::make_shared<Number>(Storage{v}); }
    static std::shared_ptr<Number> make(std::uint64_t v) { return std::make_shared<Number>(Storage{v}); }
    // Without this overload, a plain int literal would match the int64, uint64, double and bool
    // overloads ambiguously; it goes through int64.
    static std::shared_ptr<Number> make(int v) { return make(static_cast<std::int64_t>(v)); }
    static std::shared_ptr<Number> make(double v) { return std::make_shared<Number>(Storage{v}); }

    const Storage& storage() const { return value_; }
    bool isBool() const { return std::holds_alternative<bool>(value_); }
    bool isFloatingPoint() const { return std::holds_alternative<double>(value_); }
    bool boolValue() const;
    std::int64_t int64Value() const;
    std::uint64_t uint64Value() const;
    double doubleValue() const;

    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

private:
    // The variant keeps the kind the number was made as. isEqual compares across kinds, while
    // isBool and isFloatingPoint tell the kinds apart.
    Storage value_;
};

class Array : public Object {
    QEL_OBJECT_CLASS("NSArray")
public:
    Array() = default;
    explicit Array(std::vector<ObjectPtr> items) : items_(std::move(items)) {}
    static std::shared_ptr<Array> make(std::vector<ObjectPtr> items = {}) {
        return std::make_shared<Array>(std::move(items));
    }
    const std::vector<ObjectPtr>& items() const { return items_; }
    std::size_t count() const { return items_.size(); }
    // An index out of range gives null instead of failing.
    ObjectPtr at(std::size_t i) const { return i < items_.size() ? items_[i] : nullptr; }
    bool isEqual(const Object& other) const override;
    // Hashes the element count only, so equal arrays hash alike, and arrays of one length share a
    // hash.
    std::size_t hash() const override { return items_.size(); }
    std::string description() const override;

protected:
    std::vector<ObjectPtr> items_;
};

class MutableArray : public Array {
    QEL_OBJECT_CLASS("NSMutableArray")
public:
    using Array::Array;
    static std::shared_ptr<MutableArray> make(std::vector<ObjectPtr> items = {}) {
        return std::make_shared<MutableArray>(std::move(items));
    }
    // Gives direct access to the storage. Elements may be null here, and description prints them
    // as "(null)".
    std::vector<ObjectPtr>& mutableItems() { return items_; }
    void add(ObjectPtr obj) { items_.push_back(std::move(obj)); }
};

// Keys are texts: every dictionary this system reads or writes is keyed by text.
class Dictionary : public Object {
    QEL_OBJECT_CLASS("NSDictionary")
public:
    using Map = std::map<std::string, ObjectPtr>;
    Dictionary() = default;
    explicit Dictionary(Map entries) : entries_(std::move(entries)) {}
    static std::shared_ptr<Dictionary> make(Map entries = {}) {
        return std::make_shared<Dictionary>(std::move(entries));
    }
    const Map& entries() const { return entries_; }
    std::size_t count() const { return entries_.size(); }
    ObjectPtr objectForKey(const std::string& key) const;
    bool isEqual(const Object& other) const override;
    // Hashes the entry count only, which agrees with isEqual, because equal dictionaries have
    // equal counts.
    std::size_t hash() const override { return entries_.size(); }
    std::string description() const override;

protected:
    Map entries_;
};

class MutableDictionary : public Dictionary {
    QEL_OBJECT_CLASS("NSMutableDictionary")
public:
    using Dictionary::Dictionary;
    static std::shared_ptr<MutableDictionary> make(Map entries = {}) {
        return std::make_shared<MutableDictionary>(std::move(entries));
    }
    // Writes through this reference skip setObject's null check.
    Map& mutableEntries() { return entries_; }
    void setObject(ObjectPtr obj, const std::string& key);
    // Erasing a key that is not there does nothing.
    void removeObjectForKey(const std::string& key) { entries_.erase(key); }
};

class Data : public Object {
    QEL_OBJECT_CLASS("NSData")
public:
    Data() = default;
    explicit Data(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    static std::shared_ptr<Data> make(std::vector<std::uint8_t> bytes = {}) {
        return std::make_shared<Data>(std::move(bytes));
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t length() const { return bytes_.size(); }
    bool isEqual(const Object& other) const override;
    // Hashes the length only, so equal data hash alike.
    std::size_t hash() const override { return bytes_.size(); }
    std::string description() const override;

private:
    std::vector<std::uint8_t> bytes_;
};

// Seconds since the platform's reference date, 2001-01-01 00:00:00 UTC.
class Date : public Object {
    QEL_OBJECT_CLASS("NSDate")
public:
    // Unix time minus this value gives the stored seconds: fromUnix(978307200.0) stores 0, the
    // reference date.
    static constexpr double kUnixToReference = 978307200.0;
    Date() = default;
    // Takes seconds since the reference date; fromUnix is the way in from Unix time.
    explicit Date(double sinceReferenceDate) : seconds_(sinceReferenceDate) {}
    static std::shared_ptr<Date> now();
    static std::shared_ptr<Date> fromUnix(double unixSeconds) {
        return std::make_shared<Date>(unixSeconds - kUnixToReference);
    }
    double timeIntervalSinceReferenceDate() const { return seconds_; }
    double timeIntervalSince1970() const { return seconds_ + kUnixToReference; }
    bool isEqual(const Object& other) const override;
    // Hashes the stored double, which isEqual compares exactly.
    std::size_t hash() const override { return std::hash<double>{}(seconds_); }
    // The platform's standard form: "2026-12-16 05:28:56 +0000" (UTC).
    std::string description() const override;

private:
    // A default date is the reference date itself.
    double seconds_ = 0;
};

class Null : public Object {
    QEL_OBJECT_CLASS("NSNull")
public:
    static std::shared_ptr<Null> null();
    // Compares by class only, as isKindOfClass reports it, because a null carries no content.
    bool isEqual(const Object& other) const override { return other.isKindOfClass(kClassName); }
    // The hash is a constant, because every Null is equal to every other.
    std::size_t hash() const override { return 0; }
    std::string description() const override { return "<null>"; }
};

// Reading dynamic values. Each returns none when the object is of another class, so a number
// never passes as a text and a text never passes as a number.
std::optional<std::string> stringValue(const ObjectPtr& obj);
// A Boolean gives 1.0 or 0.0.
std::optional<double> doubleValue(const ObjectPtr& obj);  // numbers only, Booleans included
// A double is cast toward zero, so 2.7 gives 2.
std::optional<std::int64_t> int64Value(const ObjectPtr& obj);  // numbers only
std::optional<bool> boolValue(const ObjectPtr& obj);  // Boolean numbers only

// Short builders that return a value already widened to ObjectPtr.
inline ObjectPtr str(std::string s) { return String::make(std::move(s)); }
inline ObjectPtr num(std::int64_t v) { return Number::make(v); }

}  // namespace foundation

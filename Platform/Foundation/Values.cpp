/*
 * Implements equality, hashing and text descriptions for the platform value classes, plus helpers
 * that read a typed value out of a generic object. Each class is registered under its platform
 * name together with its superclass's name. Equality requires the same class and equal content,
 * with nested values compared through foundation::isEqual. Numbers compare across their stored
 * kinds, and their hash follows the same rules so that equal numbers hash alike.
 */
#include "Foundation/Values.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace foundation {

// The mutable kinds are registered under their immutable counterparts, the rest under NSObject.
QEL_REGISTER_CLASS(String, "NSObject");
QEL_REGISTER_CLASS(Number, "NSObject");
QEL_REGISTER_CLASS(Array, "NSObject");
QEL_REGISTER_CLASS(MutableArray, "NSArray");
QEL_REGISTER_CLASS(Dictionary, "NSObject");
QEL_REGISTER_CLASS(MutableDictionary, "NSDictionary");
QEL_REGISTER_CLASS(Data, "NSObject");
QEL_REGISTER_CLASS(Date, "NSObject");
QEL_REGISTER_CLASS(Null, "NSObject");

bool String::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const String*>(&other);
    return o && o->value_ == value_;
}

bool Number::boolValue() const {
    // Any non-zero value is true, including 0.5.
    return std::visit([](auto v) { return v != 0; }, value_);
}
std::int64_t Number::int64Value() const {
    // A double converts by a cast that truncates toward zero, so 2.9 gives 2.
    return std::visit([](auto v) { return static_cast<std::int64_t>(v); }, value_);
}
std::uint64_t Number::uint64Value() const {
    return std::visit([](auto v) { return static_cast<std::uint64_t>(v); }, value_);
}
double Number::doubleValue() const {
    return std::visit([](auto v) { return static_cast<double>(v); }, value_);
}

bool Number::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const Number*>(&other);
    if (!o) return false;
    // If either side is a double, both compare as doubles, so 1 equals 1.0.
    if (isFloatingPoint() || o->isFloatingPoint()) return doubleValue() == o->doubleValue();
    // When one side is unsigned, a negative signed value never matches; otherwise both compare as
    // unsigned, so int64 5 equals uint64 5.
    if (std::holds_alternative<std::uint64_t>(value_) || std::holds_alternative<std::uint64_t>(o->value_)) {
        if (int64Value() < 0 && std::holds_alternative<std::int64_t>(value_)) return false;
        if (o->int64Value() < 0 && std::holds_alternative<std::int64_t>(o->value_)) return false;
        return uint64Value() == o->uint64Value();
    }
    return int64Value() == o->int64Value();
}

std::size_t Number::hash() const {
    if (isFloatingPoint()) {
        double d = doubleValue();
        // A whole double within int64 range hashes as that integer, so 3.0 and 3 hash alike, just
        // as isEqual finds them equal.
        if (d == std::floor(d) && std::fabs(d) < 9e18) return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
        return std::hash<double>{}(d);
    }
    return std::hash<std::int64_t>{}(int64Value());
}

std::string Number::description() const {
    return std::visit(
        [](auto v) -> std::string {
            using V = decltype(v);
            // Booleans print as 1 or 0.
            if constexpr (std::is_same_v<V, bool>) return v ? "1" : "0";
            else if constexpr (std::is_same_v<V, double>) {
                char buf[64];
                // %.17g prints enough digits to read back the same double, so 0.1 prints as
                // 0.10000000000000001.
                std::snprintf(buf, sizeof buf, "%.17g", v);
                return buf;
            } else return std::to_string(v);
        },
        value_);
}

bool Array::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const Array*>(&other);
    // Arrays are equal when they have the same length and each pair of elements, taken in order,
    // is equal.
    if (!o || o->items_.size() != items_.size()) return false;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!foundation::isEqual(items_[i], o->items_[i])) return false;
    return true;
}

std::string Array::description() const {
    std::string s = "(";
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Each element goes on its own indented line, and an empty array prints as "()".
        s += i ? ",\n    " : "\n    ";
        s += items_[i] ? items_[i]->description() : "(null)";
    }
    s += items_.empty() ? ")" : "\n)";
    return s;
}

ObjectPtr Dictionary::objectForKey(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
}

bool Dictionary::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const Dictionary*>(&other);
    // Equal counts, plus each key found with an equal value, prove that the two key sets match.
    if (!o || o->entries_.size() != entries_.size()) return false;
    for (const auto& [k, v] : entries_) {
        auto it = o->entries_.find(k);
        if (it == o->entries_.end() || !foundation::isEqual(v, it->second)) return false;
    }
    return true;
}

std::string Dictionary::description() const {
    std::string s = "{";
    // entries_ is a std::map, so the keys print in sorted order.
    for (const auto& [k, v] : entries_) s += "\n    " + k + " = " + (v ? v->description() : "(null)") + ";";
    s += entries_.empty() ? "}" : "\n}";
    return s;
}

void MutableDictionary::setObject(ObjectPtr obj, const std::string& key) {
    // A null object removes the key, so this path never stores a null.
    if (obj) entries_[key] = std::move(obj);
    else entries_.erase(key);
}

bool Data::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const Data*>(&other);
    return o && o->bytes_ == bytes_;
}

std::string Data::description() const {
    std::string s = "{length = " + std::to_string(bytes_.size()) + ", bytes = 0x";
    char buf[3];
    // Only the first 32 bytes are shown in hex, followed by "..." when there are more.
    for (std::size_t i = 0; i < bytes_.size() && i < 32; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes_[i]);
        s += buf;
    }
    if (bytes_.size() > 32) s += "...";
    return s + "}";
}

std::shared_ptr<Date> Date::now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // Takes wall-clock time as fractional seconds since the Unix epoch, and fromUnix moves it to
    // the reference date.
    return fromUnix(std::chrono::duration<double>(since).count());
}

bool Date::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const Date*>(&other);
    return o && o->seconds_ == seconds_;
}

std::string Date::description() const {
    // Flooring, not truncating, means a time half a second before a whole second shows the earlier
    // second, even before the Unix epoch.
    std::time_t t = static_cast<std::time_t>(std::floor(timeIntervalSince1970()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

std::shared_ptr<Null> Null::null() {
    // Built once and then shared by every caller.
    static auto instance = std::make_shared<Null>();
    return instance;
}

std::optional<std::string> stringValue(const ObjectPtr& obj) {
    if (auto s = as<String>(obj)) return s->value();
    return std::nullopt;
}
std::optional<double> doubleValue(const ObjectPtr& obj) {
    if (auto n = as<Number>(obj)) return n->doubleValue();
    return std::nullopt;
}
std::optional<std::int64_t> int64Value(const ObjectPtr& obj) {
    if (auto n = as<Number>(obj)) return n->int64Value();
    return std::nullopt;
}
std::optional<bool> boolValue(const ObjectPtr& obj) {
    // Only a stored bool counts, so the number 1 yields none.
    if (auto n = as<Number>(obj); n && n->isBool()) return n->boolValue();
    return std::nullopt;
}

}  // namespace foundation

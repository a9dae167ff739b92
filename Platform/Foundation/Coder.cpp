/*
 * Holds the non-virtual parts of keyed coding: text goes through String objects, single-class
 * decoding goes through the class-set form, and failures are kept as one sticky error. That error
 * is built in the Cocoa domain for archives that cannot be read or written.
 */
#include "Foundation/Coder.h"

namespace foundation {

namespace {
// The sentence becomes the localized description and the detail the debug description, both in the
// user-info dictionary.
ErrorPtr coderError(std::int64_t code, const std::string& sentence, const std::string& detail) {
    auto info = MutableDictionary::make();
    info->setObject(String::make(sentence), std::string(kLocalizedDescriptionKey));
    info->setObject(String::make(detail), "NSDebugDescription");
    return Error::make(std::string(kCocoaErrorDomain), code, info);
}
}  // namespace

void Coder::encodeString(const std::optional<std::string>& value, std::string_view key) {
    // An empty optional becomes a null object, which encodeObject writes in its missing-object
    // form.
    encodeObject(value ? String::make(*value) : nullptr, key);
}

ObjectPtr Coder::decodeObjectOfClass(std::string_view key, std::string_view className) {
    // A one-name set, so under the set rule a subclass of className is accepted too.
    return decodeObjectOfClasses(key, ClassNameSet{std::string(className)});
}

std::optional<std::string> Coder::decodeStringForKey(std::string_view key) {
    // A non-text value is already recorded as a failure by decodeObjectOfKind; either way the
    // result is none.
    if (auto s = decodeObjectOfKind<String>(key)) return s->value();
    return std::nullopt;
}

void Coder::failWithError(ErrorPtr error) {
    // Later errors and null are ignored, so the first cause stays.
    if (!error_ && error) error_ = std::move(error);
}

void Coder::failWrongClass(std::string_view key, std::string_view found, std::string_view expected) {
    // For example: value for key 'title' was of unexpected class 'NSNumber' (expected 'NSString').
    failWithError(corruptArchiveError("value for key '" + std::string(key) + "' was of unexpected class '" +
                                      std::string(found) + "' (expected '" + std::string(expected) + "')"));
}

ErrorPtr Coder::corruptArchiveError(const std::string& detail) {
    return coderError(CocoaError::CoderReadCorrupt,
                      "The data couldn\u2019t be read because it isn\u2019t in the correct format.", detail);
}

ErrorPtr Coder::invalidValueError(const std::string& detail) {
    return coderError(CocoaError::CoderInvalidValue,
                      "The data couldn\u2019t be written because it isn\u2019t in the correct format.", detail);
}

}  // namespace foundation

/*
 * Writes integer values into one JSON object and reads them back, turning every failure into an
 * error in the Cocoa error domain with its message under the debug-description key. Encoding never
 * fails. Decoding fails on text that is not an object, a missing key, a value that is not an
 * integer, or an unsigned value above the signed 64-bit maximum.
 */
#include "JSONKeyedCoder.h"

#include <limits>

#include "Foundation/Values.h"

namespace {

foundation::ErrorPtr coderError(std::int64_t code, const std::string& description) {
    auto info = std::make_shared<foundation::MutableDictionary>();
    info->setObject(foundation::String::make(description), "NSDebugDescription");
    return foundation::Error::make(std::string(foundation::kCocoaErrorDomain), code, info);
}

}  // namespace

foundation::ErrorPtr JSONKeyedEncoder::encode(std::int64_t value, const std::string& key) {
    // Writing a key twice keeps the latest value, and in the ordered object the key stays at its
    // first position.
    object_[key] = value;
    return nullptr;
}

foundation::Result<std::shared_ptr<JSONKeyedDecoder>> JSONKeyedDecoder::make(const std::string& text) {
    // Passing false turns exceptions off, so bad text comes back as a discarded value instead of
    // throwing.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return coderError(foundation::CocoaError::CoderReadCorrupt, "The data isn't a JSON object.");
    auto decoder = std::make_shared<JSONKeyedDecoder>();
    decoder->object_ = std::move(parsed);
    return decoder;
}

foundation::Result<std::int64_t> JSONKeyedDecoder::decodeInt64(const std::string& key) {
    auto it = object_.find(key);
    if (it == object_.end())
        return coderError(foundation::CocoaError::CoderValueNotFound, "No value associated with key \"" + key + "\".");
    if (it->is_number_integer()) {
        // Only values too large for a signed integer need this check: 9223372036854775807 passes,
        // but 9223372036854775808 fails. A value such as 3.0 is not an integer and falls through
        // to the error below.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return coderError(foundation::CocoaError::CoderReadCorrupt,
                              "The value of \"" + key + "\" does not fit a 64-bit integer.");
        return it->get<std::int64_t>();
    }
    return coderError(foundation::CocoaError::CoderReadCorrupt, "Expected an integer under \"" + key + "\".");
}

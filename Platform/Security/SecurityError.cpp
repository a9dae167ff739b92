/*
 * Builds a security-domain error whose numeric code is the enum value and whose info dictionary
 * holds `message` as the localized description.
 */
#include "Security/SecurityError.h"

namespace security {

foundation::ErrorPtr makeError(SecurityErrorCode code, const std::string& message) {
    auto info = foundation::Dictionary::make(
        {{std::string(foundation::kLocalizedDescriptionKey), foundation::String::make(message)}});
    return foundation::Error::make(std::string(kSecurityErrorDomain), static_cast<std::int64_t>(code), info);
}

}  // namespace security

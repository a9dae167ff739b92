#pragma once
// Errors of the code-signing stand-in.

#include <cstdint>
#include <string>
#include <string_view>

#include "Foundation/Error.h"

namespace security {

inline constexpr std::string_view kSecurityErrorDomain = "QelSecurityErrorDomain";

enum class SecurityErrorCode : std::int64_t {
    Crypto = 1,  // the crypto library refused an operation
    FileUnreadable = 2,  // a key, signature or requirement file could not be read
    FileMalformed = 3,  // such a file does not hold what it should
    FileUnsafe = 4,  // wrong owner, writable by others, a link
    ProcessGone = 5,  // the process ended (or its id was reused) while we looked at it
    FileUnwritable = 6,
    OutOfResources = 7,  // no file descriptor (EMFILE, ENFILE) or memory was left to look with
};

// An error of the security domain whose localized description is `message`.
foundation::ErrorPtr makeError(SecurityErrorCode code, const std::string& message);

}  // namespace security

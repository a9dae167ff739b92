#pragma once
// A code requirement: the code must be signed for `identifier` by the holder of `publicKey`.

#include <sys/types.h>

#include <string>

#include "Security/SigningKey.h"

namespace security {

struct Requirement {
    std::string identifier;
    Bytes publicKey;  // raw Ed25519

    // A requirement file is a setting that decides who may use a privileged service, so it is
    // refused unless it is a regular file (not a link) owned by `owner` and not writable by
    // group or others.
    static foundation::Result<Requirement> readFromFile(const std::string& path, uid_t owner = 0);
    foundation::ErrorPtr writeToFile(const std::string& path) const;
    std::string description() const;
};

}  // namespace security

#pragma once
// The detached signature of a file: "<file>.qelsig" beside it, a property list holding the
// identifier, the signer's public key and an Ed25519 signature over SHA-256(file) || identifier.

#include <string>

#include "Security/SigningKey.h"

namespace security {

inline constexpr const char* kSignatureFileExtension = ".qelsig";

struct Signature {
    std::string identifier;
    Bytes publicKey;
    Bytes signature;

    static std::string pathForFile(const std::string& path) { return path + kSignatureFileExtension; }
    static Bytes signedMessage(const Bytes& digest, const std::string& identifier);

    static foundation::Result<Signature> readFromFile(const std::string& signaturePath);
    [[nodiscard]] foundation::ErrorPtr writeToFile(const std::string& signaturePath) const;
    // Whether this signature, by its own key, covers `digest` and its identifier.
    [[nodiscard]] bool isValidFor(const Bytes& digest) const;
};

// Signs `path` for `identifier`: writes the signature file beside it.
[[nodiscard]] foundation::ErrorPtr signFile(const std::string& path, const std::string& identifier,
                                            const SigningKey& key);

}  // namespace security

#pragma once
// Ed25519 keys: a private signing key (PEM, PKCS#8) and raw 32-byte public keys.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace security {

using Bytes = std::vector<std::uint8_t>;

class SigningKey {
public:
    static foundation::Result<SigningKey> generate();
    // The key of a 32-byte seed: the same seed gives the same key (fixtures that several
    // processes share).
    static foundation::Result<SigningKey> fromSeed(const std::vector<std::uint8_t>& seed);
    static foundation::Result<SigningKey> readFromFile(const std::string& path);
    // The private key with mode 0600, the public key (PEM) with mode 0644.
    [[nodiscard]] foundation::ErrorPtr writeToFiles(const std::string& privatePath,
                                                    const std::string& publicPath) const;

    Bytes publicKey() const;  // raw, 32 bytes
    foundation::Result<Bytes> sign(const Bytes& message) const;

private:
    explicit SigningKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

// A public key file: PEM (as `SigningKey::writeToFiles` writes it), returned raw.
foundation::Result<Bytes> readPublicKeyFile(const std::string& path);
[[nodiscard]] bool verifySignature(const Bytes& publicKey, const Bytes& message, const Bytes& signature);
Bytes sha256(const Bytes& data);
// The digest of everything readable from `fd` from its current offset; more than `limit` bytes
// is an error.
foundation::Result<Bytes> sha256OfDescriptor(int fd, const std::string& pathForErrors,
                                             std::uint64_t limit = UINT64_MAX);
std::string hexString(const Bytes& bytes);

// Makes the crypto library find its SHA-256 and Ed25519 code now, which the first digest and the
// first signature check of the process would otherwise pay for (a few milliseconds): a server
// calls it on a thread of its own while it starts, so that its first client does not wait for it.
void prepareCrypto();

}  // namespace security

/*
 * Reads, writes and checks detached file signatures. signFile hashes the file through a descriptor
 * and signs the digest followed by the identifier. It stores the identifier, raw public key and
 * signature in a key-value file beside the file. isValidFor rebuilds the same message from a fresh
 * digest and checks it with the stored key. Signer and checker must both build the message with
 * signedMessage, or no signature will match.
 */
#include "Security/Signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Security/KeyValueFile.h"
#include "Security/SecurityError.h"

namespace security {

namespace {
const char* kIdentifierKey = "identifier";
const char* kPublicKeyKey = "publicKey";
const char* kSignatureKey = "signature";
}  // namespace

// The identifier's bytes are appended with no separator or length: a 32-byte digest and identifier
// "app" give a 35-byte message.
Bytes Signature::signedMessage(const Bytes& digest, const std::string& identifier) {
    Bytes message = digest;
    message.insert(message.end(), identifier.begin(), identifier.end());
    return message;
}

foundation::Result<Signature> Signature::readFromFile(const std::string& signaturePath) {
    auto file = KeyValueFile::readFromFile(signaturePath);
    if (!file) return file.error();
    const auto* identifier = file->text(kIdentifierKey);
    const auto* publicKey = file->bytes(kPublicKeyKey);
    const auto* signature = file->bytes(kSignatureKey);
    // An empty identifier is refused here as in signFile, so every accepted signature names what
    // it signs.
    if (!identifier || !publicKey || !signature || identifier->empty())
        return makeError(SecurityErrorCode::FileMalformed, signaturePath + " is not a signature file");
    return Signature{*identifier, *publicKey, *signature};
}

foundation::ErrorPtr Signature::writeToFile(const std::string& signaturePath) const {
    KeyValueFile file;
    file.setText(kIdentifierKey, identifier);
    file.setBytes(kPublicKeyKey, publicKey);
    file.setBytes(kSignatureKey, signature);
    return file.writeToFile(signaturePath);
}

bool Signature::isValidFor(const Bytes& digest) const {
    return verifySignature(publicKey, signedMessage(digest, identifier), signature);
}

foundation::ErrorPtr signFile(const std::string& path, const std::string& identifier, const SigningKey& key) {
    if (identifier.empty()) return makeError(SecurityErrorCode::FileMalformed, "an identifier is needed");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return foundation::Error::fileError(errno, path, false);
    // The descriptor is closed before the result is examined, so it is released whether hashing
    // failed or not.
    auto digest = sha256OfDescriptor(fd, path);
    ::close(fd);
    if (!digest) return digest.error();
    auto signature = key.sign(Signature::signedMessage(digest.value(), identifier));
    if (!signature) return signature.error();
    return Signature{identifier, key.publicKey(), signature.value()}.writeToFile(Signature::pathForFile(path));
}

}  // namespace security

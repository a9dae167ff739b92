/*
 * Wraps OpenSSL for Ed25519 signing and SHA-256 hashing. A SigningKey holds a shared EVP_PKEY made
 * by generation, from a 32-byte seed or from a PEM file. It signs messages and exports its raw
 * public key. verifySignature rebuilds a public key from raw bytes on each check. Key files are
 * written to a temporary file that is renamed into place, and descriptor hashing reads 64 KiB
 * blocks under a byte limit.
 */
#include "Security/SigningKey.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "Security/SecurityError.h"

namespace security {

using foundation::ErrorPtr;
using foundation::Result;

namespace {

// Every EVP_PKEY taken from OpenSSL goes through here, so EVP_PKEY_free runs when the last
// SigningKey copy goes away; a null key gives a pointer that tests false.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

ErrorPtr cryptoError(const std::string& what) { return makeError(SecurityErrorCode::Crypto, what); }

// Opens for reading with stdio; errors keep the platform's file-error codes.
Result<std::shared_ptr<FILE>> openFile(const std::string& path) {
    // The "e" mode flag is glibc's close-on-exec flag for fopen.
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return foundation::Error::fileError(errno, path, false);
    return std::shared_ptr<FILE>(f, std::fclose);
}

ErrorPtr writePem(const std::string& path, unsigned mode, const std::function<bool(FILE*)>& write) {
    // The pid suffix keeps two processes writing the same path off one temporary file; the later
    // rename replaces the target in one step, so readers see the old file or the whole new one.
    std::string temporary = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return foundation::Error::fileError(errno, temporary, true);
    ::fchmod(fd, mode);
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return foundation::Error::fileError(errno, temporary, true);
    }
    bool ok = write(f);
    // fclose flushes the buffered PEM text and closes fd, so a failure there counts as a failed
    // write too.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return makeError(SecurityErrorCode::FileUnwritable, "cannot write " + path);
    }
    return nullptr;
}

}  // namespace

Result<SigningKey> SigningKey::generate() {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                               EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &key) <= 0)
        return cryptoError("cannot generate an Ed25519 key");
    return SigningKey(own(key));
}

Result<SigningKey> SigningKey::fromSeed(const Bytes& seed) {
    // An Ed25519 private key is exactly its 32-byte seed; a 31-byte seed, for example, is refused
    // before OpenSSL sees it.
    if (seed.size() != 32) return cryptoError("an Ed25519 seed has 32 bytes");
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (!key) return cryptoError("cannot make an Ed25519 key");
    return SigningKey(own(key));
}

Result<SigningKey> SigningKey::readFromFile(const std::string& path) {
    auto file = openFile(path);
    if (!file) return file.error();
    EVP_PKEY* key = PEM_read_PrivateKey(file.value().get(), nullptr, nullptr, nullptr);
    if (!key) return makeError(SecurityErrorCode::FileMalformed, path + " holds no private key");
    // The key is owned before the type check, so a refused non-Ed25519 key is still freed.
    auto owned = own(key);
    if (EVP_PKEY_id(key) != EVP_PKEY_ED25519)
        return makeError(SecurityErrorCode::FileMalformed, path + " is not an Ed25519 key");
    return SigningKey(owned);
}

ErrorPtr SigningKey::writeToFiles(const std::string& privatePath, const std::string& publicPath) const {
    // The private key is written first; if that fails, the public key file is left untouched.
    if (auto error = writePem(privatePath, 0600, [&](FILE* f) {
            return PEM_write_PrivateKey(f, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        }))
        return error;
    return writePem(publicPath, 0644, [&](FILE* f) { return PEM_write_PUBKEY(f, key_.get()) == 1; });
}

Bytes SigningKey::publicKey() const {
    // A failure returns an empty vector, which verifySignature refuses through its size check.
    Bytes raw(32);
    size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1) return {};
    raw.resize(length);
    return raw;
}

Result<Bytes> SigningKey::sign(const Bytes& message) const {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 signatures are 64 bytes. No digest is named in the init call, and the one-shot
    // EVP_DigestSign is used, because Ed25519 hashes the message itself.
    Bytes signature(64);
    size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1)
        return cryptoError("cannot sign");
    signature.resize(length);
    return signature;
}

Result<Bytes> readPublicKeyFile(const std::string& path) {
    auto file = openFile(path);
    if (!file) return file.error();
    EVP_PKEY* key = PEM_read_PUBKEY(file.value().get(), nullptr, nullptr, nullptr);
    if (!key) return makeError(SecurityErrorCode::FileMalformed, path + " holds no public key");
    auto owned = own(key);
    if (EVP_PKEY_id(key) != EVP_PKEY_ED25519)
        return makeError(SecurityErrorCode::FileMalformed, path + " is not an Ed25519 key");
    Bytes raw(32);
    size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1) return cryptoError("unreadable public key");
    raw.resize(length);
    return raw;
}

bool verifySignature(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    // Wrong sizes return false without calling OpenSSL, so an empty key from publicKey() or a
    // truncated signature never verifies.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    auto key = own(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

void prepareCrypto() {
    // Only the loading counts, not the answers.
    (void)sha256(Bytes{});
    // Any 32 bytes make a key (the encoded base point here); the all-zero signature is false.
    Bytes publicKey(32, 0x66);
    publicKey[0] = 0x58;
    (void)verifySignature(publicKey, Bytes{}, Bytes(64, 0));
}

Bytes sha256(const Bytes& data) {
    Bytes digest(32);
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    digest.resize(length);
    return digest;
}

Result<Bytes> sha256OfDescriptor(int fd, const std::string& pathForErrors, std::uint64_t limit) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return cryptoError("no SHA-256");
    // One 64 KiB block on the stack per call.
    std::uint8_t buffer[65536];
    for (;;) {
        // Reads from the descriptor's current offset. EINTR retries; any other error becomes a
        // file error naming pathForErrors.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return foundation::Error::fileError(errno, pathForErrors, false);
        }
        if (n == 0) break;
        // The limit counts down by each block. For example, with limit 100000 and blocks of 65536
        // and 40000, the second block fails because 40000 > 34464, and it is never hashed.
        if (static_cast<std::uint64_t>(n) > limit)
            return makeError(SecurityErrorCode::FileUnsafe, pathForErrors + " is too large to check");
        limit -= static_cast<std::uint64_t>(n);
        EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n));
    }
    Bytes digest(32);
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    digest.resize(length);
    return digest;
}

std::string hexString(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        // High nibble first: byte 0xA5 gives "a5".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace security

#include "Security/Requirement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Security/KeyValueFile.h"
#include "Security/SecurityError.h"

namespace security {

namespace {
const char* kIdentifierKey = "identifier";
const char* kPublicKeyKey = "publicKey";
}  // namespace

foundation::Result<Requirement> Requirement::readFromFile(const std::string& path, uid_t owner) {
    struct stat st {};
    auto opened = openInputFile(path, kMaxKeyValueFileSize, st);
    if (!opened) return opened.error();
    int fd = opened.value();
    foundation::ErrorPtr problem;
    if (st.st_uid != owner)
        problem = makeError(SecurityErrorCode::FileUnsafe,
                            path + " is owned by uid " + std::to_string(st.st_uid) + ", not " + std::to_string(owner));
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        problem = makeError(SecurityErrorCode::FileUnsafe, path + " is writable by group or others");
    if (problem) {
        ::close(fd);
        return problem;
    }
    auto bytes = readAll(fd, path, kMaxKeyValueFileSize);
    ::close(fd);
    if (!bytes) return bytes.error();
    auto file = KeyValueFile::parse(bytes.value());
    if (!file) return makeError(SecurityErrorCode::FileMalformed, path + ": " + file.error()->localizedDescription());
    const auto* identifier = file->text(kIdentifierKey);
    const auto* publicKey = file->bytes(kPublicKeyKey);
    if (!identifier || identifier->empty())
        return makeError(SecurityErrorCode::FileMalformed, path + " names no identifier");
    if (!publicKey || publicKey->size() != 32)
        return makeError(SecurityErrorCode::FileMalformed, path + " holds no Ed25519 public key");
    return Requirement{*identifier, *publicKey};
}

foundation::ErrorPtr Requirement::writeToFile(const std::string& path) const {
    KeyValueFile file;
    file.setText(kIdentifierKey, identifier);
    file.setBytes(kPublicKeyKey, publicKey);
    return file.writeToFile(path, 0644);
}

std::string Requirement::description() const {
    return "identifier \"" + identifier + "\" signed by key " + hexString(publicKey);
}

}  // namespace security

/*
 * Builds a CodeIdentity (path, SHA-256 digest and, when readable, the detached signature) for an
 * open descriptor, a path or a running process, and checks one against a Requirement. ofFile and
 * ofProcess both open the file and hand the descriptor to ofDescriptor. ofProcess opens it through
 * the pinned process's /proc exe link and confirms afterwards that the process still lives.
 * signerRefusal compares the identifier, then the public key, and checkRequirement adds the digest
 * check, so an identity is accepted only when signed, by the right signer, for those exact bytes.
 */
#include "Security/CodeIdentity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "Foundation/FileManager.h"
#include "Security/CodeCache.h"
#include "Security/ProcessPin.h"
#include "Security/SecurityError.h"

namespace security {

using foundation::Result;

Result<CodeIdentity> CodeIdentity::ofDescriptor(int fd, const std::string& path, const std::string& signaturePath) {
    // Hashing starts at offset 0 wherever the descriptor was left; unlike DigestCache::digestOf,
    // nothing here is cached.
    if (::lseek(fd, 0, SEEK_SET) != 0) return foundation::Error::fileError(errno, path, false);
    auto digest = sha256OfDescriptor(fd, path, kMaxCodeFileSize);
    if (!digest) return digest.error();
    CodeIdentity identity;
    identity.path = path;
    identity.digest = digest.value();
    // An empty signaturePath means the signature file beside path.
    auto signature = Signature::readFromFile(signaturePath.empty() ? Signature::pathForFile(path) : signaturePath);
    // A missing or unreadable signature does not fail the identity; it is kept in signatureError
    // for checkRequirement to report.
    if (signature) identity.signature = signature.value();
    else identity.signatureError = signature.error();
    return identity;
}

Result<CodeIdentity> CodeIdentity::ofFile(const std::string& path, const std::string& signaturePath) {
    foundation::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return foundation::Error::fileError(errno, path, false);
    return ofDescriptor(file.get(), path, signaturePath);
}

Result<CodeIdentity> CodeIdentity::ofProcess(pid_t pid, int pidfd) {
    ProcessPin process;
    if (auto refusal = process.pin(pid, pidfd)) {
        // The pin refusal is only text, so a resource shortage is told from a vanished process by
        // searching it for "out of file descriptors".
        bool resources = refusal->find("out of file descriptors") != std::string::npos;
        return makeError(resources ? SecurityErrorCode::OutOfResources : SecurityErrorCode::ProcessGone, *refusal);
    }
    char target[PATH_MAX];
    ssize_t length = ::readlinkat(process.procFolder(), "exe", target, sizeof target - 1);
    if (length < 0) return makeError(SecurityErrorCode::ProcessGone, "process " + std::to_string(pid) + " is gone");
    std::string path(target, static_cast<std::size_t>(length));
    static const std::string kDeleted = " (deleted)";
    // The kernel marks a link whose file is gone with a trailing " (deleted)"; the size test keeps
    // a path that is exactly that suffix from matching.
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        return makeError(SecurityErrorCode::FileUnreadable,
                         "the executable of process " + std::to_string(pid) + " was deleted or replaced");
    // The bytes hashed are those of the file the kernel runs, not whatever the path names now.
    foundation::FileDescriptor file(::openat(process.procFolder(), "exe", O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (isResourceErrno(errno))
            return makeError(SecurityErrorCode::OutOfResources, "cannot open the executable of process " +
                                                                    std::to_string(pid) + ": " + describeErrno(errno));
        return foundation::Error::fileError(errno, path, false);
    }
    // The signature is looked up beside the path the link named, while the bytes hashed come from
    // the running file.
    auto identity = ofDescriptor(file.get(), path);
    if (!identity) return identity;
    // Checked after hashing, since a process that exited during the read may have left its id to
    // another.
    if (!process.alive())
        return makeError(SecurityErrorCode::ProcessGone,
                         "process " + std::to_string(pid) + " ended while its code was read");
    identity->pid = pid;
    return identity;
}

std::optional<std::string> signerRefusal(const Signature& signature, const Requirement& requirement) {
    // The identifier is compared before the key, so a wrong identifier is reported even when the
    // key is also wrong.
    if (signature.identifier != requirement.identifier)
        return "signed for identifier \"" + signature.identifier + "\", not \"" + requirement.identifier + "\"";
    if (signature.publicKey != requirement.publicKey)
        return "signed by another key (" + hexString(signature.publicKey) + ")";
    return std::nullopt;
}

std::optional<std::string> checkRequirement(const CodeIdentity& identity, const Requirement& requirement) {
    if (!identity.signature)
        return "not signed (" +
               (identity.signatureError ? identity.signatureError->localizedDescription()
                                        : std::string("no signature")) +
               ")";
    const Signature& signature = *identity.signature;
    if (auto refusal = signerRefusal(signature, requirement)) return refusal;
    // Passes only when the signature covers this digest, so a file changed after signing fails
    // here even with the right signer.
    if (!signature.isValidFor(identity.digest))
        return "the signature does not match the executable (changed after signing)";
    return std::nullopt;
}

}  // namespace security

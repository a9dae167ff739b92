#pragma once
// The code behind a running process or a file: its executable's digest and detached signature.

#include <sys/types.h>

#include <optional>
#include <string>

#include "Security/Requirement.h"
#include "Security/Signature.h"

namespace security {

struct CodeIdentity {
    pid_t pid = 0;  // 0 for a file
    std::string path;  // the executable as the kernel names it
    Bytes digest;  // SHA-256 of the bytes actually read
    std::optional<Signature> signature;
    foundation::ErrorPtr signatureError;  // why `signature` is missing

    // The executable of a live process. `pidfd` (as SO_PEERPIDFD gives it) pins the process the
    // caller means; without one a pidfd is opened from `pid`. The process must still be alive
    // after its executable was read, so a pid reused meanwhile cannot lend us another's code.
    static foundation::Result<CodeIdentity> ofProcess(pid_t pid, int pidfd = -1);
    // A file on disk; its signature is `signaturePath` (default: beside the file).
    static foundation::Result<CodeIdentity> ofFile(const std::string& path, const std::string& signaturePath = "");
    // An open file, read from its start; `path` only names it in errors and finds the signature.
    static foundation::Result<CodeIdentity> ofDescriptor(int fd, const std::string& path,
                                                         const std::string& signaturePath = "");
};

// None when `identity` satisfies `requirement`; otherwise what failed, for the log.
std::optional<std::string> checkRequirement(const CodeIdentity& identity, const Requirement& requirement);
// The part of that check that needs no digest: the signature's identifier and signer.
std::optional<std::string> signerRefusal(const Signature& signature, const Requirement& requirement);

}  // namespace security

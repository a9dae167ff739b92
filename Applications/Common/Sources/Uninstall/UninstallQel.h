#pragma once
// Removes an installed application bundle, then starts the uninstall script it carried.

#include <optional>
#include <string>

#include "Foundation/URL.h"
#include "Foundation/UserIdentity.h"
#include "Security/Requirement.h"

class UninstallQel {
public:
    // The script runs with the caller's rights (root in the daemon), so it is started only when
    // it is signed as `scriptRequirement` demands; without a requirement nothing is started.
    // With `runAs`, the uninstall is carried out for that user, with that user's rights.
    UninstallQel(foundation::URLPtr applicationLocation, std::optional<security::Requirement> scriptRequirement,
                 std::optional<foundation::UserIdentity> runAs = std::nullopt);

    void run(const std::string& calledFrom);

    // Scripts larger than this are refused unread.
    static constexpr long kMaxScriptSize = 4 << 20;

private:
    // The path to start: a fresh copy in the temporary folder that no other user can change,
    // checked against the requirement; none when the copy or the check failed (logged, the copy
    // removed). `scriptPath` is the platform path inside the bundle; it is opened without
    // following a link at any step and read only when it is a regular file.
    std::optional<std::string> copyUninstallFileScriptToTmpDir(const std::string& scriptPath);
    void runUninstallQelScript(const std::string& path, const std::string& calledFrom);

    foundation::URLPtr applicationLocation;
    std::optional<security::Requirement> scriptRequirement_;
    std::optional<foundation::UserIdentity> runAs_;
};

#pragma once
// Removes an installed application bundle, then starts the uninstall script it carried.

#include <memory>
#include <optional>
#include <string>

#include "Foundation/URL.h"
#include "Foundation/UserIdentity.h"
#include "Security/Requirement.h"

struct UninstallScriptCopy;

class UninstallQel {
public:
    // The script runs with the caller's rights (root in the daemon), so it is started only when
    // it is signed as `scriptRequirement` demands; without a requirement nothing is started.
    // With `runAs`, the uninstall is carried out for that user, with that user's rights.
    UninstallQel(foundation::URLPtr applicationLocation, std::optional<security::Requirement> scriptRequirement,
                 std::optional<foundation::UserIdentity> runAs = std::nullopt);

    ~UninstallQel();

    // The script is copied into a private folder of its own, made with mkdtemp in the
    // temporary folder, and started from there with `calledFrom` as its only argument: as root,
    // or with `runAs` as that user (groups, group and user all dropped before exec). One thread
    // reaps every script the process starts, and removes each copy when its script has ended;
    // their standard output goes to /dev/null.
    void run(const std::string& calledFrom);

    // Scripts larger than this are refused unread.
    static constexpr long kMaxScriptSize = 4 << 20;

private:
    // The path to start: a fresh copy in a private folder that no other user can change,
    // checked against the requirement; none when the copy or the check failed (logged, the copy
    // removed). `scriptPath` is the platform path inside the bundle; it is reached as the file
    // manager reaches an item to remove, is no link itself, and is read only when it is a
    // regular file.
    [[nodiscard]] std::optional<std::string> copyUninstallFileScriptToTmpDir(const std::string& scriptPath);
    void runUninstallQelScript(const std::string& path, const std::string& calledFrom);

    foundation::URLPtr applicationLocation;
    std::optional<security::Requirement> scriptRequirement_;
    std::optional<foundation::UserIdentity> runAs_;
    std::unique_ptr<UninstallScriptCopy> prepared_;  // the checked copy, until it is started
};

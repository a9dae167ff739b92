/*
 * Carries out the daemon's requests for one connection. rightsFor turns the peer's uid, gid and
 * groups into Rights: no identity to run as (root's) for root and admin-group members, else a
 * UserIdentity with the client group taken out. Each request first runs the connection's client
 * check again through clientRefusal, then tests the path with refusalOfPath, and only then acts.
 * When runAs is set, it first takes the user's identity on the current thread with
 * ScopedThreadIdentity. Removal replies carry only a fresh error's domain and code.
 */
#include "QelDaemonService.h"

#include <pwd.h>

#include <algorithm>

#include "Foundation/FileManager.h"
#include "MLog.h"
#include "Security/ThreadIdentity.h"
#include "UninstallQel.h"

QEL_REGISTER_CLASS(QelDaemonService, "NSObject");

namespace {
// The platform's code for a URL whose scheme the file manager cannot write to.
constexpr std::int64_t kFileWriteUnsupportedScheme = 518;
// The kernel's overflow group: what a user's files are checked against when nothing better is known.
constexpr gid_t kOverflowGroup = 65534;

// Reads the passwd entry into a 16384-byte buffer; a failing call, including one whose entry does
// not fit, or an unknown uid gives none.
std::optional<gid_t> primaryGroupOf(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->pw_gid;
}

std::string listOf(const std::vector<gid_t>& ids) {
    std::string text;
    // Comma-separated: {20, 12} gives "20,12"; an empty list gives "none".
    for (gid_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text.empty() ? "none" : text;
}
}  // namespace

QelDaemonService::Rights QelDaemonService::rightsFor(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                                     bool groupsKnown,
                                                     const std::optional<security::Requirement>& requirement) {
    std::string who = "uid " + std::to_string(uid);
    // Root is decided first, before any requirement is consulted.
    if (uid == 0) return {std::nullopt, "root rights: " + who + " is root"};
    const std::vector<gid_t> none;
    // Groups the kernel did not give count as none, so only the effective gid can then make an
    // administrator.
    if (requirement)
        if (auto admin = requirement->adminGroupHeldBy(gid, groupsKnown ? groups : none))
            return {std::nullopt, "root rights: " + who + " is in the admin group " + *admin};
    foundation::UserIdentity user{uid, gid, groupsKnown ? groups : none};
    std::optional<gid_t> clientGroup = requirement ? requirement->groupID : std::nullopt;
    if (clientGroup) {
        // Example: client group 300, groups {20, 300}, gid 300 gives groups {20}; gid becomes the
        // passwd primary group, unless that is 300 too or the look-up fails, and then 65534.
        user.groups.erase(std::remove(user.groups.begin(), user.groups.end(), *clientGroup), user.groups.end());
        if (user.gid == *clientGroup) {
            auto primary = primaryGroupOf(uid);
            user.gid = primary && *primary != *clientGroup ? *primary : kOverflowGroup;
        }
    }
    return {user, "the rights of " + who + " (gid " + std::to_string(user.gid) + ", groups " + listOf(user.groups) +
                      "): neither root nor in an admin group"};
}

std::optional<std::string> QelDaemonService::refusalOfPath(const foundation::URL& url) {
    if (!url.isFileURL()) return "not a file URL";
    // A NUL would cut the path short for every system call: "/x/keep%00.bak" is not "/x/keep".
    if (url.holdsNulInPath()) return "a NUL byte in the path";
    std::string path = url.path();
    if (path.empty()) return "an empty path";
    // "~" and relative paths would be taken in root's own home and working folder.
    if (path[0] == '~') return "a path in a home folder (~)";
    if (path[0] != '/') return "a relative path";
    std::string_view rest(path);
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    if (rest == "/") return "the root folder";
    // Interior "." and ".." are the kernel's to resolve, as on the way there; only a last one
    // names no item of its own (rm refuses the same).
    std::string_view last = rest.substr(rest.find_last_of('/') + 1);
    if (last == "." || last == "..") return "a last component of " + std::string(last);
    return std::nullopt;
}

std::optional<std::string> QelDaemonService::clientRefusal(const char* function) const {
    // A service made without a check never refuses.
    if (!clientCheck_) return std::nullopt;
    auto refusal = clientCheck_();
    if (refusal) MLog("request refused, the client fails the check now: " + *refusal, function);
    return refusal;
}

void QelDaemonService::checkIfAvailableWithCompletion(std::function<void(bool)> completion) {
    MLog("check if available", "checkIfAvailable(withCompletion:)");
    completion(true);
}

void QelDaemonService::removeItemAt(
    std::shared_ptr<foundation::URL> url,
    std::function<void(std::shared_ptr<foundation::URL>, std::shared_ptr<foundation::Error>)> completion) {
    const char* function = "removeItem(at:completion:)";
    foundation::ErrorPtr error;
    std::string cocoa(foundation::kCocoaErrorDomain);
    // Order: the client check, then the scheme, then the path; the first that fails decides the
    // error, and nothing is removed.
    if (clientRefusal(function)) {
        error = foundation::Error::make(cocoa, foundation::CocoaError::FileWriteNoPermission);
    } else if (!url->isFileURL()) {
        // Tested here as well as in refusalOfPath, so that a non-file URL gets its own code and
        // not invalid-file-name.
        error = foundation::Error::make(cocoa, kFileWriteUnsupportedScheme);
    } else if (auto refusal = refusalOfPath(*url)) {
        MLog("refused to remove " + url->description() + ": " + *refusal, function);
        error = foundation::Error::make(cocoa, foundation::CocoaError::FileWriteInvalidFileName);
    } else {
        MLog("remove with " + rights_.description, function);
        foundation::ErrorPtr failed;
        std::optional<std::string> notTaken;
        if (rights_.runAs) {
            // The identity holds until the end of this block, so the removal runs as the user; if
            // it cannot be taken, failure() says why and nothing is removed.
            security::ScopedThreadIdentity as(*rights_.runAs);
            if (!(notTaken = as.failure())) failed = foundation::FileManager().removeItemAtURL(*url);
        } else {
            failed = foundation::FileManager().removeItemAtURL(*url);
        }
        if (notTaken) {
            MLog("refused to remove " + url->description() + ": " + *notTaken, function);
            error = foundation::Error::make(cocoa, foundation::CocoaError::FileWriteNoPermission);
        } else if (failed) {
            // The client learns the domain and code only; paths and descriptions stay here: a
            // refusal of the walk's own says here what refused (the link, the folder moved).
            if (failed->userInfo() && failed->userInfo()->objectForKey(std::string(foundation::kUnderlyingErrorKey)))
                MLog("refused to remove " + url->description() + ": " + failed->localizedDescription(), function);
            // A new error with only the domain and code, so the failure's user info never reaches
            // the client.
            error = foundation::Error::make(failed->domain(), failed->code());
        }
    }
    MLog("remove item at:" + url->description() + " error:" + (error ? error->description() : std::string("nil")),
         function);
    // Every branch reaches here, so the completion runs once, with the URL echoed back.
    completion(url, error);
}

void QelDaemonService::uninstallWithApplicationLocation(std::shared_ptr<foundation::URL> url,
                                                        std::function<void(bool)> completion) {
    const char* function = "uninstall(withApplicationLocation:completion:)";
    if (clientRefusal(function)) {
        completion(false);
        return;
    }
    // A refused location is only logged; the reply below is still true.
    if (auto refusal = refusalOfPath(*url)) {
        MLog("uninstall refused: " + *refusal + ": " + url->description(), function);
    } else if (!rights_.runAs) {
        MLog("uninstall with " + rights_.description, function);
        // Root rights: no identity is passed to the uninstaller.
        UninstallQel(url, scriptRequirement_).run("Daemon");
    } else {
        MLog("uninstall with " + rights_.description, function);
        // Held for the rest of the branch, so it covers the uninstaller's whole run.
        security::ScopedThreadIdentity as(*rights_.runAs);
        if (auto notTaken = as.failure()) MLog("uninstall refused: " + *notTaken + ": " + url->description(), function);
        else UninstallQel(url, scriptRequirement_, rights_.runAs).run("Daemon");
    }
    completion(true);
}

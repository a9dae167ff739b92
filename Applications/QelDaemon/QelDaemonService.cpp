#include "QelDaemonService.h"

#include "Foundation/FileManager.h"
#include "MLog.h"
#include "UninstallQel.h"

QEL_REGISTER_CLASS(QelDaemonService, "NSObject");

namespace {
// The platform's code for a URL whose scheme the file manager cannot write to.
constexpr std::int64_t kFileWriteUnsupportedScheme = 518;
}  // namespace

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
    if (!clientCheck_) return std::nullopt;
    auto refusal = clientCheck_();
    if (refusal) MLog("request refused, the client fails the check now: " + *refusal, function);
    return refusal;
}

void QelDaemonService::checkIfAvailableWithCompletion(std::function<void(bool)> completion) {
    MLog("check if available", "checkIfAvailable(withCompletion:)");
    completion(true);
}

void QelDaemonService::removeItemAt(std::shared_ptr<foundation::URL> url,
                                    std::function<void(std::shared_ptr<foundation::URL>, std::shared_ptr<foundation::Error>)> completion) {
    const char* function = "removeItem(at:completion:)";
    foundation::ErrorPtr error;
    std::string cocoa(foundation::kCocoaErrorDomain);
    if (clientRefusal(function)) {
        error = foundation::Error::make(cocoa, foundation::CocoaError::FileWriteNoPermission);
    } else if (!url->isFileURL()) {
        error = foundation::Error::make(cocoa, kFileWriteUnsupportedScheme);
    } else if (auto refusal = refusalOfPath(*url)) {
        MLog("refused to remove " + url->description() + ": " + *refusal, function);
        error = foundation::Error::make(cocoa, foundation::CocoaError::FileWriteInvalidFileName);
    } else if (auto failed = foundation::FileManager().removeItemAtURL(*url)) {
        // The client learns the domain and code only; paths and descriptions stay here.
        error = foundation::Error::make(failed->domain(), failed->code());
    }
    MLog("remove item at:" + url->description() + " error:" + (error ? error->description() : std::string("nil")), function);
    completion(url, error);
}

void QelDaemonService::uninstallWithApplicationLocation(std::shared_ptr<foundation::URL> url,
                                                        std::function<void(bool)> completion) {
    const char* function = "uninstall(withApplicationLocation:completion:)";
    if (clientRefusal(function)) {
        completion(false);
        return;
    }
    if (auto refusal = refusalOfPath(*url))
        MLog("uninstall refused: " + *refusal + ": " + url->description(), function);
    else
        UninstallQel(url, scriptRequirement_).run("Daemon");
    completion(true);
}

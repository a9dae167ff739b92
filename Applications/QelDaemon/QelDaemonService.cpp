#include "QelDaemonService.h"

#include "Foundation/FileManager.h"
#include "MLog.h"
#include "UninstallQel.h"

QEL_REGISTER_CLASS(QelDaemonService, "NSObject");

namespace {
// The platform's code for a URL whose scheme the file manager cannot write to.
constexpr std::int64_t kFileWriteUnsupportedScheme = 518;
}  // namespace

void QelDaemonService::checkIfAvailableWithCompletion(std::function<void(bool)> completion) {
    MLog("check if available", "checkIfAvailable(withCompletion:)");
    completion(true);
}

void QelDaemonService::removeItemAt(std::shared_ptr<foundation::URL> url,
                                    std::function<void(std::shared_ptr<foundation::URL>, std::shared_ptr<foundation::Error>)> completion) {
    foundation::ErrorPtr error;
    if (!url->isFileURL()) {
        error = foundation::Error::make(std::string(foundation::kCocoaErrorDomain), kFileWriteUnsupportedScheme);
    } else if (auto failed = foundation::FileManager().removeItemAtURL(*url)) {
        // The client learns the domain and code only; paths and descriptions stay here.
        error = foundation::Error::make(failed->domain(), failed->code());
    }
    MLog("remove item at:" + url->description() + " error:" + (error ? error->description() : std::string("nil")),
         "removeItem(at:completion:)");
    completion(url, error);
}

void QelDaemonService::uninstallWithApplicationLocation(std::shared_ptr<foundation::URL> url,
                                                        std::function<void(bool)> completion) {
    if (url->isFileURL()) UninstallQel(url, scriptRequirement_).run("Daemon");
    else MLog("uninstall refused: not a file URL: " + url->description(), "uninstall(withApplicationLocation:completion:)");
    completion(true);
}

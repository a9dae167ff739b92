/*
 * Opens URLs with an application bundle. A test handler, when set, answers instead; otherwise the
 * bundle directory and its executable are checked, and the executable is launched with the URLs as
 * arguments, returning its process id and bundle URL. Failures come back as file-not-found Cocoa
 * errors with a readable description.
 */
#include "AppKit/Workspace.h"

#include <cerrno>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/Process.h"
#include "Foundation/Roots.h"

namespace appkit {

namespace {

// The error carries the bundle path and a message naming its last path component, e.g.
// "/Apps/Foo.app" gives "Foo.app".
foundation::ErrorPtr notFound(const foundation::URL& applicationURL, const std::string& what) {
    auto info = foundation::MutableDictionary::make();
    std::string name = applicationURL.lastPathComponent();
    info->setObject(foundation::String::make(applicationURL.path()), std::string(foundation::kFilePathErrorKey));
    info->setObject(
        foundation::String::make("The application \u201c" + name + "\u201d can\u2019t be opened because " + what + "."),
        std::string(foundation::kLocalizedDescriptionKey));
    return foundation::Error::make(std::string(foundation::kCocoaErrorDomain), foundation::CocoaError::FileNoSuchFile,
                                   info);
}

}  // namespace

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

// The options and configuration are not used.
foundation::Result<RunningApplication> Workspace::openURLs(
    const std::vector<foundation::URLPtr>& urls, const foundation::URL& applicationURL, std::uint64_t /*options*/,
    const std::shared_ptr<foundation::Dictionary>& /*configuration*/) {
    // The handler is copied under the lock and called after it is released, so a handler may
    // itself call setOpenHandlerForTesting without deadlocking.
    OpenHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = testHandler_;
    }
    if (handler) return handler(urls, applicationURL);
    struct stat st {};
    std::string bundleDisk = foundation::Roots::fileSystemPath(applicationURL.path());
    // A failed stat and a path that is not a directory both count as not found.
    if (::stat(bundleDisk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return notFound(applicationURL, "it was not found");
    auto bundle = foundation::Bundle::bundleWithURL(applicationURL);
    foundation::URLPtr executable = bundle ? bundle->executableURL() : nullptr;
    if (!executable) return notFound(applicationURL, "its information property list names no executable");
    std::string executableDisk = foundation::Roots::fileSystemPath(executable->path());
    // access with X_OK checks execute permission, so a present but non-executable file is also
    // reported as missing.
    if (::access(executableDisk.c_str(), X_OK) != 0) return notFound(applicationURL, "its executable is missing");

    // Every open starts the executable afresh: the stand-in keeps no record of running programs.
    auto process = std::make_shared<foundation::Process>();
    process->setLaunchPath(executableDisk);
    std::vector<std::string> arguments;
    // Null URLs are skipped; each other one is passed as its absolute string.
    for (const auto& url : urls)
        if (url) arguments.push_back(url->absoluteString());
    process->setArguments(std::move(arguments));
    if (auto error = process->launch()) return error;
    RunningApplication app;
    app.processIdentifier = process->processIdentifier();
    app.bundleURL = foundation::URL::fileURLWithPath(applicationURL.path(), true);
    return app;  // the Process object going away reaps the child in the background
}

void Workspace::setOpenHandlerForTesting(OpenHandler handler) {
    std::lock_guard lock(mutex_);
    testHandler_ = std::move(handler);
}

}  // namespace appkit

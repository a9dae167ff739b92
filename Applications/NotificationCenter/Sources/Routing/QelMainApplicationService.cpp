/*
 * Carries out each main-application command as a log line followed by launchAndPerform with the
 * command's selector text. commandURL turns the selector and parameters into a URL on the
 * product's scheme and host. launchAndPerform then has the workspace open that URL with the
 * application at applicationPath_. A failure to build the URL or to open it is only logged, and
 * callers are not told.
 */
#include "QelMainApplicationService.h"

#include "AppKit/Workspace.h"
#include "MLog.h"
#include "MacroConstantsProvider.h"
#include "URLComponents+Extensions.h"

QelMainApplicationService::QelMainApplicationService(std::string applicationPath)
    : applicationPath_(std::move(applicationPath)) {}

const std::shared_ptr<QelMainApplicationService>& QelMainApplicationService::shared() {
    // A function-local static, built on the first call and kept for the life of the process; every
    // call returns the same pointer.
    static const auto instance =
        std::make_shared<QelMainApplicationService>(MacroConstantsProvider::mainBundleLocation());
    return instance;
}

void QelMainApplicationService::openAssistantHome() {
    MLog("openAssistantHome", "openAssistantHome()");
    launchAndPerform("openAssistantHome");
}

void QelMainApplicationService::openDuplicateScanResults() {
    MLog("openDuplicateScanResults", "openDuplicateScanResults()");
    launchAndPerform("openDuplicateScanResults");
}

void QelMainApplicationService::openBigFilesScanResults() {
    MLog("openBigFilesScanResults", "openBigFilesScanResults()");
    launchAndPerform("openBigFilesScanResults");
}

void QelMainApplicationService::openCheckForUpdates() {
    MLog("openCheckForUpdates", "openCheckForUpdates()");
    launchAndPerform("openCheckForUpdates");
}

void QelMainApplicationService::openPreferences() {
    MLog("openPreferences", "openPreferences()");
    launchAndPerform("openPreferences");
}

void QelMainApplicationService::openLeftoversForAppID(const std::string& appID) {
    // The selector keeps its trailing colon, and the app ID is the only parameter.
    MLog("openLeftoversForAppID:" + appID, "openLeftovers(forAppID:)");
    launchAndPerform("openLeftoversForAppID:", {appID});
}

void QelMainApplicationService::openCleanResults() {
    MLog("openCleanResults", "openCleanResults()");
    launchAndPerform("openCleanResults");
}

foundation::URLPtr QelMainApplicationService::commandURL(std::string_view selector,
                                                         const std::vector<std::string>& parameters) {
    foundation::URLComponents components;
    components.setScheme(kCustomScheme());
    components.setHost(kCustomDomain());
    // For "openPreferences" the path is "/openPreferences". The parameters become query items, and
    // there are none when the list is empty.
    components.setPath("/" + std::string(selector));
    setParamaters(components, parameters);
    return components.url();
}

void QelMainApplicationService::launchAndPerform(std::string_view selector,
                                                 const std::vector<std::string>& parameters) {
    auto url = commandURL(selector, parameters);
    if (!url) {
        // Only a parameter that no URL can carry gets here; the command is dropped like a failed open.
        MLog("An error has occured while sending message" + std::string(selector) +
                 ": the command URL could not be made",
             "launchAndPerform(selector:parameters:)");
        return;
    }
    MLog("open url:" + url->absoluteString(), "launchAndPerform(selector:parameters:)");
    auto application = foundation::URL::fileURLWithPath(applicationPath_, true);
    // With the Async launch option, this call does not wait for the application to finish
    // launching.
    auto result = appkit::Workspace::shared().openURLs({url}, *application, appkit::WorkspaceLaunchOptions::Async,
                                                       foundation::Dictionary::make());
    // A failed open is logged with the error's description and otherwise ignored.
    if (!result)
        MLog("An error has occured while sending message" + std::string(selector) + ": " +
                 result.error()->localizedDescription(),
             "launchAndPerform(selector:parameters:)");
}

/*
 * Finds a launchd job's property list in a domain's LaunchDaemons or LaunchAgents folder, unloads
 * it with launchctl through the tool runner, and deletes the file. slayBackgroundProcess runs the
 * two steps in that order. Each step resolves the folder and the plist name again on its own and
 * stops quietly when the folder cannot be found. Results, failures and missing files only become
 * log lines.
 */
#include "LaunchctlUtil.h"

#include "FileManager+Extensions.h"
#include "MLog.h"

using foundation::FileManager;
using foundation::SearchPathDomainMask;
using foundation::URLPtr;

URLPtr LaunchctlUtil::launchdPlistsDirectory(BackgroundProcessType type, SearchPathDomainMask domain) {
    FileManager fileManager;
    auto libraries = fileManager.URLsForDirectory(foundation::SearchPathDirectory::LibraryDirectory, domain);
    // Only the domain's first Library URL is used; a domain with none yields null, and both steps
    // then do nothing.
    if (libraries.empty() || !libraries.front()) return nullptr;
    return libraries.front()->URLByAppendingPathComponent(type == BackgroundProcessType::daemon
                                                              ? foundation::LibraryFolder::LaunchDaemons
                                                              : foundation::LibraryFolder::LaunchAgents);
}

void LaunchctlUtil::slayBackgroundProcess(BackgroundProcessType type, SearchPathDomainMask domain,
                                          const std::string& plistName) {
    MLog("", "slayBackgroundProcess(type:domain:plistName:)");
    // The unload goes first because launchctl is handed the plist's path, so the file must still
    // be there; the deletion runs even when the unload wrote an error.
    unloadBackgroundProcess(type, domain, plistName);
    unregisterBackgroundProcess(type, domain, plistName);
}

void LaunchctlUtil::unloadBackgroundProcess(BackgroundProcessType type, SearchPathDomainMask domain,
                                            const std::string& plistName) {
    const std::string name = FileManagerExtensions::addPlistExtensionIfNeeded(plistName);
    auto folder = launchdPlistsDirectory(type, domain);
    if (!folder) return;
    const std::string path = folder->URLByAppendingPathComponent(name)->path();
    MLog("path: " + path, "unloadBackgroundProcess(type:domain:plistName:)");
    BashCommand command = BashCommand::launchctl;
    // The sub-command word comes first and the full plist path second, as launchctl expects.
    auto result = ProcessExtensions::execute(
        command, std::vector<std::string>{BashCommand::word(BashCommand::Launchctl::unload), path});
    // The tool's exit status is never looked at; only the text it wrote is logged.
    processResultHandler(command, result);
}

void LaunchctlUtil::processResultHandler(BashCommand command, const ProcessExecuteResult& result) {
    // A single run can log both halves. A tool that could not be started logs only the error half,
    // which then carries the start failure.
    if (result.output)
        MLog("Command " + command.word() + " has been executed. Output: " + *result.output,
             "processResultHandler(command:result:)");
    if (result.errorDescription)
        MLog("Command " + command.word() + " has been executed and returned error: " + *result.errorDescription,
             "processResultHandler(command:result:)");
}

void LaunchctlUtil::unregisterBackgroundProcess(BackgroundProcessType type, SearchPathDomainMask domain,
                                                const std::string& plistName) {
    static constexpr const char* kFunction = "unregisterBackgroundProcess(type:domain:plistName:)";
    MLog("", kFunction);
    auto folder = launchdPlistsDirectory(type, domain);
    if (!folder) return;
    auto url = folder->URLByAppendingPathComponent(FileManagerExtensions::addPlistExtensionIfNeeded(plistName));
    MLog("configFileLocation: " + url->absoluteString(), kFunction);
    auto& fileManager = FileManager::defaultManager();
    // The plist is deleted only when an item is found at its path.
    if (FileManagerExtensions::isFileExists(fileManager, *url, false)) {
        // A failed removal is logged and not returned, so the caller cannot tell it apart from a
        // success.
        if (auto error = fileManager.removeItemAtURL(*url))
            MLog("System-wide daemon unregistering failed. Reason: " + error->localizedDescription(), kFunction);
    } else {
        // A plist that is already gone is logged here and is not treated as an error.
        MLog("Configuration file " + plistName + " doesn't exist in search location " + url->absoluteString(),
             kFunction);
    }
}

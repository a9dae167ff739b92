#pragma once
// Unloads a launchd job through "/bin/launchctl" and deletes its property list from the
// LaunchAgents or LaunchDaemons folder of a search-path domain. Every outcome ends as log lines;
// nothing is reported to the caller.

#include <string>

#include "Foundation/FileManager.h"
#include "Foundation/URL.h"
#include "Process+Extensions.h"

class LaunchctlUtil {
public:
    enum class BackgroundProcessType { daemon, launchAgent };

    // The domain's LaunchDaemons or LaunchAgents folder; none for a domain without a Library folder.
    static foundation::URLPtr launchdPlistsDirectory(BackgroundProcessType type,
                                                     foundation::SearchPathDomainMask domain);

    // Unloads the job, then deletes its plist whatever the unload gave. The name may lack ".plist".
    static void slayBackgroundProcess(BackgroundProcessType type, foundation::SearchPathDomainMask domain,
                                      const std::string& plistName);
    // Deletes the job's plist if an item is there.
    static void unregisterBackgroundProcess(BackgroundProcessType type, foundation::SearchPathDomainMask domain,
                                            const std::string& plistName);

    LaunchctlUtil() = delete;

private:
    static void unloadBackgroundProcess(BackgroundProcessType type, foundation::SearchPathDomainMask domain,
                                        const std::string& plistName);
    static void processResultHandler(BashCommand command, const ProcessExecuteResult& result);
};

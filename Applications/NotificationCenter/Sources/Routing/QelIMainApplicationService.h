/*
 * Lists the commands the notification handlers can send to the main application;
 * QelMainApplicationService carries each one out by opening a command URL.
 */
#pragma once
// Commands to the main application; each is one-way.

#include <string>

class QelIMainApplicationService {
public:
    virtual ~QelIMainApplicationService() = default;
    virtual void openAssistantHome() = 0;
    virtual void openDuplicateScanResults() = 0;
    virtual void openBigFilesScanResults() = 0;
    virtual void openCheckForUpdates() = 0;
    virtual void openPreferences() = 0;
    virtual void openLeftoversForAppID(const std::string& appID) = 0;
    virtual void openCleanResults() = 0;
};

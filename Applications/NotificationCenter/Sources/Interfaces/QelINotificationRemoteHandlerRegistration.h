#pragma once
// The peer claims (and gives up) the user's choices for one notification identifier.

#include <string>

class QelINotificationRemoteHandlerRegistration {
public:
    virtual ~QelINotificationRemoteHandlerRegistration() = default;
    virtual void registerRemoteHandlerForNotificationIdentifier(const std::string& identifier) = 0;
    virtual void unregisterRemoteHandlerForNotificationIdentifier(const std::string& identifier) = 0;
};

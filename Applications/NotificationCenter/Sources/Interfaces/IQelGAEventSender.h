#pragma once
// Hands analytics event records to the peer (the server manager) or drops them without a link.

#include <memory>

class GAEvent;

class IQelGAEventSender {
public:
    virtual ~IQelGAEventSender() = default;
    virtual void sendWithEvent(const std::shared_ptr<GAEvent>& event) = 0;
};

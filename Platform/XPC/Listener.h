#pragma once
// Vends a named service: owns its socket file and hands each new connection to its delegate,
// on the listener's own serial queue. A connection the delegate refuses is dropped; one it
// accepts is the delegate's to set up and resume.
//
// A plain listener serves its own user only: a peer running as another user is refused and
// logged before the delegate hears of it. A privileged listener (kConnectionPrivileged) puts
// its socket in the privileged folder, open to every user; its delegate decides per client.

#include <cstdint>
#include <memory>
#include <string>

#include "Dispatch/Queue.h"
#include "XPC/Connection.h"

namespace xpc {

class Listener;

class ListenerDelegate {
public:
    virtual ~ListenerDelegate() = default;
    virtual bool listenerShouldAcceptNewConnection(const std::shared_ptr<Listener>& listener,
                                                   const std::shared_ptr<Connection>& newConnection) = 0;
};

class Listener : public foundation::Object {
    QEL_OBJECT_CLASS("NSXPCListener")
public:
    static std::shared_ptr<Listener> initWithMachServiceName(const std::string& name, ConnectionOptions options = 0);
    ~Listener() override;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Held weakly.
    void setDelegate(const std::shared_ptr<ListenerDelegate>& delegate);
    std::shared_ptr<ListenerDelegate> delegate() const;

    // Binds the socket (replacing a stale one; never following a link there) and starts taking
    // connections. When the socket cannot be made the reason is logged and isListening() stays false.
    void resume();
    // Stops taking connections and removes the socket file; accepted connections go on.
    void invalidate();
    bool isListening() const;

    const std::string& serviceName() const;
    const std::shared_ptr<dispatch::Queue>& queue() const;

    struct State;
    explicit Listener(std::shared_ptr<State> state);

private:
    static void acceptMain(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace xpc

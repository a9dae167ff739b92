#pragma once
// The base of everything that takes events or comes out of a layout file.

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "Foundation/Object.h"

namespace appkit {

class Event;
class LayoutContext;
using EventPtr = std::shared_ptr<Event>;

class Responder : public foundation::Object {
    QEL_OBJECT_CLASS("NSResponder")
public:
    virtual bool acceptsFirstResponder() const { return false; }

    // Unhandled events go to the next responder, as on the platform.
    virtual void mouseDown(const EventPtr& event);
    virtual void mouseUp(const EventPtr& event);
    virtual void mouseDragged(const EventPtr& event);
    virtual void rightMouseDown(const EventPtr& event);
    virtual void rightMouseUp(const EventPtr& event);

    std::shared_ptr<Responder> nextResponder() const { return nextResponder_.lock(); }
    void setNextResponder(const std::shared_ptr<Responder>& r) { nextResponder_ = r; }

    // Sent to every object a layout file made, and to the file's owner, once all outlets are set.
    virtual void awakeFromNib() {}
    // Reads this object's own attributes from its layout-file entry; subclasses read theirs and
    // call their base.
    virtual void configureFromLayout(const nlohmann::json& node, LayoutContext& context);

private:
    std::weak_ptr<Responder> nextResponder_;
};

}  // namespace appkit

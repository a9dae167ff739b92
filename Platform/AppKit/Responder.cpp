/*
 * Registers Responder under "NSObject" and passes each unhandled mouse event up the responder
 * chain.
 */
#include "AppKit/Responder.h"

#include "AppKit/Event.h"

namespace appkit {

QEL_REGISTER_CLASS(Responder, "NSObject");

void Responder::mouseDown(const EventPtr& e) {
    // The next responder is held weakly; when none is set or it has gone, the event is dropped.
    if (auto n = nextResponder()) n->mouseDown(e);
}
void Responder::mouseUp(const EventPtr& e) {
    if (auto n = nextResponder()) n->mouseUp(e);
}
void Responder::mouseDragged(const EventPtr& e) {
    if (auto n = nextResponder()) n->mouseDragged(e);
}
void Responder::rightMouseDown(const EventPtr& e) {
    if (auto n = nextResponder()) n->rightMouseDown(e);
}
void Responder::rightMouseUp(const EventPtr& e) {
    if (auto n = nextResponder()) n->rightMouseUp(e);
}

// Reads nothing, so the base calls made by subclasses end here.
void Responder::configureFromLayout(const nlohmann::json&, LayoutContext&) {}

}  // namespace appkit

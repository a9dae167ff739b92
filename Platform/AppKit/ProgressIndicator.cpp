/*
 * Registers ProgressIndicator under "NSView" and Animation under "NSObject" with
 * QEL_REGISTER_CLASS.
 */
#include "AppKit/ProgressIndicator.h"

#include "AppKit/Animation.h"

namespace appkit {

QEL_REGISTER_CLASS(ProgressIndicator, "NSView");
QEL_REGISTER_CLASS(Animation, "NSObject");

}  // namespace appkit

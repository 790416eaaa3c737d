// The program's accessibility server: answers requests of any process about this program's
// elements (the application, its windows and the views that are accessibility elements,
// see Accessibility.h), on the main thread.
//
// Elements are numbered: 0 is the application, a window's number is its window number on
// the desktop, a titled window's close button and every view get numbers of their own that
// stay the same for as long as the element lives. A number of an element that is gone, not
// on screen or no element any more answers kAXErrorInvalidUIElement.
#pragma once

#include <optional>

#include "platform/appkit/Accessibility.h"
#include "platform/sim/ProgramChannel.h"

namespace platform::appkit {
class View;
class Window;
}  // namespace platform::appkit

namespace platform::appkit::program_accessibility {

sim::channel::Answer answer(const sim::channel::Request& request);

// The number clients know the element by (views: assigned on first use).
ax::NodeId nodeIdOf(const View& view);
ax::NodeId nodeIdOf(const Window& window);
// The number of a drawn part that clients have been shown, if any.
std::optional<ax::NodeId> partNumber(const AccessibilityChildElement* part);

}  // namespace platform::appkit::program_accessibility

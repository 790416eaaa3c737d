// Input for the real window programs. `simdesk` (or a test) injects pointer and key
// events here; they reach the program that owns the topmost window under the point
// (windows that ignore mouse events are skipped) through its input queue in the shared
// desktop. A program whose views take no hit passes the event on to the window below,
// through the same call. Application windows get the event as a per-process post.
//
// Lines in a program's queue are JSON objects: {"type": "mouse" | "key", "event": the
// event type number, "x", "y": global points, "window": target window number (0: the
// program decides; for a mouse move, the window the pointer moved over, 0: none), "clickState",
// "flags", "deltaX", "deltaY", "keyCode", "text"}; the window server writes the same form for
// events posted onto a program window. The window is chosen when the event happens: a press
// goes to the window that was under it then, whatever that window does by the time its
// program reads the press.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/geometry.h"
#include "platform/cg.h"
#include "platform/sim/World.h"

namespace platform::appkit::input {

struct InputEvent {
  cg::CGEventType type = cg::kCGEventMouseMoved;
  base::Point location;  // global points
  sim::WindowNumber window = 0;
  int clickState = 1;
  std::uint64_t flags = 0;
  double deltaX = 0;  // scroll wheel, points
  double deltaY = 0;
  std::uint16_t keyCode = 0;
  std::string text;
};

std::string encode(const InputEvent& event);
// No event for a line that is not such an object or has no usable type.
std::optional<InputEvent> decode(std::string_view line);

// The front-most on-screen, visible window containing the point that does not ignore
// mouse events, looking only below window `below` when it is not 0.
std::optional<sim::Window> windowUnderPoint(const sim::WorldState& state, base::Point point,
                                            sim::WindowNumber below = 0);

enum class Destination { kProgram, kApplication, kNone };
struct Routed {
  Destination destination = Destination::kNone;
  sim::WindowNumber window = 0;
  sim::Pid pid = 0;
};

// Injects one event into the desktop:
// - mouse moved: moves the pointer and tells every program with a window on screen which
//   window it is over (each tracks enter and exit of its own);
// - mouse down and scroll wheel: to the window under the point (below `below`);
// - mouse up and dragged: to every program (the one holding the press takes it) and to
//   the application window under the point;
// - keys: to `event.window`'s owner when given, else to the program window under the
//   pointer, else to the frontmost application.
// Answers where a down, scroll or key went (for up and drag: the window under the point).
Routed inject(sim::World& world, const InputEvent& event, sim::WindowNumber below = 0);

}  // namespace platform::appkit::input

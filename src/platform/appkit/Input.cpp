/*
 * Turns one injected pointer or key event into deliveries: a JSON line appended to a program's
 * input queue, or a native event posted to an application's process. inject() takes one snapshot
 * of the world, picks the target window from it and hands over to toProgram() or toApplication().
 * encode() and decode() are the two ends of the queue format, so a field added to one must be
 * added to the other. Keys and pointer events take separate paths, and a non-zero `below` marks an
 * event being passed down from a window that did not want it.
 */
#include "platform/appkit/Input.h"

#include <set>

#include "base/json.h"
#include "base/number.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/sim/HotKeys.h"

namespace platform::appkit::input {
namespace {

// A change of modifier flags counts as a key, so it is routed by window or pointer like a key
// press and carries a key code in its JSON.
bool isKey(cg::CGEventType t) {
  return t == cg::kCGEventKeyDown || t == cg::kCGEventKeyUp || t == cg::kCGEventFlagsChanged;
}
bool isDown(cg::CGEventType t) {
  return t == cg::kCGEventLeftMouseDown || t == cg::kCGEventRightMouseDown ||
         t == cg::kCGEventOtherMouseDown;
}
bool isUpOrDrag(cg::CGEventType t) {
  return t == cg::kCGEventLeftMouseUp || t == cg::kCGEventRightMouseUp ||
         t == cg::kCGEventOtherMouseUp || t == cg::kCGEventLeftMouseDragged ||
         t == cg::kCGEventRightMouseDragged || t == cg::kCGEventOtherMouseDragged;
}

// The default covers the left button's own events and also types that have no button, such as a
// plain move, because creating a mouse event needs some button value.
cg::CGMouseButton buttonOf(cg::CGEventType t) {
  switch (t) {
    case cg::kCGEventRightMouseDown:
    case cg::kCGEventRightMouseUp:
    case cg::kCGEventRightMouseDragged:
      return cg::kCGMouseButtonRight;
    case cg::kCGEventOtherMouseDown:
    case cg::kCGEventOtherMouseUp:
    case cg::kCGEventOtherMouseDragged:
      return cg::kCGMouseButtonCenter;
    default:
      return cg::kCGMouseButtonLeft;
  }
}

// The event is taken by value, so stamping the window number leaves the caller's copy unchanged
// while a loop sends it to several programs.
void toProgram(sim::World& world, sim::Pid pid, InputEvent e, sim::WindowNumber window) {
  e.window = window;
  world.appendInput(pid, encode(e));
}

// An application window gets the event as a post to its process, aimed at that window.
void toApplication(const sim::Window& w, const InputEvent& e) {
  cg::ScopedEvent ev;
  if (e.type == cg::kCGEventScrollWheel) {
    // The vertical delta is the first wheel axis and the horizontal one the second. Saturating
    // keeps a huge delta at the 32-bit limit instead of overflowing.
    ev = cg::ScopedEvent(cg::createScrollWheelEvent(nullptr, cg::ScrollEventUnit::kPixel, 2,
                                                    base::saturatingCast<std::int32_t>(e.deltaY),
                                                    base::saturatingCast<std::int32_t>(e.deltaX)));
    // The scroll constructor takes no location, unlike the mouse one, so it is set separately.
    if (ev) cg::setLocation(ev.get(), e.location);
  } else {
    ev = cg::ScopedEvent(cg::createMouseEvent(nullptr, e.type, e.location, buttonOf(e.type)));
    if (ev) cg::setIntegerValueField(ev.get(), cg::kCGMouseEventClickState, e.clickState);
  }
  // If the system could not create the event, nothing is posted. The result of inject() still
  // names the window.
  if (!ev) return;
  cg::setFlags(ev.get(), e.flags);
  cg::setIntegerValueField(ev.get(), cg::kCGMouseEventWindowUnderMousePointer, w.number);
  cg::postToPid(w.ownerPid, ev.get());
}

// A set, so a process that owns three windows on screen still gets a broadcast event once.
std::set<sim::Pid> programPids(const sim::WorldState& s) {
  std::set<sim::Pid> pids;
  for (const auto& w : s.windows) {
    if (desktop::isProgramWindow(w) && w.onScreen) pids.insert(w.ownerPid);
  }
  return pids;
}

}  // namespace

std::string encode(const InputEvent& e) {
  base::json::Json j = {{"type", isKey(e.type) ? "key" : "mouse"},
                        {"event", e.type},
                        {"x", e.location.x},
                        {"y", e.location.y},
                        {"window", e.window},
                        {"clickState", e.clickState},
                        {"flags", e.flags}};
  // Wheel and key fields are written just for the events that use them. decode() fills in zeros
  // and empty text when they are absent.
  if (e.type == cg::kCGEventScrollWheel) {
    j["deltaX"] = e.deltaX;
    j["deltaY"] = e.deltaY;
  }
  if (isKey(e.type)) {
    j["keyCode"] = e.keyCode;
    j["text"] = e.text;
  }
  try {
    return base::json::compact(j);
  } catch (const std::exception&) {
    // A non-finite coordinate cannot be written; such an event would reach nothing anyway.
    return "{}";
  }
}

// "type" is not consulted; the number in "event" decides. Other fields fall back to defaults, so
// {"event": 5} decodes with click state 1 at point (0, 0). The "{}" that encode() writes on
// failure has no "event" and gives no event here.
std::optional<InputEvent> decode(std::string_view line) {
  auto j = base::json::parse(line);
  if (!j || !j->is_object()) return std::nullopt;
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = j->find(key);
    if (it == j->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  InputEvent e;
  auto type = number("event");
  if (!type) return std::nullopt;
  // The type must convert exactly, since a rounded one would name a different event. The numeric
  // fields below are saturated instead, so an out-of-range value does not lose the whole event.
  auto t = base::exactIntegerCast<std::uint32_t>(*type);
  if (!t) return std::nullopt;
  e.type = *t;
  e.location = {number("x").value_or(0), number("y").value_or(0)};
  e.window = base::saturatingCast<std::uint32_t>(number("window").value_or(0));
  e.clickState = base::saturatingCast<int>(number("clickState").value_or(1));
  e.flags = base::saturatingCast<std::uint64_t>(number("flags").value_or(0));
  e.deltaX = number("deltaX").value_or(0);
  e.deltaY = number("deltaY").value_or(0);
  e.keyCode = base::saturatingCast<std::uint16_t>(number("keyCode").value_or(0));
  if (auto it = j->find("text"); it != j->end() && it->is_string()) e.text = it->get<std::string>();
  return e;
}

std::optional<sim::Window> windowUnderPoint(const sim::WorldState& s, base::Point p,
                                            sim::WindowNumber below) {
  // The pointer refers into `s`; copying the window lets the result outlive that state.
  const sim::Window* w = sim::windowUnderPoint(s, p, below);
  return w ? std::optional<sim::Window>(*w) : std::nullopt;
}

Routed inject(sim::World& world, const InputEvent& event, sim::WindowNumber below) {
  Routed routed;
  // Routing is decided on this one copy, so the later calls that change the world cannot alter
  // which window is chosen for this event.
  const sim::WorldState state = world.snapshot();
  auto record = [&](const std::optional<sim::Window>& w) {
    // With no window the answer keeps its initial kNone and zeros.
    if (!w) return;
    routed.window = w->number;
    routed.pid = w->ownerPid;
    routed.destination =
        desktop::isProgramWindow(*w) ? Destination::kProgram : Destination::kApplication;
  };

  if (isKey(event.type)) {
    // A session-wide hot key is taken before any window sees the key; it goes to the
    // program that holds it through the system route.
    if (event.window == 0 && sim::hotkeys::wouldConsume(state, event.keyCode, event.flags)) {
      // Just the key down triggers the hot key. Its key up and flag changes end here too, so no
      // window sees half of a key press.
      if (event.type == cg::kCGEventKeyDown) world.pressKey(event.keyCode, event.flags, event.text);
      routed.destination = Destination::kProgram;
      return routed;
    }
    std::optional<sim::Window> target;
    // An explicit window number wins over the pointer. Either way a target that is not a program
    // window falls through to the front application.
    if (event.window != 0) {
      if (const sim::Window* w = state.window(event.window)) target = *w;
    } else {
      target = input::windowUnderPoint(state, state.mouse);
      if (target && !desktop::isProgramWindow(*target)) target.reset();
    }
    if (target && desktop::isProgramWindow(*target)) {
      InputEvent e = event;
      // The program gets the pointer's position from the snapshot, whatever location the caller
      // put in the key event.
      e.location = state.mouse;
      toProgram(world, target->ownerPid, e, target->number);
      record(target);
      return routed;
    }
    // Keys typed outside the programs go where the user's keys go: the front application.
    if (event.type == cg::kCGEventKeyDown) world.pressKey(event.keyCode, event.flags, event.text);
    routed.destination = Destination::kApplication;
    routed.pid = state.frontmost;
    return routed;
  }

  // An event passed down with `below` already moved the pointer when it was first injected, so it
  // is not moved again. Wheel events do not move it at all.
  if (below == 0 &&
      (event.type == cg::kCGEventMouseMoved || isDown(event.type) || isUpOrDrag(event.type))) {
    world.moveMouse(event.location);
  }
  const auto under = input::windowUnderPoint(state, event.location, below);
  record(under);

  if (event.type == cg::kCGEventMouseMoved) {
    // Each program hears which window the pointer is over now, and tracks its own by it.
    for (sim::Pid pid : programPids(state)) toProgram(world, pid, event, under ? under->number : 0);
    return routed;
  }
  if (isUpOrDrag(event.type)) {
    // Window 0 lets each program decide by the press it holds, so a drag that leaves its window
    // still reaches it. When passed down, this broadcast is skipped, or the programs would hear
    // the same event twice.
    if (below == 0) {
      for (sim::Pid pid : programPids(state)) toProgram(world, pid, event, 0);
    }
    if (under && !desktop::isProgramWindow(*under)) toApplication(*under, event);
    // Without `below`, the program under the point was already reached by the broadcast above.
    // This covers just the passed-down case.
    if (under && below != 0 && desktop::isProgramWindow(*under))
      toProgram(world, under->ownerPid, event, under->number);
    return routed;
  }
  // Down, scroll wheel and anything else aimed at one window.
  if (!under) return routed;
  if (desktop::isProgramWindow(*under)) {
    toProgram(world, under->ownerPid, event, under->number);
  } else {
    toApplication(*under, event);
  }
  return routed;
}

}  // namespace platform::appkit::input

/*
 * Builds synthetic mouse clicks, drags and scrolls with CoreGraphics and posts them either to the
 * whole system or, given a process, to that process. Each entry point checks its arguments before
 * creating an event, then alternates posts with blocking waits on services.clock, so a call lasts
 * as long as its waits add up to. Clicks and drags prepare their whole sequence before the first
 * post, while scrolls create wheel events as they go. A scroll aimed at a process first tries
 * functions looked up through services.symbols and falls back to public events if no wheel event
 * went out that way.
 */
#include "tandrel/actions/InputSimulation.h"

#include <cmath>
#include <vector>

#include "base/clock.h"
#include "base/number.h"
#include "base/text.h"
#include "platform/cg.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace cg = platform::cg;

const char* rawValue(MouseButtonKind button) {
  switch (button) {
    case MouseButtonKind::left:
      return "left";
    case MouseButtonKind::right:
      return "right";
    case MouseButtonKind::middle:
      return "middle";
  }
  // Reached only for a value that is none of the enumerators; it counts as left here and in the
  // mapping helpers below.
  return "left";
}

MouseButtonKind mouseButtonKind(const std::optional<std::string>& name) {
  // Trimming serves only this blank check. The comparison below ignores case but not surrounding
  // space, so "RIGHT" is accepted and " right" throws.
  if (!name || base::text::trimWhitespaceAndNewlines(*name).empty()) return MouseButtonKind::left;
  const std::string lowered = base::text::lowercased(*name);
  if (lowered == "left") return MouseButtonKind::left;
  if (lowered == "right") return MouseButtonKind::right;
  if (lowered == "middle") return MouseButtonKind::middle;
  throw CLIError("Unsupported mouse button: " + *name + ". Use left, right, or middle.");
}

void checkClickCount(std::int64_t clickCount) {
  // Only the upper bound is enforced. Zero and negative counts pass, and postMouseClick turns them
  // into a single click.
  if (clickCount > kMaxClickCount) {
    throw CLIError("Unsupported click count: " + std::to_string(clickCount) + ". Use at most " +
                   std::to_string(kMaxClickCount) + " clicks.");
  }
}

namespace {

// The waits of pointer input, each long enough for the target to take one event before the
// next arrives.
//
// After the pointer moved: the target sees where it is before the button goes down.
constexpr double kMoveSettleSeconds = 0.03;
// Between a button's down and up, and after the up: what a hand-made click takes.
constexpr double kButtonSeconds = 0.03;
// Between the clicks of a multiple click: short enough to count as one double click.
constexpr double kMultiClickGapSeconds = 0.09;
// After the button went down for a drag: the target starts its drag before the first move.
constexpr double kDragStartSeconds = 0.06;
// Between the moves of a drag: about one display frame, so the target follows smoothly.
constexpr double kDragStepSeconds = 0.016;
// After a drag or a scroll ended: the target settles (scroll animations, drops) before the
// next action or read.
constexpr double kGestureSettleSeconds = 0.15;
// After the pointer moved into a window for background wheel events: the window takes it as
// the window under the pointer.
constexpr double kWheelMoveSettleSeconds = 0.012;
// Between wheel events: each is taken as its own page.
constexpr double kWheelStepSeconds = 0.02;
// Between background wheel events, which each go out twice.
constexpr double kBackgroundWheelStepSeconds = 0.03;

bool finite(base::Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// Called before any event exists, so a NaN or infinite coordinate is refused with nothing posted.
void requireFinite(base::Point p) {
  if (!finite(p)) throw CLIError("The pointer point must have finite coordinates.");
}

cg::CGMouseButton buttonNumber(MouseButtonKind button) {
  switch (button) {
    case MouseButtonKind::left:
      return cg::kCGMouseButtonLeft;
    case MouseButtonKind::right:
      return cg::kCGMouseButtonRight;
    case MouseButtonKind::middle:
      return cg::kCGMouseButtonCenter;
  }
  return cg::kCGMouseButtonLeft;
}

// CoreGraphics has no event type of its own for the middle button. It shares the "other" types,
// and the number from buttonNumber tells the target which button is meant.
cg::CGEventType downType(MouseButtonKind button) {
  switch (button) {
    case MouseButtonKind::left:
      return cg::kCGEventLeftMouseDown;
    case MouseButtonKind::right:
      return cg::kCGEventRightMouseDown;
    case MouseButtonKind::middle:
      return cg::kCGEventOtherMouseDown;
  }
  return cg::kCGEventLeftMouseDown;
}

cg::CGEventType upType(MouseButtonKind button) {
  switch (button) {
    case MouseButtonKind::left:
      return cg::kCGEventLeftMouseUp;
    case MouseButtonKind::right:
      return cg::kCGEventRightMouseUp;
    case MouseButtonKind::middle:
      return cg::kCGEventOtherMouseUp;
  }
  return cg::kCGEventLeftMouseUp;
}

// Names the window the event is meant for in both window fields. Without an id the fields stay as
// CoreGraphics created them.
void setWindowHint(cg::EventRef event, std::optional<std::uint32_t> windowId) {
  if (!windowId) return;
  cg::setIntegerValueField(event, cg::kCGMouseEventWindowUnderMousePointer, *windowId);
  cg::setIntegerValueField(event, cg::kCGMouseEventWindowUnderMousePointerThatCanHandleThisEvent,
                           *windowId);
}

// With a pid the event goes to that process alone. Without one it enters at the HID tap, where
// hardware input enters too, and the system routes it by its location.
void postTo(std::optional<std::int32_t> pid, cg::EventRef event) {
  if (pid) {
    cg::postToPid(*pid, event);
  } else {
    cg::post(cg::EventTapLocation::kHIDEventTap, event);
  }
}

}  // namespace

void postMouseClick(Services& services, base::Point point, std::optional<std::int32_t> pid,
                    std::int64_t clickCount, MouseButtonKind button,
                    std::optional<std::uint32_t> windowId) {
  checkClickCount(clickCount);
  requireFinite(point);
  // A private source keeps events for one process apart from the button and modifier state of the
  // real devices; global events share that state, as hardware input does.
  cg::ScopedEventSource source(cg::createEventSource(pid ? cg::EventSourceStateID::kPrivate
                                                         : cg::EventSourceStateID::kHIDSystem));
  if (!source) throw CLIError("Could not create mouse event source");

  // All events exist before the first is posted: a button that went down always comes up.
  const std::int64_t n = clickCount >= 2 ? clickCount : 1;
  bool complete = true;
  cg::ScopedEvent move;
  // Events sent to a process carry the point themselves, so only the global path puts a pointer
  // move in front.
  if (!pid) {
    move = cg::ScopedEvent(
        cg::createMouseEvent(source.get(), cg::kCGEventMouseMoved, point, buttonNumber(button)));
    complete = complete && move;
  }
  std::vector<std::pair<cg::ScopedEvent, cg::ScopedEvent>> clicks;
  for (std::int64_t i = 1; i <= n && complete; ++i) {
    cg::ScopedEvent down(
        cg::createMouseEvent(source.get(), downType(button), point, buttonNumber(button)));
    cg::ScopedEvent up(
        cg::createMouseEvent(source.get(), upType(button), point, buttonNumber(button)));
    if (!down || !up) {
      complete = false;
      break;
    }
    for (cg::EventRef event : {down.get(), up.get()}) {
      // The click state is the running number of the click, the same on its down and up: a double
      // click sends 1, 1, 2, 2. Targets tell a double click from two single ones by this number.
      cg::setIntegerValueField(event, cg::kCGMouseEventClickState, i);
      setWindowHint(event, windowId);
    }
    clicks.emplace_back(std::move(down), std::move(up));
  }
  // Nothing has been posted up to here, so a failed creation leaves the target untouched.
  if (!complete) throw CLIError("Could not create mouse event");

  if (move) {
    cg::setIntegerValueField(move.get(), cg::kCGMouseEventClickState, 0);
    setWindowHint(move.get(), windowId);
    cg::post(cg::EventTapLocation::kHIDEventTap, move.get());
    services.clock.sleepForSeconds(kMoveSettleSeconds);
  }
  for (std::int64_t i = 1; i <= n; ++i) {
    auto& [down, up] = clicks[static_cast<std::size_t>(i - 1)];
    postTo(pid, down.get());
    services.clock.sleepForSeconds(kButtonSeconds);
    postTo(pid, up.get());
    services.clock.sleepForSeconds(kButtonSeconds);
    // The gap falls between clicks and not after the last one. For two clicks the waits in this
    // loop are 0.06 + 0.09 + 0.06 = 0.21 s; the global path adds 0.03 s for the move.
    if (i < clickCount) services.clock.sleepForSeconds(kMultiClickGapSeconds);
  }
}

void postMouseDrag(Services& services, base::Point from, base::Point to,
                   std::optional<std::int32_t> pid, std::int64_t steps,
                   std::optional<std::uint32_t> windowId) {
  // Only too many steps are refused; anything below 2 becomes one move straight to the end point.
  if (steps > kMaxDragSteps) {
    throw CLIError("Unsupported drag step count: " + std::to_string(steps) + ". Use at most " +
                   std::to_string(kMaxDragSteps) + " steps.");
  }
  requireFinite(from);
  requireFinite(to);
  cg::ScopedEventSource source(cg::createEventSource(pid ? cg::EventSourceStateID::kPrivate
                                                         : cg::EventSourceStateID::kHIDSystem));
  if (!source) throw CLIError("Could not create mouse event source");

  // Created up front, like the click, so the button never stays down after a failure.
  const std::int64_t n = steps >= 2 ? steps : 1;
  // Holds the events in posting order: the move (global path only), the down, n drags, the up. The
  // posting code below walks it with `next` and no lookup by type, so the two sequences must be
  // changed together.
  std::vector<cg::ScopedEvent> events;
  bool complete = true;
  // A failed creation adds nothing and clears `complete`, which is never set again. The check
  // before posting therefore catches a failure at any step.
  auto make = [&](cg::CGEventType type, base::Point at) {
    cg::ScopedEvent event(cg::createMouseEvent(source.get(), type, at, cg::kCGMouseButtonLeft));
    if (!event) {
      complete = false;
      return;
    }
    setWindowHint(event.get(), windowId);
    events.push_back(std::move(event));
  };
  if (!pid) make(cg::kCGEventMouseMoved, from);
  make(cg::kCGEventLeftMouseDown, from);
  for (std::int64_t i = 1; i <= n && complete; ++i) {
    // Steps are evenly spaced along a straight line. From x = 0 to x = 100 with n = 4 the drags
    // land on 25, 50, 75 and 100, and the last one uses `to` itself so that rounding cannot move
    // the drop point.
    const double t = static_cast<double>(i) / static_cast<double>(n);
    make(cg::kCGEventLeftMouseDragged,
         i == n ? to : base::Point{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
  }
  if (complete) make(cg::kCGEventLeftMouseUp, to);
  if (!complete) throw CLIError("Could not create mouse drag event");

  std::size_t next = 0;
  if (!pid) {
    cg::post(cg::EventTapLocation::kHIDEventTap, events[next++].get());
    services.clock.sleepForSeconds(kMoveSettleSeconds);
  }
  postTo(pid, events[next++].get());
  services.clock.sleepForSeconds(kDragStartSeconds);
  for (std::int64_t i = 1; i <= n; ++i) {
    postTo(pid, events[next++].get());
    services.clock.sleepForSeconds(kDragStepSeconds);
  }
  postTo(pid, events[next++].get());
  services.clock.sleepForSeconds(kGestureSettleSeconds);
}

namespace {

// Lines scrolled by one wheel event; wheelDelta sets one axis and leaves the other at 0.
struct WheelDelta {
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
};

// Up and left are positive, down and right negative. Case and surrounding space are ignored, so "
// Down " gives {-5, 0}; an unknown word gives none, which postScroll reports as an error.
std::optional<WheelDelta> wheelDelta(const std::string& direction) {
  const std::string d = base::text::lowercased(base::text::trimWhitespaceAndNewlines(direction));
  if (d == "up") return WheelDelta{5, 0};
  if (d == "down") return WheelDelta{-5, 0};
  if (d == "left") return WheelDelta{0, 5};
  if (d == "right") return WheelDelta{0, -5};
  return std::nullopt;
}

// The private time stamp: the low 32 bits of the uptime in nanoseconds.
std::int64_t eventTimestamp(base::Clock& clock) {
  // The narrowing wraps about every 4.29 s (2^32 ns), and because it is unsigned the widened
  // result is never negative.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(clock.now().count()));
}

// Sends the wheel events through the looked-up functions, addressed to one window. Returns the
// name of the path, or none as long as no wheel event was sent, so that the caller can start over
// on the public path without scrolling twice.
std::optional<std::string> skyLightWheel(Services& services, base::Point at, WheelDelta delta,
                                         std::int64_t count, std::int32_t pid,
                                         const BackgroundTargetWindow& window) {
  const auto setField = services.symbols.slSetIntegerField();
  const auto setWindowLocation = services.symbols.cgSetWindowLocation();
  const auto postToPid = services.symbols.slEventPostToPid();
  // All three functions are needed, so one missing symbol is enough to leave the scroll to the
  // public path.
  if (setField == nullptr || setWindowLocation == nullptr || postToPid == nullptr)
    return std::nullopt;
  const std::int64_t stamp = eventTimestamp(services.clock);
  cg::ScopedEventSource source(cg::createEventSource(cg::EventSourceStateID::kHIDSystem));
  if (!source) return std::nullopt;
  // The window location is relative to the window's origin: a point at (350, 240) in a window at
  // (300, 200) becomes (50, 40). The event itself keeps the global point.
  const base::Point local{at.x - window.origin.x, at.y - window.origin.y};
  const cg::CGPoint localPoint = cg::toCGPoint(local);
  // Each event goes out over the looked-up function and the public one, in that order.
  auto postTwice = [&](cg::EventRef event) {
    postToPid(pid, event);
    cg::postToPid(pid, event);
  };

  // The move only prepares the window. If it cannot be created, the wheel events are still sent,
  // and they carry their own location.
  if (cg::ScopedEvent move{
          cg::createMouseEvent(source.get(), cg::kCGEventMouseMoved, at, cg::kCGMouseButtonLeft)}) {
    setWindowLocation(move.get(), localPoint);
    setField(move.get(), cg::kCGEventTargetUnixProcessID, pid);
    setField(move.get(), cg::kCGEventPrivateWindowField, window.id);
    setField(move.get(), cg::kCGMouseEventWindowUnderMousePointer, window.id);
    setField(move.get(), cg::kCGMouseEventWindowUnderMousePointerThatCanHandleThisEvent, window.id);
    setField(move.get(), cg::kCGMouseEventClickState, 0);
    setField(move.get(), cg::kCGMouseEventButtonNumber, 0);
    setField(move.get(), cg::kCGMouseEventSubtype, 3);
    setField(move.get(), cg::kCGEventPrivateTimestampField, stamp);
    postTwice(move.get());
    services.clock.sleepForSeconds(kWheelMoveSettleSeconds);
  }

  for (std::int64_t i = 0; i < count; ++i) {
    cg::ScopedEventSource wheelSource(cg::createEventSource(cg::EventSourceStateID::kHIDSystem));
    cg::ScopedEvent wheel;
    if (wheelSource) {
      wheel = cg::ScopedEvent(cg::createScrollWheelEvent(
          wheelSource.get(), cg::ScrollEventUnit::kLine, 2, delta.vertical, delta.horizontal));
    }
    if (!wheel) {
      if (i == 0) return std::nullopt;  // nothing sent yet: the public path takes over
      // Earlier wheel events are already out, and returning none would make the caller scroll them
      // again. The loop ends short instead and the path is still reported.
      break;
    }
    cg::setLocation(wheel.get(), at);
    setWindowLocation(wheel.get(), localPoint);
    setField(wheel.get(), cg::kCGEventTargetUnixProcessID, pid);
    setField(wheel.get(), cg::kCGEventPrivateWindowField, window.id);
    setField(wheel.get(), cg::kCGMouseEventWindowUnderMousePointer, window.id);
    setField(wheel.get(), cg::kCGMouseEventWindowUnderMousePointerThatCanHandleThisEvent,
             window.id);
    postTwice(wheel.get());
    services.clock.sleepForSeconds(kBackgroundWheelStepSeconds);
  }
  return std::string("skylight_wheel");
}

}  // namespace

// Picks one of three routes and returns its name: global events without a target process, the
// looked-up functions for a known window, or public events posted to the process.
std::string postScroll(Services& services, base::Point at, const std::string& direction,
                       double pages, std::optional<std::int32_t> pid,
                       const std::optional<BackgroundTargetWindow>& targetWindow) {
  const std::optional<WheelDelta> delta = wheelDelta(direction);
  if (!delta) throw CLIError("Unsupported scroll direction: " + direction);
  // The finite test comes first because NaN compares false with everything and would slip past the
  // range test.
  if (!std::isfinite(pages) || std::fabs(pages) > kMaxScrollPages) {
    throw CLIError("Unsupported scroll page count: use a finite number of at most " +
                   std::to_string(static_cast<int>(kMaxScrollPages)) + " pages.");
  }
  requireFinite(at);
  // Each page is one wheel event, rounded up and at least one: 0 and 0.2 give 1, 2.5 gives 3. The
  // sign is dropped, so -2.5 also gives 3 and `direction` alone decides which way to scroll.
  const std::int64_t count =
      std::max<std::int64_t>(1, base::saturatingCast<std::int64_t>(std::ceil(std::fabs(pages))));
  // A chosen window overrides `pid`: the events go to the process that owns it.
  const std::optional<std::int32_t> target =
      targetWindow ? std::optional(targetWindow->owningPid) : pid;

  if (!target) {
    cg::ScopedEventSource source(cg::createEventSource(cg::EventSourceStateID::kHIDSystem));
    if (!source) throw CLIError("Could not create scroll event");
    if (cg::ScopedEvent move{cg::createMouseEvent(source.get(), cg::kCGEventMouseMoved, at,
                                                  cg::kCGMouseButtonLeft)}) {
      cg::post(cg::EventTapLocation::kHIDEventTap, move.get());
      services.clock.sleepForSeconds(kMoveSettleSeconds);
    }
    for (std::int64_t i = 0; i < count; ++i) {
      cg::ScopedEvent wheel(cg::createScrollWheelEvent(source.get(), cg::ScrollEventUnit::kLine, 2,
                                                       delta->vertical, delta->horizontal));
      // Creating wheel events one at a time is enough here, since no button is held down. A
      // failure midway keeps the pages already scrolled.
      if (!wheel) throw CLIError("Could not create scroll event");
      cg::setLocation(wheel.get(), at);
      cg::post(cg::EventTapLocation::kHIDEventTap, wheel.get());
      services.clock.sleepForSeconds(kWheelStepSeconds);
    }
    services.clock.sleepForSeconds(kGestureSettleSeconds);
    return "cgevent_global_wheel";
  }

  // The window route needs an id and an origin, so without a chosen window the one under the point
  // is looked up. If there is none, the scroll goes straight to public events.
  std::optional<BackgroundTargetWindow> window = targetWindow;
  if (!window) window = backgroundTargetWindow(*target, at);
  if (window) {
    if (std::optional<std::string> path =
            skyLightWheel(services, at, *delta, count, *target, *window)) {
      return *path;
    }
  }

  // Reached when there was no window or the window route sent no wheel event, so the full count is
  // still due.
  cg::ScopedEventSource source(cg::createEventSource(cg::EventSourceStateID::kPrivate));
  if (!source) throw CLIError("Could not create scroll event");
  for (std::int64_t i = 0; i < count; ++i) {
    cg::ScopedEvent wheel(cg::createScrollWheelEvent(source.get(), cg::ScrollEventUnit::kLine, 2,
                                                     delta->vertical, delta->horizontal));
    if (!wheel) throw CLIError("Could not create scroll event");
    cg::setLocation(wheel.get(), at);
    // Only a window the caller chose is named; a looked-up one may not be where the caller aimed.
    if (targetWindow) setWindowHint(wheel.get(), targetWindow->id);
    cg::postToPid(*target, wheel.get());
    services.clock.sleepForSeconds(kWheelStepSeconds);
  }
  services.clock.sleepForSeconds(kGestureSettleSeconds);
  return "cgevent_pid_wheel";
}

}  // namespace tandrel

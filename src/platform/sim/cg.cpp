// Quartz events and the window list over the installed world.
#include "platform/cg.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/text.h"
#include "platform/sim/EventObject.h"
#include "platform/sim/Installed.h"

namespace platform::cg {

namespace {

// Every event takes its serial from this one counter; it is atomic, so events made on different
// threads still get different numbers.
std::atomic<std::uint64_t> gSerial{1};

// Reads one switch of the installed world's failures, chosen by member pointer. Without a world it
// reports false, so events and sources can still be created when no desktop is installed.
bool failing(bool sim::Failures::*flag) {
  sim::World* w = detail::world();
  if (!w) return false;
  return w->read([&](const sim::WorldState& s) { return s.failures.*flag; });
}

// The create functions for mouse, key, scroll and null events all end here. A null result means
// the creation switch is set, so each caller checks before filling in fields.
EventRef newEvent(EventSourceRef source, CGEventType type, base::Point location) {
  if (failing(&sim::Failures::eventCreation)) return nullptr;
  auto* e = new EventObject();
  e->serial = gSerial.fetch_add(1);
  e->record.serial = e->serial;
  // record24 points into the event itself. Code that asks for an authentication message passes
  // such a record address, and deliver later compares it with &e->record, so the event must not be
  // copied or moved to another address.
  if (!failing(&sim::Failures::eventRecordMissing)) e->record24 = &e->record;
  e->type = type;
  e->location = location;
  if (source) {
    e->hasSource = true;
    // Only the state is copied. The event keeps no pointer to the source, so the source may be
    // released first.
    e->sourceState = source->state;
  }
  return e;
}

cf::Value entryFor(const sim::Window& w) {
  cf::Dictionary d;
  d[std::string(kCGWindowNumber)] = cf::Value::integer(w.number);
  d[std::string(kCGWindowOwnerPID)] = cf::Value::integer(w.ownerPid);
  d[std::string(kCGWindowOwnerName)] = cf::Value::string(w.ownerName);
  // A window without a name gets no name key at all, which readers can tell apart from an empty
  // name.
  if (w.name) d[std::string(kCGWindowName)] = cf::Value::string(*w.name);
  d[std::string(kCGWindowLayer)] = cf::Value::integer(w.layer);
  d[std::string(kCGWindowAlpha)] = cf::Value::real(w.alpha);
  d[std::string(kCGWindowIsOnscreen)] = cf::Value::boolean(w.onScreen);
  d[std::string(kCGWindowSharingState)] = cf::Value::integer(1);
  d[std::string(kCGWindowStoreType)] = cf::Value::integer(1);
  d[std::string(kCGWindowMemoryUsage)] = cf::Value::integer(1024);
  d[std::string(kCGWindowBounds)] =
      cf::Value::dictionary({{"X", cf::Value::real(w.bounds.x())},
                             {"Y", cf::Value::real(w.bounds.y())},
                             {"Width", cf::Value::real(w.bounds.width())},
                             {"Height", cf::Value::real(w.bounds.height())}});
  // Overrides run last so they win over the values above: a null value removes the key, and
  // another value replaces it or adds a new one.
  for (const auto& [k, v] : w.entryOverrides) {
    if (v.isNull())
      d.erase(k);
    else
      d[k] = v;
  }
  return cf::Value::dictionary(std::move(d));
}

}  // namespace

// Builds the list in the order of the world's windows. With no world, or with the list switched
// unavailable, the result is a default cf::Value and not an empty array, so callers can tell
// failure from a desktop without matching windows.
cf::Value copyWindowInfo(CGWindowListOption options, CGWindowID relativeTo) {
  sim::World* w = detail::world();
  if (!w) return {};
  auto& impl = w->impl();
  // Reading the list is what a "window moves between two reads" switch counts.
  bool moved = false;
  cf::Value result = [&] {
    std::lock_guard lock(impl.mutex);
    impl.syncLocked();
    auto& s = impl.state();
    if (s.failures.windowListUnavailable) return cf::Value();
    // Counted after the unavailable check, so failed reads do not advance it. With afterReads = 1
    // the first successful read still returns the old position, and the next one shows the window
    // moved.
    int reads = ++impl.windowListReads;
    for (const auto& m : s.failures.windowMoves)
      if (reads == m.afterReads) moved = true;
    const bool onScreenOnly =
        options & (kCGWindowListOptionOnScreenOnly | kCGWindowListOptionOnScreenAboveWindow |
                   kCGWindowListOptionOnScreenBelowWindow);
    cf::Array out;
    // The size of the list serves as "not found"; the above and below filters are skipped in that
    // case.
    std::size_t relIndex = s.windows.size();
    for (std::size_t i = 0; i < s.windows.size(); ++i)
      if (s.windows[i].number == relativeTo) relIndex = i;
    for (std::size_t i = 0; i < s.windows.size(); ++i) {
      const sim::Window& win = s.windows[i];
      bool including = (options & kCGWindowListOptionIncludingWindow) && win.number == relativeTo;
      // Including-window without above or below asks for that one window. It is taken before the
      // on-screen test, so a window that is off screen is still returned.
      if ((options & kCGWindowListOptionIncludingWindow) &&
          !(options &
            (kCGWindowListOptionOnScreenAboveWindow | kCGWindowListOptionOnScreenBelowWindow))) {
        if (including) out.push_back(entryFor(win));
        continue;
      }
      if (onScreenOnly && !win.onScreen) continue;
      if ((options & kCGWindowListExcludeDesktopElements) && win.desktopElement) continue;
      if (relativeTo != kCGNullWindowID && relIndex < s.windows.size()) {
        // A lower index counts as above. With five windows and relIndex 2, above keeps 0 and 1,
        // below keeps 3 and 4, and the including option adds 2 to either.
        if ((options & kCGWindowListOptionOnScreenAboveWindow) && i >= relIndex && !including)
          continue;
        if ((options & kCGWindowListOptionOnScreenBelowWindow) && i <= relIndex && !including)
          continue;
      }
      out.push_back(entryFor(win));
    }
    return cf::Value::array(std::move(out));
  }();
  // The move is made after the list is built and its lock released, so the result in hand keeps
  // the bounds from before the move.
  if (moved) {
    w->modify([&](sim::WorldState& s) {
      for (const auto& m : s.failures.windowMoves)
        if (impl.windowListReads == m.afterReads) impl.moveWindowLocked(m.window, m.to);
    });
  }
  return result;
}

std::optional<base::png::Image> createWindowListImage(base::Rect area, CGWindowListOption options,
                                                      CGWindowID window,
                                                      std::uint32_t imageOptions) {
  sim::World* w = detail::world();
  const sim::Renderer render = w ? w->renderer() : sim::Renderer();
  if (!render) return std::nullopt;
  return w->read([&](const sim::WorldState& s) -> std::optional<base::png::Image> {
    // Without the screen recording permission there is no image at all, whichever windows were
    // asked for.
    if (!s.trust.screenRecording) return std::nullopt;
    sim::RenderRequest req;
    req.area = area;
    req.listOptions = options;
    req.window = window;
    double scale = 1;
    // The largest backing scale of the screens is used, never less than 1: screens of 1 and 2 give
    // 2. Nominal resolution forces 1.
    for (const auto& sc : s.screens) scale = std::max(scale, sc.backingScaleFactor);
    req.scale =
        (imageOptions & static_cast<std::uint32_t>(ImageOption::kNominalResolution)) ? 1 : scale;
    return render(s, req);
  });
}

EventSourceRef createEventSource(EventSourceStateID state) {
  if (failing(&sim::Failures::eventSourceCreation)) return nullptr;
  auto* s = new EventSourceObject();
  s->state = state;
  return s;
}

EventRef createMouseEvent(EventSourceRef source, CGEventType type, base::Point location,
                          CGMouseButton button) {
  EventRef e = newEvent(source, type, location);
  if (e) e->fields[kCGMouseEventButtonNumber] = button;
  return e;
}

EventRef createKeyboardEvent(EventSourceRef source, std::uint16_t keyCode, bool keyDown) {
  sim::World* w = detail::world();
  base::Point mouse = w ? w->read([](const sim::WorldState& s) { return s.mouse; }) : base::Point{};
  EventRef e = newEvent(source, keyDown ? kCGEventKeyDown : kCGEventKeyUp, mouse);
  if (e) {
    e->keyCode = keyCode;
    // The key code is held twice, as a member and as a field. setIntegerValueField keeps the two
    // in step, so change it through that function.
    e->fields[kCGKeyboardEventKeycode] = keyCode;
  }
  return e;
}

EventRef createScrollWheelEvent(EventSourceRef source, ScrollEventUnit units,
                                std::uint32_t wheelCount, std::int32_t w1, std::int32_t w2) {
  sim::World* w = detail::world();
  base::Point mouse = w ? w->read([](const sim::WorldState& s) { return s.mouse; }) : base::Point{};
  EventRef e = newEvent(source, kCGEventScrollWheel, mouse);
  if (e) {
    e->fields[kCGScrollWheelEventDeltaAxis1] = w1;
    if (wheelCount >= 2) e->fields[kCGScrollWheelEventDeltaAxis2] = w2;
    // The unit is kept under key -1 of the double map. deliver copies the integer fields only, so
    // the logged event does not carry it.
    e->doubleFields[-1] = static_cast<double>(units);
  }
  return e;
}

EventRef createEvent(EventSourceRef source) {
  sim::World* w = detail::world();
  base::Point mouse = w ? w->read([](const sim::WorldState& s) { return s.mouse; }) : base::Point{};
  return newEvent(source, kCGEventNull, mouse);
}

void retain(EventRef e) {
  if (e) e->refs.fetch_add(1);
}
void release(EventRef e) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference: of
  // two releases, the first sees 2 and the second sees 1 and deletes.
  if (e && e->refs.fetch_sub(1) == 1) delete e;
}
void retain(EventSourceRef s) {
  if (s) s->refs.fetch_add(1);
}
void release(EventSourceRef s) {
  if (s && s->refs.fetch_sub(1) == 1) delete s;
}

CGEventType getType(EventRef e) {
  return e ? e->type : kCGEventNull;
}
void setType(EventRef e, CGEventType t) {
  if (e) e->type = t;
}
std::int64_t getIntegerValueField(EventRef e, CGEventField f) {
  if (!e) return 0;
  auto it = e->fields.find(f);
  return it == e->fields.end() ? 0 : it->second;
}
void setIntegerValueField(EventRef e, CGEventField f, std::int64_t v) {
  if (!e) return;
  e->fields[f] = v;
  // Cut to 16 bits, so 65537 would give key code 1 while the field keeps the full value.
  if (f == kCGKeyboardEventKeycode) e->keyCode = static_cast<std::uint16_t>(v);
}
// A value set as a double wins; otherwise the integer field is converted. After setting integer 5
// this returns 5.0, and after also setting double 2.5 it returns 2.5 while the integer getter
// still returns 5.
double getDoubleValueField(EventRef e, CGEventField f) {
  if (!e) return 0;
  auto it = e->doubleFields.find(f);
  return it == e->doubleFields.end() ? static_cast<double>(getIntegerValueField(e, f)) : it->second;
}
void setDoubleValueField(EventRef e, CGEventField f, double v) {
  if (e) e->doubleFields[f] = v;
}
base::Point getLocation(EventRef e) {
  return e ? e->location : base::Point{};
}
void setLocation(EventRef e, base::Point p) {
  if (e) e->location = p;
}
CGEventFlags getFlags(EventRef e) {
  return e ? e->flags : 0;
}
void setFlags(EventRef e, CGEventFlags f) {
  if (e) e->flags = f;
}
std::optional<base::Point> getWindowLocation(EventRef e) {
  return e ? e->windowLocation : std::nullopt;
}
void keyboardSetUnicodeString(EventRef e, std::u16string_view text) {
  if (e) e->unicode = std::u16string(text);
}
std::u16string keyboardGetUnicodeString(EventRef e) {
  return e ? e->unicode : std::u16string();
}

// The shared end of the post functions and of the SkyLight symbol in dl.cpp. It notes the target
// on the event, copies the event into a PostedEvent, then delivers and logs that copy, so later
// edits to the event do not alter the log.
void deliver(EventRef e, const char* route, std::int32_t pid) {
  sim::World* w = detail::world();
  if (!w || !e) return;
  std::string r = route;
  bool duplicate = false;
  if (r == "skylight") {
    // Each route looks at the target noted by the other one. An event sent by "pid" to 42 and then
    // by "skylight" to 42 is a duplicate the second time; sending it twice by one route alone is
    // not.
    duplicate = e->deliveredPidTo == pid;
    e->deliveredSkyLightTo = pid;
  } else if (r == "pid") {
    duplicate = e->deliveredSkyLightTo == pid;
    e->deliveredPidTo = pid;
  }
  sim::PostedEvent ev;
  ev.route = r;
  ev.senderPid = static_cast<std::int32_t>(::getpid());
  ev.targetPid = pid;
  ev.type = e->type;
  ev.fields = e->fields;
  ev.flags = e->flags;
  ev.location = e->location;
  ev.windowLocation = e->windowLocation;
  ev.keyCode = e->keyCode;
  ev.text = base::text::fromUtf16(e->unicode);
  // The message must have been made for this very event's record and for this target. One made for
  // another event, or for another pid, leaves the post unauthenticated.
  ev.authenticated =
      e->authMessage && e->authMessage->record == &e->record && e->authMessage->pid == pid;
  ev.duplicate = duplicate;
  ev.monoSeconds = base::clock().nowSeconds();
  ev.wallMs = base::clock().wallNowMs();
  auto& impl = w->impl();
  impl.change([&](sim::WorldState&) {
    // A duplicate is logged but has no effect on the desktop. Null and flags-changed events are
    // likewise only logged.
    if (!duplicate) {
      const bool global = r == "hid";
      if (ev.type == kCGEventKeyDown || ev.type == kCGEventKeyUp)
        impl.deliverKeyLocked(ev, global);
      else if (ev.type != kCGEventNull && ev.type != kCGEventFlagsChanged)
        impl.deliverPointerLocked(ev, global);
    }
    impl.logEventLocked(ev);
  });
}

void post(EventTapLocation, EventRef e) {
  deliver(e, "hid", 0);
}
void postToPid(Pid pid, EventRef e) {
  deliver(e, "pid", pid);
}

std::int32_t warpMouseCursorPosition(base::Point p) {
  sim::World* w = detail::world();
  if (!w) return 1000;
  w->moveMouse(p);
  return 0;
}

}  // namespace platform::cg

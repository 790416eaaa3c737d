// Input reaching the world: pointer, key and wheel events, hit-testing and the event log.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "base/json.h"
#include "platform/cg.h"
#include "platform/sim/HotKeys.h"
#include "platform/sim/SharedStore.h"
#include "platform/sim/WorldImpl.h"

namespace platform::sim {

namespace {

bool isDown(std::uint32_t t) {
  return t == cg::kCGEventLeftMouseDown || t == cg::kCGEventRightMouseDown ||
         t == cg::kCGEventOtherMouseDown;
}
bool isUp(std::uint32_t t) {
  return t == cg::kCGEventLeftMouseUp || t == cg::kCGEventRightMouseUp ||
         t == cg::kCGEventOtherMouseUp;
}

// The characters an unmodified US keyboard types for a key code.
std::string keyText(std::uint16_t code, std::uint64_t flags) {
  static const std::map<std::uint16_t, char> letters = {
      {0, 'a'},  {11, 'b'}, {8, 'c'},  {2, 'd'},  {14, 'e'}, {3, 'f'},  {5, 'g'},  {4, 'h'},
      {34, 'i'}, {38, 'j'}, {40, 'k'}, {37, 'l'}, {46, 'm'}, {45, 'n'}, {31, 'o'}, {35, 'p'},
      {12, 'q'}, {15, 'r'}, {1, 's'},  {17, 't'}, {32, 'u'}, {9, 'v'},  {13, 'w'}, {7, 'x'},
      {16, 'y'}, {6, 'z'},  {29, '0'}, {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {23, '5'},
      {22, '6'}, {26, '7'}, {28, '8'}, {25, '9'}, {49, ' '}};
  auto it = letters.find(code);
  if (it == letters.end()) return {};
  char c = it->second;
  if ((flags & cg::kCGEventFlagMaskShift) && std::isalpha(static_cast<unsigned char>(c)))
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::string(1, c);
}

base::json::Json pointJson(base::Point p) {
  return base::json::Json::array({p.x, p.y});
}

bool isMove(std::uint32_t t) {
  return t == cg::kCGEventMouseMoved;
}
bool isUpOrDrag(std::uint32_t t) {
  return isUp(t) || t == cg::kCGEventLeftMouseDragged || t == cg::kCGEventRightMouseDragged ||
         t == cg::kCGEventOtherMouseDragged;
}

// A window a real program draws (its input goes to the program's queue, not to a scene
// application's behaviours).
bool isProgramWindow(const WorldState& s, const Window& w) {
  const Application* a = s.app(w.ownerPid);
  return !w.surface.empty() || !a || a->program;
}

// The programs with a window picture on screen: the pointer's moves reach each of them (each tracks
// entering and leaving its own windows), and so do drags and releases (the one that holds
// the press takes them).
std::set<Pid> programsOnScreen(const WorldState& s) {
  std::set<Pid> pids;
  for (const auto& w : s.windows) {
    if (w.onScreen && !w.surface.empty()) pids.insert(w.ownerPid);
  }
  return pids;
}

// The window of the process an event was posted to that it lands on: the one its window field
// names (the event's window location then places it in that window), else the process's
// front-most window containing the point, on screen or, when none is, off it.
const Window* processWindowAt(const WorldState& s, const PostedEvent& ev, base::Point& at) {
  if (auto field = ev.fields.find(cg::kCGMouseEventWindowUnderMousePointer);
      field != ev.fields.end()) {
    const Window* w = s.window(static_cast<WindowNumber>(field->second));
    if (w && w->ownerPid == ev.targetPid) {
      if (ev.windowLocation)
        at = {w->bounds.x() + ev.windowLocation->x, w->bounds.y() + ev.windowLocation->y};
      return w;
    }
  }
  const Window* offScreen = nullptr;
  for (const auto& w : s.windows) {
    if (w.ownerPid != ev.targetPid || !w.bounds.contains(at)) continue;
    if (w.onScreen) return &w;
    if (!offScreen) offScreen = &w;
  }
  return offScreen;
}

}  // namespace

const Window* windowUnderPoint(const WorldState& s, base::Point p, WindowNumber below) {
  bool searching = below == 0;
  for (const auto& w : s.windows) {
    if (!searching) {
      searching = w.number == below;
      continue;
    }
    if (!w.onScreen || !(w.alpha > 0) || w.desktopElement || w.ignoresMouseEvents) continue;
    if (w.bounds.contains(p)) return &w;
  }
  return nullptr;
}

void World::Impl::queueProgramInputLocked(Pid pid, const PostedEvent& ev, base::Point at,
                                          WindowNumber window) {
  auto field = [&](std::int32_t key) {
    auto it = ev.fields.find(key);
    return it == ev.fields.end() ? std::int64_t{0} : it->second;
  };
  base::json::Json j = {{"type", "mouse"},  {"event", ev.type},
                        {"x", at.x},        {"y", at.y},
                        {"window", window}, {"clickState", field(cg::kCGMouseEventClickState)},
                        {"flags", ev.flags}};
  if (ev.type == cg::kCGEventScrollWheel) {
    j["deltaX"] = field(cg::kCGScrollWheelEventDeltaAxis2);
    j["deltaY"] = field(cg::kCGScrollWheelEventDeltaAxis1);
  }
  try {
    queueInputLocked(pid, base::json::compact(j));
  } catch (const std::exception&) {
    // A non-finite coordinate cannot be written as JSON; such an event reaches nobody.
  }
}

void World::Impl::logEventLocked(PostedEvent ev) {
  auto& s = state();
  ev.seq = ++s.eventSeq;
  if (store) {
    base::json::Json j = {{"seq", ev.seq},
                          {"time", ev.monoSeconds},
                          {"wallMs", ev.wallMs},
                          {"route", ev.route},
                          {"senderPid", ev.senderPid},
                          {"targetPid", ev.targetPid},
                          {"type", ev.type},
                          {"flags", ev.flags},
                          {"location", pointJson(ev.location)},
                          {"keyCode", ev.keyCode},
                          {"text", ev.text},
                          {"authenticated", ev.authenticated},
                          {"duplicate", ev.duplicate},
                          {"deliveredPid", ev.deliveredPid},
                          {"deliveredWindow", ev.deliveredWindow},
                          {"deliveredNode", ev.deliveredNode}};
    base::json::Json fields = base::json::Json::object();
    for (const auto& [k, v] : ev.fields) fields[std::to_string(k)] = v;
    j["fields"] = fields;
    if (ev.windowLocation) j["windowLocation"] = pointJson(*ev.windowLocation);
    try {
      store->appendEvent(base::json::compact(j));
    } catch (const std::exception&) {
      // A non-finite coordinate cannot be logged as JSON; the event itself was still handled.
    }
  } else {
    memoryEvents.push_back(std::move(ev));
  }
}

std::vector<PostedEvent> World::events() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->store) return impl_->memoryEvents;
  std::vector<PostedEvent> out;
  for (const auto& line : impl_->store->readEvents()) {
    auto j = base::json::parse(line);
    if (!j || !j->is_object()) continue;
    try {
      PostedEvent e;
      e.seq = j->value("seq", std::uint64_t{0});
      e.monoSeconds = j->value("time", 0.0);
      e.wallMs = j->value("wallMs", 0.0);
      e.route = j->value("route", std::string());
      e.senderPid = j->value("senderPid", 0);
      e.targetPid = j->value("targetPid", 0);
      e.type = j->value("type", 0u);
      e.flags = j->value("flags", std::uint64_t{0});
      if (auto it = j->find("location"); it != j->end() && it->is_array() && it->size() == 2)
        e.location = {(*it)[0].get<double>(), (*it)[1].get<double>()};
      if (auto it = j->find("windowLocation"); it != j->end() && it->is_array() && it->size() == 2)
        e.windowLocation = base::Point{(*it)[0].get<double>(), (*it)[1].get<double>()};
      e.keyCode = j->value("keyCode", std::uint16_t{0});
      e.text = j->value("text", std::string());
      e.authenticated = j->value("authenticated", false);
      e.duplicate = j->value("duplicate", false);
      e.deliveredPid = j->value("deliveredPid", 0);
      e.deliveredWindow = j->value("deliveredWindow", 0u);
      e.deliveredNode = j->value("deliveredNode", std::uint64_t{0});
      if (auto it = j->find("fields"); it != j->end() && it->is_object())
        for (const auto& [k, v] : it->items()) e.fields[std::stoi(k)] = v.get<std::int64_t>();
      out.push_back(std::move(e));
    } catch (const std::exception&) {
      // A damaged line is left out.
    }
  }
  return out;
}

void World::clearEvents() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->store) impl_->store->clearEvents();
  impl_->memoryEvents.clear();
}

const Window* World::Impl::routePointerLocked(const PostedEvent& ev, bool global,
                                              base::Point& at) const {
  const auto& s = *self->state_;
  at = ev.location;
  return global ? windowUnderPoint(s, at) : processWindowAt(s, ev, at);
}

void World::Impl::deliverPointerLocked(PostedEvent& ev, bool global) {
  auto& s = state();
  if (global) s.mouse = ev.location;
  base::Point at;
  const Window* target = routePointerLocked(ev, global, at);
  if (target) {
    ev.deliveredPid = target->ownerPid;
    ev.deliveredWindow = target->number;
  }
  if (global && (isMove(ev.type) || isUpOrDrag(ev.type))) {
    // Every program on screen sees the pointer's moves, with the window it moved over then, so
    // that each tracks entering and leaving its own windows as of the move; and the drags and
    // releases, which the one holding the press takes.
    const WindowNumber over = isMove(ev.type) && target ? target->number : 0;
    for (Pid pid : programsOnScreen(s)) queueProgramInputLocked(pid, ev, at, over);
    // A scene application sees only releases.
    if (!target || isMove(ev.type) || isProgramWindow(s, *target)) return;
  }
  if (!target) return;
  const Pid pid = target->ownerPid;
  if (isProgramWindow(s, *target)) {
    // A real program's window: its input goes through the program's input queue (in memory
    // too, so a program driven inside a test process sees it), aimed at the window it was
    // posted onto, which takes it whatever it has become by the time the program reads it.
    queueProgramInputLocked(pid, ev, at, target->number);
    return;
  }
  Application* a = s.app(pid);
  if (!a) return;
  const NodeId node = elementAtLocked(*a, at, target->axWindow);
  ev.deliveredNode = node;
  if (ev.type == cg::kCGEventScrollWheel) {
    // The nearest element that scrolls takes the wheel.
    for (NodeId cur = node; cur != 0;) {
      Node* n = a->node(cur);
      if (!n) break;
      if (!n->onScroll.empty()) {
        auto effects = n->onScroll;
        for (const auto& e : effects) runEffectLocked(pid, cur, e);
        break;
      }
      cur = n->parent;
    }
    return;
  }
  if (isDown(ev.type)) {
    pressedNodes[pid] = node;
    if (a->activatesOnClick || (global && s.frontmost != pid)) activateLocked(pid);
    return;
  }
  if (!isUp(ev.type)) return;
  auto pressed = pressedNodes.find(pid);
  if (pressed == pressedNodes.end()) return;
  NodeId downNode = pressed->second;
  pressedNodes.erase(pressed);
  if (downNode != node || node == 0) return;
  Node* n = a->node(node);
  if (!n || n->destroyed) return;
  if (isEditableText(*n)) focusLocked(pid, node);
  if (ev.type != cg::kCGEventLeftMouseUp) return;
  if (!n->onClick.empty()) {
    auto effects = n->onClick;
    for (const auto& e : effects) runEffectLocked(pid, node, e);
  } else if (auto it = n->onAction.find("AXPress"); it != n->onAction.end()) {
    auto effects = it->second;
    for (const auto& e : effects) runEffectLocked(pid, node, e);
  } else {
    toggleLocked(pid, node);
  }
}

void World::Impl::deliverKeyLocked(PostedEvent& ev, bool global) {
  // A session-wide hot key takes keys of the system route before any application sees them.
  if (global && hotkeys::deliverLocked(*this, ev)) return;
  auto& s = state();
  Pid pid = global ? s.frontmost : ev.targetPid;
  Application* a = s.app(pid);
  if (!a || a->terminated) return;
  ev.deliveredPid = pid;
  if (a->program) {
    // A real program gets its keys through its input queue; its key window takes them.
    std::string text = !ev.text.empty() ? ev.text : keyText(ev.keyCode, ev.flags);
    base::json::Json j = {{"type", "key"},      {"event", ev.type},      {"x", ev.location.x},
                          {"y", ev.location.y}, {"window", 0},           {"clickState", 0},
                          {"flags", ev.flags},  {"keyCode", ev.keyCode}, {"text", text}};
    try {
      queueInputLocked(pid, base::json::compact(j));
    } catch (const std::exception&) {
      // Text that is not UTF-8 cannot be written; such a key reaches nobody.
    }
    return;
  }
  if (ev.type != cg::kCGEventKeyDown) return;
  constexpr std::uint64_t kModifiers = cg::kCGEventFlagMaskCommand | cg::kCGEventFlagMaskShift |
                                       cg::kCGEventFlagMaskAlternate | cg::kCGEventFlagMaskControl;
  if (ev.flags & cg::kCGEventFlagMaskCommand) {
    // Key equivalents reach the menus only of the front application.
    if (s.frontmost != pid) return;
    for (const auto& m : a->menuShortcuts) {
      if (m.keyCode == ev.keyCode && (ev.flags & kModifiers) == (m.modifiers & kModifiers)) {
        auto effects = m.effects;
        for (const auto& e : effects) runEffectLocked(pid, a->focused, e);
        return;
      }
    }
    return;
  }
  NodeId f = a->focused;
  Node* n = a->node(f);
  if (!n || n->destroyed || f == 0) return;
  ev.deliveredNode = f;
  if (!isEditableText(*n)) return;
  if (ev.keyCode == 51) {
    deleteBackwardLocked(pid, f);
    return;
  }
  const ax::Value* role = n->find("AXRole");
  bool multiline = role && role->asString() &&
                   (*role->asString() == "AXTextArea" || *role->asString() == "AXTextView");
  if (ev.keyCode == 36 || ev.keyCode == 76) {
    if (multiline) {
      insertTextLocked(pid, f, "\n");
    } else if (auto it = n->onAction.find("AXConfirm"); it != n->onAction.end()) {
      auto effects = it->second;
      for (const auto& e : effects) runEffectLocked(pid, f, e);
    }
    return;
  }
  if (ev.flags & (cg::kCGEventFlagMaskControl)) return;
  std::string text = !ev.text.empty() ? ev.text : keyText(ev.keyCode, ev.flags);
  if (!text.empty()) insertTextLocked(pid, f, text);
}

void World::click(base::Point p, int clickCount) {
  for (int i = 1; i <= std::max(1, clickCount); ++i) {
    for (std::uint32_t type : {cg::kCGEventLeftMouseDown, cg::kCGEventLeftMouseUp}) {
      impl_->change([&](WorldState&) {
        PostedEvent ev;
        ev.route = "hid";
        ev.senderPid = static_cast<Pid>(::getpid());
        ev.type = type;
        ev.location = p;
        ev.fields[cg::kCGMouseEventClickState] = i;
        ev.monoSeconds = base::clock().nowSeconds();
        ev.wallMs = base::clock().wallNowMs();
        impl_->deliverPointerLocked(ev, true);
        impl_->logEventLocked(std::move(ev));
      });
    }
  }
}

void World::postPointer(std::uint32_t type, base::Point p, int clickState) {
  impl_->change([&](WorldState&) {
    PostedEvent ev;
    ev.route = "hid";
    ev.senderPid = static_cast<Pid>(::getpid());
    ev.type = type;
    ev.location = p;
    if (!isMove(type)) ev.fields[cg::kCGMouseEventClickState] = clickState;
    ev.monoSeconds = base::clock().nowSeconds();
    ev.wallMs = base::clock().wallNowMs();
    impl_->deliverPointerLocked(ev, true);
    impl_->logEventLocked(std::move(ev));
  });
}

void World::scrollWheel(base::Point p, std::int32_t dx, std::int32_t dy) {
  impl_->change([&](WorldState& s) {
    s.mouse = p;
    PostedEvent ev;
    ev.route = "hid";
    ev.senderPid = static_cast<Pid>(::getpid());
    ev.type = cg::kCGEventScrollWheel;
    ev.location = p;
    ev.fields[cg::kCGScrollWheelEventDeltaAxis1] = dy;
    ev.fields[cg::kCGScrollWheelEventDeltaAxis2] = dx;
    ev.monoSeconds = base::clock().nowSeconds();
    ev.wallMs = base::clock().wallNowMs();
    impl_->deliverPointerLocked(ev, true);
    impl_->logEventLocked(std::move(ev));
  });
}

void World::pressKey(std::uint16_t keyCode, std::uint64_t flags, std::string_view text) {
  for (std::uint32_t type : {cg::kCGEventKeyDown, cg::kCGEventKeyUp}) {
    impl_->change([&](WorldState&) {
      PostedEvent ev;
      ev.route = "hid";
      ev.senderPid = static_cast<Pid>(::getpid());
      ev.type = type;
      ev.keyCode = keyCode;
      ev.flags = flags;
      ev.text = std::string(text);
      ev.location = impl_->state().mouse;
      ev.monoSeconds = base::clock().nowSeconds();
      ev.wallMs = base::clock().wallNowMs();
      impl_->deliverKeyLocked(ev, true);
      impl_->logEventLocked(std::move(ev));
    });
  }
}

}  // namespace platform::sim

// What an element answers for an attribute it does not store: the system-wide element's
// attributes, an application element's, and those every element derives from where it sits in
// its tree and from its value. Stored attributes come first; these fill in the rest.
#include <algorithm>

#include "base/text.h"
#include "platform/sim/World.h"
#include "platform/sim/WorldImpl.h"

namespace platform::sim {
namespace {

ax::Value elementsOf(Pid pid, const std::vector<NodeId>& ids) {
  std::vector<ax::Value> items;
  items.reserve(ids.size());
  for (NodeId id : ids) items.push_back(ax::Value::element(ax::Element::node(pid, id)));
  return ax::Value::array(std::move(items));
}

// Looks at the element's own flags only, not at its ancestors'. A null pointer counts as not live,
// so callers can pass a lookup's result straight in.
bool live(const Node* n) {
  return n && !n->destroyed && !n->hidden;
}

// Keeps the order of the stored child list and leaves out hidden and destroyed children, so a
// child that is shown again returns to its old place.
std::vector<NodeId> visibleChildren(const Application& a, const Node& x) {
  std::vector<NodeId> ids;
  ids.reserve(x.children.size());
  for (NodeId c : x.children)
    if (live(a.node(c))) ids.push_back(c);
  return ids;
}

// The application's visible top-level elements of one role (its windows, its menu bar).
std::vector<NodeId> topLevelWithRole(const Application& a, std::string_view role) {
  std::vector<NodeId> ids;
  // Only direct children of node 0 are looked at, so a window nested deeper is not found. Node 0
  // must exist, because it is dereferenced unchecked.
  for (NodeId c : visibleChildren(a, *a.node(0))) {
    // The role must be stored as a string; an element without one is skipped.
    const ax::Value* r = a.node(c)->find("AXRole");
    if (r && r->asString() && *r->asString() == role) ids.push_back(c);
  }
  return ids;
}

ax::AXError answer(ax::Value& out, ax::Value v) {
  out = std::move(v);
  return ax::kAXErrorSuccess;
}

// Id 0 stands for "none" here but is also the application element's own id. It therefore needs its
// own test: the liveness test alone could accept it and report the application as its own focus. A
// focused element or window that has since been hidden or destroyed gives no value too.
ax::AXError elementOrNoValue(ax::Value& out, Pid pid, const Application& a, NodeId x) {
  if (x == 0 || !live(a.node(x))) return ax::kAXErrorNoValue;
  return answer(out, ax::Value::element(ax::Element::node(pid, x)));
}

ax::AXError systemWideAttribute(const WorldState& s, std::string_view attr, ax::Value& out) {
  // Null when no application is in front or the front pid is unknown; only the two focus
  // attributes depend on it.
  const Application* front = s.app(s.frontmost);
  if (attr == "AXRole") return answer(out, ax::Value::string("AXSystemWide"));
  if (attr == "AXFocusedApplication") {
    if (!front) return ax::kAXErrorNoValue;
    return answer(out, ax::Value::element(ax::Element::application(front->pid)));
  }
  if (attr == "AXFocusedUIElement") {
    if (!front || front->focused == 0) return ax::kAXErrorNoValue;
    return elementOrNoValue(out, front->pid, *front, front->focused);
  }
  return ax::kAXErrorAttributeUnsupported;
}

// Reached only when node 0 does not store the attribute, so a stored AXTitle, for example, wins
// over the application's name.
ax::AXError applicationAttribute(const WorldState& s, const Application& a, std::string_view attr,
                                 ax::Value& out) {
  const Pid pid = a.pid;
  if (attr == "AXRole") return answer(out, ax::Value::string("AXApplication"));
  if (attr == "AXTitle") {
    if (!a.name) return ax::kAXErrorNoValue;
    return answer(out, ax::Value::string(*a.name));
  }
  if (attr == "AXWindows") return answer(out, elementsOf(pid, topLevelWithRole(a, "AXWindow")));
  if (attr == "AXMenuBar") {
    const auto bars = topLevelWithRole(a, "AXMenuBar");
    if (bars.empty()) return ax::kAXErrorNoValue;
    return answer(out, ax::Value::element(ax::Element::node(pid, bars.front())));
  }
  if (attr == "AXFocusedUIElement") return elementOrNoValue(out, pid, a, a.focused);
  if (attr == "AXFocusedWindow") return elementOrNoValue(out, pid, a, a.focusedWindow);
  if (attr == "AXMainWindow") return elementOrNoValue(out, pid, a, a.mainWindow);
  if (attr == "AXFrontmost") return answer(out, ax::Value::boolean(s.frontmost == pid));
  if (attr == "AXHidden") return answer(out, ax::Value::boolean(a.hidden));
  return ax::kAXErrorAttributeUnsupported;
}

// What text elements derive from their value: its length and the selected part of it.
ax::AXError textAttribute(const Node& n, std::string_view attr, ax::Value& out) {
  // Without a plain-text value both attributes are unsupported, whereas text without a stored
  // selection range gives "no value" for AXSelectedText.
  const ax::Value* v = n.find("AXValue");
  if (!v || !v->plainText()) return ax::kAXErrorAttributeUnsupported;
  // Counted in UTF-16 units, the same units the selection range uses, so a character outside the
  // basic plane counts as two.
  if (attr == "AXNumberOfCharacters")
    return answer(out, ax::Value::integer(
                           static_cast<std::int64_t>(base::text::utf16Length(*v->plainText()))));
  if (attr == "AXSelectedText") {
    const ax::Value* r = n.find("AXSelectedTextRange");
    if (!r || !r->asRange()) return ax::kAXErrorNoValue;
    const auto t = base::text::toUtf16(*v->plainText());
    // The stored range may reach past the text, for example after the value got shorter. The start
    // is clamped first, so the room left for the length is never negative and substr cannot throw.
    // With 5 units of text, location 3 and length 10 select the last 2 units; location 9 becomes 5
    // and selects an empty string.
    const auto loc =
        std::clamp<std::int64_t>(r->asRange()->location, 0, static_cast<std::int64_t>(t.size()));
    const auto len = std::clamp<std::int64_t>(r->asRange()->length, 0,
                                              static_cast<std::int64_t>(t.size()) - loc);
    return answer(out, ax::Value::string(base::text::fromUtf16(t.substr(
                           static_cast<std::size_t>(loc), static_cast<std::size_t>(len)))));
  }
  return ax::kAXErrorAttributeUnsupported;
}

ax::AXError elementAttribute(const Application& a, const Node& n, std::string_view attr,
                             ax::Value& out) {
  const Pid pid = a.pid;
  if (attr == "AXParent") return answer(out, ax::Value::element(ax::Element::node(pid, n.parent)));
  // The application element never gets here, so a focused id of 0 makes this false for every
  // element.
  if (attr == "AXFocused") return answer(out, ax::Value::boolean(a.focused == n.id));
  // The search starts at the element itself, so a window answers with itself.
  if (attr == "AXWindow" || attr == "AXTopLevelUIElement") {
    const NodeId w = a.windowOf(n.id);
    if (w == 0) return ax::kAXErrorNoValue;
    return answer(out, ax::Value::element(ax::Element::node(pid, w)));
  }
  // Computed at each read from the stored position and size, so it follows a move or resize. Both
  // must be stored with the right kinds.
  if (attr == "AXFrame") {
    const ax::Value* p = n.find("AXPosition");
    const ax::Value* z = n.find("AXSize");
    if (!p || !z || !p->asPoint() || !z->asSize()) return ax::kAXErrorAttributeUnsupported;
    return answer(out, ax::Value::rect(base::Rect(*p->asPoint(), *z->asSize())));
  }
  return textAttribute(n, attr, out);
}

}  // namespace

ax::AXError World::Impl::attributeLocked(const ax::Element& e, std::string_view attr,
                                         ax::Value& out, bool countsAsRead) {
  auto& s = state();
  if (e.isSystemWide()) return systemWideAttribute(s, attr, out);
  Application* a = s.app(e.pid());
  // Once an application is gone, its application element answers as if it did not respond, while
  // its other elements are reported as invalid.
  if (!a || a->terminated)
    return e.isApplication() ? ax::kAXErrorCannotComplete : ax::kAXErrorInvalidUIElement;
  Node* n = a->node(e.nodeId());
  if (!n || n->destroyed) return ax::kAXErrorInvalidUIElement;
  const Pid pid = a->pid;
  const NodeId id = n->id;

  // Comes before the checks below, so a read that ends in a time-out or without a value counts as
  // well. With a limit of 2, two reads pass and the third destroys the element; with 0 the first
  // one does.
  if (n->vanishAfterReads >= 0 && countsAsRead) {
    int& count = readCounts[{pid, id}];
    if (count >= n->vanishAfterReads) {
      destroyLocked(*a, id);
      return ax::kAXErrorInvalidUIElement;
    }
    ++count;
  }
  if (!n->timeoutAttributes.empty() && n->timeoutAttributes.count(attr))
    return ax::kAXErrorCannotComplete;
  // Must stay ahead of the stored lookup, which would otherwise hand out the text.
  if (n->secure && attr == "AXValue") return ax::kAXErrorNoValue;

  // A stored value hides the derived one, and a stored "none" suppresses it: the answer is then
  // "no value". A stored AXChildren also bypasses the lazy delay below.
  if (const ax::Value* v = n->find(attr)) {
    if (v->isNone()) return ax::kAXErrorNoValue;
    out = *v;
    return ax::kAXErrorSuccess;
  }
  if (attr == "AXChildren") {
    // A lazy element shows no children until its delay after the first look has passed.
    if (n->lazyDelaySeconds >= 0) {
      // Only the first request inserts an entry and fixes the deadline; later ones reuse it, so
      // polling does not push it back. A delay of 0.5 gives an empty list until 500,000,000 ns
      // after that first request. The cap of 1e6 seconds keeps the nanosecond count within 64
      // bits.
      auto [it, inserted] = lazyRevealNs.try_emplace({pid, id}, 0);
      if (inserted)
        it->second = nowNs() + static_cast<std::int64_t>(std::min(n->lazyDelaySeconds, 1e6) * 1e9);
      if (nowNs() < it->second) return answer(out, ax::Value::array({}));
    }
    return answer(out, elementsOf(pid, visibleChildren(*a, *n)));
  }
  return id == 0 ? applicationAttribute(s, *a, attr, out) : elementAttribute(*a, *n, attr, out);
}

// Stored names come first, in their stored order, then the derived ones not yet listed. A listed
// name can still answer "no value", such as AXWindow for an element outside any window. AXFrame
// and the text attributes appear only when stored.
std::vector<std::string> World::Impl::attributeNamesLocked(const Application&,
                                                           const Node& n) const {
  std::vector<std::string> names;
  for (const auto& [k, v] : n.attributes) names.push_back(k);
  auto add = [&](const char* x) {
    if (std::find(names.begin(), names.end(), x) == names.end()) names.emplace_back(x);
  };
  if (n.id == 0) {
    for (const char* x :
         {"AXRole", "AXTitle", "AXChildren", "AXWindows", "AXMenuBar", "AXFocusedUIElement",
          "AXFocusedWindow", "AXMainWindow", "AXFrontmost", "AXHidden"})
      add(x);
    return names;
  }
  for (const char* x : {"AXChildren", "AXParent", "AXFocused", "AXWindow", "AXTopLevelUIElement"})
    add(x);
  return names;
}

}  // namespace platform::sim

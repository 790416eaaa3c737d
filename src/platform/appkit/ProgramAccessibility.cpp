/*
 * Answers accessibility requests about this program's windows, views and drawn parts, and posts
 * their notifications. Elements are known to clients by number, and a registry shared by all
 * requests maps the numbers of views and parts to weak pointers. answer resolves a number afresh
 * for each request into a Target, then reads attributes, lists or performs actions or sets a value
 * on it. Numbers are handed out as elements are listed, hit or announced, so a part has to be
 * listed or hit before it can be announced.
 */
#include "platform/appkit/ProgramAccessibility.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/WindowChrome.h"
#include "platform/sim/World.h"

namespace platform::appkit {

AccessibilityElement::~AccessibilityElement() = default;

std::shared_ptr<AccessibilityChildElement> AccessibilityChildElement::make(
    std::string role, std::string label, base::Rect frameInParent, std::function<void()> press) {
  auto part = std::make_shared<AccessibilityChildElement>();
  part->setAccessibilityRole(std::move(role));
  part->setAccessibilityLabel(std::move(label));
  part->setAccessibilityFrameInParentSpace(frameInParent);
  part->setAccessibilityPressHandler(std::move(press));
  return part;
}

// collectElements and listsPart pass over a part that is not an accessibility element, so a new
// part is made one from the start.
AccessibilityChildElement::AccessibilityChildElement() {
  setAccessibilityElement(true);
}

// Without a value there is no AXValue attribute at all, as addElementTexts adds it only when this
// returns something.
std::optional<ax::Value> AccessibilityChildElement::accessibilityValue() const {
  if (!value_) return std::nullopt;
  return ax::Value::string(*value_);
}

std::vector<std::string> AccessibilityChildElement::accessibilityActionNames() const {
  if (!press_) return {};
  return {ax_action::kPress};
}

// A disabled part with a handler still lists the press action but refuses it here, so the client
// gets a failure and not an unsupported action.
bool AccessibilityChildElement::accessibilityPerformAction(std::string_view action) {
  if (action != ax_action::kPress || !press_ || !enabled_) return false;
  press_();
  return true;
}

// perform compares a requested action with this same string, so listing and performing both have
// to go through here.
std::string customActionClientName(std::string_view name) {
  // The form in which the platform lists custom actions among an element's actions.
  return "Name:" + std::string(name) + "\nTarget:0x0\nSelector:(null)";
}

namespace program_accessibility {
namespace {

using sim::channel::Answer;
using sim::channel::Request;

// The number alone tells the kind of element. 0 is the application, window numbers stay within 32
// bits, a close button is this base plus its window's number (window 57 gives 2^40 + 57), and
// views and parts count up from their own bases. The ranges must not overlap, and resolve tests
// them from the highest down.
constexpr ax::NodeId kCloseButtonBase = ax::NodeId{1} << 40;
constexpr ax::NodeId kViewBase = ax::NodeId{1} << 41;
constexpr ax::NodeId kPartBase = ax::NodeId{1} << 42;

// A part that a view draws, with the view that lists it.
struct KnownPart {
  // Both pointers are weak, so having a number keeps neither the part nor the view alive.
  std::weak_ptr<AccessibilityChildElement> part;
  std::weak_ptr<View> owner;
};

// The numbers given to views and drawn parts, for as long as they live. Main thread only.
struct Registry {
  std::map<ax::NodeId, std::weak_ptr<View>> views;
  // The address is a hint and no proof: a new view can take the address of a dead one. Lookups
  // therefore confirm it against the weak pointer in views.
  std::map<const View*, ax::NodeId> ids;
  // Numbers are not used twice, so a client that holds the number of a dead view gets an error and
  // not some other view.
  ax::NodeId next = kViewBase;
  std::map<ax::NodeId, KnownPart> parts;
  std::map<const AccessibilityChildElement*, ax::NodeId> partIds;
  ax::NodeId nextPart = kPartBase;
};
Registry& registry() {
  static Registry* r = new Registry();  // lives until exit
  return *r;
}

void forgetDeadViews(Registry& r) {
  for (auto it = r.views.begin(); it != r.views.end();) {
    if (it->second.expired()) {
      // The entry is matched by number and not by address: if a new view has taken the dead one's
      // address, its entry there carries a newer number and has to stay.
      std::erase_if(r.ids, [&](const auto& e) { return e.second == it->first; });
      it = r.views.erase(it);
    } else {
      ++it;
    }
  }
}

void forgetDeadParts(Registry& r) {
  for (auto it = r.parts.begin(); it != r.parts.end();) {
    // A part goes with either of the two, since resolve needs the part and its owner.
    if (it->second.part.expired() || it->second.owner.expired()) {
      std::erase_if(r.partIds, [&](const auto& e) { return e.second == it->first; });
      it = r.parts.erase(it);
    } else {
      ++it;
    }
  }
}

// The number of a part as listed by `owner`; the same number while both live.
ax::NodeId partIdOf(const std::shared_ptr<AccessibilityChildElement>& part,
                    const std::shared_ptr<View>& owner) {
  auto& r = registry();
  if (auto it = r.partIds.find(part.get()); it != r.partIds.end()) {
    auto known = r.parts.find(it->second);
    // The stored part and owner both have to match. A part that another view now lists gets a new
    // number, and the old one stops resolving because listsPart fails for the former owner.
    if (known != r.parts.end() && known->second.part.lock() == part &&
        known->second.owner.lock() == owner) {
      return it->second;
    }
  }
  // The sweep runs over the whole registry, so it is done at sizes 1024, 1280, 1536 and so on and
  // not at each new part. Entries of dead parts may stay until then; they do no harm, as resolve
  // checks the pointers.
  if (r.parts.size() >= 1024 && r.parts.size() % 256 == 0) forgetDeadParts(r);
  const ax::NodeId id = r.nextPart++;
  r.partIds[part.get()] = id;
  r.parts[id] = KnownPart{part, owner};
  return id;
}

// Null for a view that does not also derive from AccessibilityElement; isElement then says no, and
// the view is transparent to clients.
AccessibilityElement* elementOf(View& v) {
  return dynamic_cast<AccessibilityElement*>(&v);
}
AccessibilityElement* elementOf(Window& w) {
  return dynamic_cast<AccessibilityElement*>(&w);
}

bool isElement(View& v) {
  auto* e = elementOf(v);
  return e && e->isAccessibilityElement();
}

// A hidden ancestor hides the view as well, and a view without a window is not shown.
bool shown(const View& v) {
  for (const View* x = &v; x != nullptr; x = x->superview()) {
    if (x->isHidden()) return false;
  }
  const Window* w = v.window();
  return w && w->isVisible();
}

// One child that an element lists: a view that is an element, or a part that a view draws.
struct Child {
  std::shared_ptr<View> view;  // the element, or the view that draws the part
  // Null when the child is the view itself; idOf and globalFrame choose by this.
  std::shared_ptr<AccessibilityChildElement> part;
};

// Lists the parts of the view first, then its subviews in order. A subview that is no element is
// replaced by what it contains. If element A holds a plain view B, and B draws part P and holds
// element C, the children of A are P and C, with B as the owner of P. parentOf and partParentOf
// have to skip the same views, or parent and child lists would disagree.
void collectElements(View& v, std::vector<Child>& out) {
  for (auto& part : v.accessibilityChildElements()) {
    if (part && part->isAccessibilityElement())
      out.push_back({v.shared_from_this(), std::move(part)});
  }
  for (const auto& sub : v.subviews()) {
    if (sub->isHidden()) continue;
    if (isElement(*sub)) {
      out.push_back({sub, nullptr});
    } else {
      collectElements(*sub, out);
    }
  }
}

std::vector<Child> childrenOf(View& v) {
  std::vector<Child> out;
  collectElements(v, out);
  return out;
}

// The view is asked again because a part can outlive its place: something may still hold the
// object after the view has stopped listing it.
bool listsPart(View& owner, const AccessibilityChildElement& part) {
  const auto parts = owner.accessibilityChildElements();
  return std::any_of(parts.begin(), parts.end(), [&](const auto& p) {
    return p.get() == &part && p->isAccessibilityElement();
  });
}

std::vector<Child> childrenOf(Window& w) {
  auto root = w.contentView();
  if (!root || root->isHidden()) return {};
  // A content view that is an element is the window's single child, and its contents appear one
  // level further down.
  if (isElement(*root)) return {Child{root, nullptr}};
  return childrenOf(*root);
}

// This program's windows on screen, front to back as the desktop orders them.
std::vector<std::shared_ptr<Window>> shownWindows() {
  std::vector<std::shared_ptr<Window>> out;
  // Both sources below can name the same window, so a second mention is dropped. A window that
  // implements the accessibility interface can take itself off the list; one that does not
  // implement it is kept.
  auto add = [&](const std::shared_ptr<Window>& w) {
    if (!w || !w->isVisible() || std::find(out.begin(), out.end(), w) != out.end()) return;
    if (auto* e = elementOf(*w); e && !e->isAccessibilityElement()) return;
    out.push_back(w);
  };
  if (auto world = installedDesktop()) {
    const sim::Pid pid = static_cast<sim::Pid>(::getpid());
    const auto numbers = world->read([&](const sim::WorldState& s) {
      std::vector<sim::WindowNumber> n;
      for (const auto& w : s.windows) {
        if (w.ownerPid == pid) n.push_back(w.number);
      }
      return n;
    });
    for (auto n : numbers) add(Window::withNumber(n));
  }
  // Adds windows the desktop did not list, behind the ordered ones. Without a desktop this is the
  // sole source.
  for (const auto& w : Window::windows()) add(w);
  return out;
}

std::shared_ptr<Window> shownWindow(ax::NodeId number) {
  // The range is checked before the cast, which would otherwise turn 2^32 + 5 into window 5.
  if (number == 0 || number > UINT32_MAX) return nullptr;
  auto w = Window::withNumber(static_cast<std::uint32_t>(number));
  return w && w->isVisible() ? w : nullptr;
}

bool hasCloseButton(const Window& w) {
  return chrome::titleBarHeight(w.styleMask()) > 0 && (w.styleMask() & style_mask::kClosable) != 0;
}

// What is set depends on the kind: nothing for the application, the window for a window or its
// close button, window and view for a view, all three for a part. The shared pointers keep these
// objects alive through the request, even when an action closes the window.
struct Target {
  enum class Kind { kApplication, kWindow, kCloseButton, kView, kPart } kind = Kind::kApplication;
  std::shared_ptr<Window> window;
  std::shared_ptr<View> view;  // kPart: the view that draws the part
  std::shared_ptr<AccessibilityChildElement> part;
};

// View::window gives a plain pointer; the list of windows supplies the shared one that a Target
// holds.
std::shared_ptr<Window> windowOf(const View& v) {
  for (const auto& w : Window::windows()) {
    if (w.get() == v.window()) return w;
  }
  return nullptr;
}

// Turns a number into live objects, or nothing if the element is gone, hidden or no longer an
// element. The check is made at each request because clients may keep numbers for as long as they
// like.
std::optional<Target> resolve(ax::NodeId id) {
  Target t;
  // The application resolves without a lookup, so it can be asked even when it has no windows.
  if (id == 0) return t;
  if (id >= kPartBase) {
    auto& r = registry();
    auto it = r.parts.find(id);
    if (it == r.parts.end()) return std::nullopt;
    auto part = it->second.part.lock();
    auto owner = it->second.owner.lock();
    if (!part || !owner || !shown(*owner) || !listsPart(*owner, *part)) return std::nullopt;
    t.kind = Target::Kind::kPart;
    t.part = std::move(part);
    t.view = std::move(owner);
    t.window = windowOf(*t.view);
    if (!t.window) return std::nullopt;
    return t;
  }
  if (id >= kViewBase) {
    auto& r = registry();
    auto it = r.views.find(id);
    if (it == r.views.end()) return std::nullopt;
    auto v = it->second.lock();
    if (!v || !shown(*v) || !isElement(*v)) return std::nullopt;
    t.kind = Target::Kind::kView;
    t.view = std::move(v);
    t.window = windowOf(*t.view);
    if (!t.window) return std::nullopt;
    return t;
  }
  if (id >= kCloseButtonBase) {
    // What is left after the base is the window's number; the bare base leaves 0, which
    // shownWindow refuses.
    t.window = shownWindow(id - kCloseButtonBase);
    if (!t.window || !hasCloseButton(*t.window)) return std::nullopt;
    t.kind = Target::Kind::kCloseButton;
    return t;
  }
  t.window = shownWindow(id);
  if (!t.window) return std::nullopt;
  t.kind = Target::Kind::kWindow;
  return t;
}

ax::Value elementValue(ax::NodeId id) {
  return ax::Value::element(ax::Element::node(static_cast<ax::Pid>(::getpid()), id));
}

ax::Value elementsValue(const std::vector<ax::NodeId>& ids) {
  std::vector<ax::Value> items;
  items.reserve(ids.size());
  for (auto id : ids) items.push_back(elementValue(id));
  return ax::Value::array(std::move(items));
}

// Global points, top-left origin, of a rectangle in the view's own coordinates.
base::Rect globalRect(View& v, base::Rect inView) {
  // The null view asks for window coordinates. The window's origin is added before cocoaToGlobal
  // turns the result over, so the order of the two steps matters. A view without a window is
  // treated as if its window were at the origin.
  const base::Rect inWindow = v.convertRectToView(inView, nullptr);
  const Window* w = v.window();
  const base::Point o = w ? w->frame().origin : base::Point{};
  return cocoaToGlobal(
      base::Rect{inWindow.x() + o.x, inWindow.y() + o.y, inWindow.width(), inWindow.height()});
}

base::Rect globalFrame(View& v) {
  return globalRect(v, v.bounds());
}

// Building a list of children has a side effect: views and parts seen for the first time get their
// numbers here.
ax::NodeId idOf(const Child& c) {
  return c.part ? partIdOf(c.part, c.view) : nodeIdOf(*c.view);
}

base::Rect globalFrame(const Child& c) {
  return c.part ? globalRect(*c.view, c.part->accessibilityFrameInParentSpace())
                : globalFrame(*c.view);
}

// The close button at the left end of the title bar.
base::Rect closeButtonFrame(const Window& w) {
  const base::Rect r =
      chrome::closeButtonRect(w.frame().size, chrome::titleBarHeight(w.styleMask()));
  return cocoaToGlobal(
      base::Rect{w.frame().x() + r.x(), w.frame().y() + r.y(), r.width(), r.height()});
}

std::string windowRole(Window& w) {
  // A window's own role counts when it is not empty. applicationAttributes compares the result
  // with the window role, so another role takes the window out of AXWindows but leaves it in
  // AXChildren.
  if (auto* e = elementOf(w); e && e->isAccessibilityElement() && !e->accessibilityRole().empty()) {
    return e->accessibilityRole();
  }
  return ax_role::kWindow;
}

std::string windowSubrole(Window& w) {
  // An element's own subrole is taken even when empty, and addText then leaves the attribute out.
  // Role and title fall back to the defaults instead.
  if (auto* e = elementOf(w); e && e->isAccessibilityElement()) return e->accessibilitySubrole();
  if (w.styleMask() & style_mask::kTitled) {
    return (w.styleMask() & style_mask::kUtilityWindow) ? ax_subrole::kFloatingWindow
                                                        : ax_subrole::kStandardWindow;
  }
  return dynamic_cast<Panel*>(&w) ? ax_subrole::kSystemFloatingWindow : "";
}

std::string windowTitle(Window& w) {
  if (auto* e = elementOf(w);
      e && e->isAccessibilityElement() && !e->accessibilityTitle().empty()) {
    return e->accessibilityTitle();
  }
  return w.title();
}

// Climbs from the first responder to the nearest element, so focus in an inner plain view is
// reported on the control around it. If that nearest element is not shown, nothing has the focus;
// the search does not go on to its ancestors.
View* focusedView() {
  Window* key = Window::keyWindow();
  if (!key || !key->isVisible()) return nullptr;
  View* v = key->firstResponder();
  for (; v != nullptr; v = v->superview()) {
    if (isElement(*v)) return shown(*v) ? v : nullptr;
  }
  return nullptr;
}

// Skips plain views just as collectElements does, and ends at the window when no ancestor is an
// element.
ax::NodeId parentOf(View& v) {
  for (View* p = v.superview(); p != nullptr; p = p->superview()) {
    if (isElement(*p)) return nodeIdOf(*p);
  }
  return v.window() ? nodeIdOf(*v.window()) : 0;
}

// --- Attributes -------------------------------------------------------------------------------

using Attributes = std::vector<std::pair<std::string, ax::Value>>;

void addText(Attributes& out, const char* name, const std::string& text) {
  // An empty text leaves the attribute out, so a client that asks for it hears that it is
  // unsupported and does not get an empty string.
  if (!text.empty()) out.emplace_back(name, ax::Value::string(text));
}

void addFrame(Attributes& out, base::Rect r) {
  out.emplace_back("AXPosition", ax::Value::point(r.origin));
  out.emplace_back("AXSize", ax::Value::size(r.size));
  out.emplace_back("AXFrame", ax::Value::rect(r));
}

Attributes applicationAttributes() {
  Attributes out;
  out.emplace_back("AXRole", ax::Value::string(ax_role::kApplication));
  out.emplace_back("AXTitle", ax::Value::string(desktop::processName()));
  // Open menus are children of the application but no windows of it.
  std::vector<ax::NodeId> children, windows;
  for (const auto& w : shownWindows()) {
    children.push_back(nodeIdOf(*w));
    if (windowRole(*w) == ax_role::kWindow) windows.push_back(nodeIdOf(*w));
  }
  out.emplace_back("AXChildren", elementsValue(children));
  out.emplace_back("AXWindows", elementsValue(windows));
  if (Window* key = Window::keyWindow(); key && key->isVisible()) {
    out.emplace_back("AXFocusedWindow", elementValue(nodeIdOf(*key)));
    out.emplace_back("AXMainWindow", elementValue(nodeIdOf(*key)));
  } else {
    // The names stay in the list with no value: answer then reports that there is no value, and
    // not that the attribute is unknown.
    out.emplace_back("AXFocusedWindow", ax::Value());
    out.emplace_back("AXMainWindow", ax::Value());
  }
  if (View* f = focusedView()) {
    out.emplace_back("AXFocusedUIElement", elementValue(nodeIdOf(*f)));
  } else {
    out.emplace_back("AXFocusedUIElement", ax::Value());
  }
  // Without a desktop there is nothing to be in front of, so the answer is false.
  bool front = false;
  if (auto world = installedDesktop()) {
    front = world->read(
        [](const sim::WorldState& s) { return s.frontmost == static_cast<sim::Pid>(::getpid()); });
  }
  out.emplace_back("AXFrontmost", ax::Value::boolean(front));
  out.emplace_back("AXHidden", ax::Value::boolean(false));
  return out;
}

Attributes windowAttributes(Window& w) {
  Attributes out;
  out.emplace_back("AXRole", ax::Value::string(windowRole(w)));
  addText(out, "AXSubrole", windowSubrole(w));
  out.emplace_back("AXTitle", ax::Value::string(windowTitle(w)));
  if (auto* e = elementOf(w); e && e->isAccessibilityElement()) {
    addText(out, "AXDescription", e->accessibilityLabel());
    addText(out, "AXHelp", e->accessibilityHelp());
    // answer takes the first pair with the requested name, so the order decides. The window's own
    // attributes win over those added below, such as AXFrame or AXParent, but not over the role
    // and title above.
    for (auto& a : e->accessibilityAttributes()) out.push_back(std::move(a));
  }
  addFrame(out, cocoaToGlobal(w.frame()));
  out.emplace_back("AXMain", ax::Value::boolean(w.isKeyWindow()));
  out.emplace_back("AXFocused", ax::Value::boolean(w.isKeyWindow()));
  out.emplace_back("AXMinimized", ax::Value::boolean(false));
  out.emplace_back("AXParent", elementValue(0));
  std::vector<ax::NodeId> children;
  // The close button's number comes from the window's number and needs no place in the registry.
  if (hasCloseButton(w)) children.push_back(kCloseButtonBase + w.windowNumber());
  for (const auto& c : childrenOf(w)) children.push_back(idOf(c));
  out.emplace_back("AXChildren", elementsValue(children));
  if (hasCloseButton(w))
    out.emplace_back("AXCloseButton", elementValue(kCloseButtonBase + w.windowNumber()));
  return out;
}

// No view stands behind the button, so its attributes come from the window and fixed values.
Attributes closeButtonAttributes(Window& w) {
  Attributes out;
  out.emplace_back("AXRole", ax::Value::string(ax_role::kButton));
  out.emplace_back("AXSubrole", ax::Value::string(ax_subrole::kCloseButton));
  out.emplace_back("AXDescription", ax::Value::string("close button"));
  out.emplace_back("AXEnabled", ax::Value::boolean(true));
  addFrame(out, closeButtonFrame(w));
  out.emplace_back("AXParent", elementValue(nodeIdOf(w)));
  out.emplace_back("AXWindow", elementValue(nodeIdOf(w)));
  out.emplace_back("AXTopLevelUIElement", elementValue(nodeIdOf(w)));
  out.emplace_back("AXChildren", ax::Value::array({}));
  return out;
}

// What views and drawn parts have alike.
void addElementTexts(Attributes& out, const AccessibilityElement& e) {
  const std::string role = e.accessibilityRole();
  // The role is the one text that is present even when the element gives none.
  out.emplace_back("AXRole", ax::Value::string(role.empty() ? "AXUnknown" : role));
  addText(out, "AXSubrole", e.accessibilitySubrole());
  addText(out, "AXTitle", e.accessibilityTitle());
  addText(out, "AXDescription", e.accessibilityLabel());
  addText(out, "AXHelp", e.accessibilityHelp());
  if (auto value = e.accessibilityValue()) out.emplace_back("AXValue", std::move(*value));
  addText(out, "AXValueDescription", e.accessibilityValueDescription());
  out.emplace_back("AXEnabled", ax::Value::boolean(e.isAccessibilityEnabled()));
}

// The element that lists the view's parts: the view itself, or its nearest element.
ax::NodeId partParentOf(View& owner) {
  // A part of a plain view belongs to the nearest element above it, because collectElements lists
  // it there.
  return isElement(owner) ? nodeIdOf(owner) : parentOf(owner);
}

Attributes partAttributes(AccessibilityChildElement& part, View& owner, Window& w) {
  Attributes out;
  addElementTexts(out, part);
  out.emplace_back("AXFocused", ax::Value::boolean(false));
  addFrame(out, globalRect(owner, part.accessibilityFrameInParentSpace()));
  for (auto& a : part.accessibilityAttributes()) out.push_back(std::move(a));
  out.emplace_back("AXParent", elementValue(partParentOf(owner)));
  out.emplace_back("AXChildren", ax::Value::array({}));
  out.emplace_back("AXWindow", elementValue(nodeIdOf(w)));
  out.emplace_back("AXTopLevelUIElement", elementValue(nodeIdOf(w)));
  return out;
}

Attributes viewAttributes(View& v, Window& w) {
  // The cast cannot give null here: resolve makes a view target only if isElement holds.
  AccessibilityElement& e = *elementOf(v);
  Attributes out;
  addElementTexts(out, e);
  out.emplace_back("AXFocused", ax::Value::boolean(focusedView() == &v));
  addFrame(out, globalFrame(v));
  for (auto& a : e.accessibilityAttributes()) out.push_back(std::move(a));
  out.emplace_back("AXParent", elementValue(parentOf(v)));
  std::vector<ax::NodeId> children;
  for (const auto& c : childrenOf(v)) children.push_back(idOf(c));
  // Windows that the view claims follow its own children while they are visible. Their AXParent is
  // still the application, unless their own attributes name another.
  for (Window* child : e.accessibilityChildWindows()) {
    if (child && child->isVisible()) children.push_back(nodeIdOf(*child));
  }
  out.emplace_back("AXChildren", elementsValue(children));
  out.emplace_back("AXWindow", elementValue(nodeIdOf(w)));
  out.emplace_back("AXTopLevelUIElement", elementValue(nodeIdOf(w)));
  return out;
}

// Builds the full list even when one attribute is wanted, so that names, values and the tests for
// known attributes come from the same place.
Attributes attributesOf(const Target& t) {
  switch (t.kind) {
    case Target::Kind::kApplication:
      return applicationAttributes();
    case Target::Kind::kWindow:
      return windowAttributes(*t.window);
    case Target::Kind::kCloseButton:
      return closeButtonAttributes(*t.window);
    case Target::Kind::kView:
      return viewAttributes(*t.view, *t.window);
    case Target::Kind::kPart:
      return partAttributes(*t.part, *t.view, *t.window);
  }
  return {};
}

// The element behind a view or part target.
AccessibilityElement* elementOf(const Target& t) {
  if (t.kind == Target::Kind::kPart) return t.part.get();
  if (t.kind == Target::Kind::kView) return elementOf(*t.view);
  // Null for the application, a close button and also a window; for a window, callers use the
  // overload that takes one.
  return nullptr;
}

// The list is also a gate: perform refuses an action that is not in it.
std::vector<std::string> actionNamesOf(const Target& t) {
  switch (t.kind) {
    case Target::Kind::kApplication:
      return {};
    case Target::Kind::kWindow: {
      std::vector<std::string> names{ax_action::kRaise};
      if (auto* e = elementOf(*t.window); e && e->isAccessibilityElement()) {
        for (auto& a : e->accessibilityActionNames()) names.push_back(std::move(a));
        for (const auto& c : e->accessibilityCustomActions())
          names.push_back(customActionClientName(c.name));
      }
      return names;
    }
    case Target::Kind::kCloseButton:
      return {ax_action::kPress};
    case Target::Kind::kView:
    case Target::Kind::kPart: {
      AccessibilityElement& e = *elementOf(t);
      auto names = e.accessibilityActionNames();
      for (const auto& c : e.accessibilityCustomActions())
        names.push_back(customActionClientName(c.name));
      return names;
    }
  }
  return {};
}

ax::AXError perform(const Target& t, const std::string& action) {
  const auto names = actionNamesOf(t);
  if (std::find(names.begin(), names.end(), action) == names.end())
    return ax::kAXErrorActionUnsupported;
  AccessibilityElement* e = nullptr;
  switch (t.kind) {
    case Target::Kind::kApplication:
      return ax::kAXErrorActionUnsupported;
    case Target::Kind::kCloseButton:
      t.window->performClose();
      return ax::kAXErrorSuccess;
    case Target::Kind::kWindow:
      if (action == ax_action::kRaise) {
        // A window that cannot take the keyboard is still brought to the front.
        if (t.window->canBecomeKey()) t.window->makeKeyWindow();
        t.window->orderFront();
        return ax::kAXErrorSuccess;
      }
      e = elementOf(*t.window);
      break;
    case Target::Kind::kView:
    case Target::Kind::kPart:
      e = elementOf(t);
      break;
  }
  if (!e) return ax::kAXErrorActionUnsupported;
  // Custom actions are tried before the element's own. Of two with the same name the first one
  // runs. A missing handler, or one that returns false, is reported as a failure.
  for (const auto& c : e->accessibilityCustomActions()) {
    if (customActionClientName(c.name) == action) {
      return c.handler && c.handler() ? ax::kAXErrorSuccess : ax::kAXErrorFailure;
    }
  }
  return e->accessibilityPerformAction(action) ? ax::kAXErrorSuccess : ax::kAXErrorFailure;
}

// Only views have settable attributes, and the view itself decides about its value and focus.
bool settable(const Target& t, std::string_view name) {
  if (t.kind != Target::Kind::kView) return false;
  AccessibilityElement& e = *elementOf(*t.view);
  if (name == "AXValue") return e.isAccessibilityValueSettable();
  if (name == "AXFocused") return e.acceptsAccessibilityFocus();
  return false;
}

ax::AXError setAttribute(const Target& t, std::string_view name, const ax::Value& value) {
  if (!settable(t, name)) {
    const auto attrs = attributesOf(t);
    const bool known =
        std::any_of(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == name; });
    // An attribute that exists but cannot be set gives a failure; a name the element does not have
    // gives unsupported.
    return known ? ax::kAXErrorFailure : ax::kAXErrorAttributeUnsupported;
  }
  AccessibilityElement& e = *elementOf(*t.view);
  if (name == "AXFocused") {
    if (!value.asBoolean()) return ax::kAXErrorIllegalArgument;
    // Setting false succeeds and changes nothing: the focus is taken by another element and not
    // given up.
    if (*value.asBoolean()) {
      // The window comes first because focusedView looks in the key window alone. The notification
      // goes last, so a client that asks for the focus on hearing it finds the new element.
      if (t.window->canBecomeKey()) t.window->makeKeyWindow();
      t.window->makeFirstResponder(t.view.get());
      e.accessibilityFocus();
      e.postAccessibilityNotification("AXFocusedUIElementChanged");
    }
    return ax::kAXErrorSuccess;
  }
  return e.setAccessibilityValue(value);
}

// The deepest element whose frame holds the point, in the front window that holds it.
ax::NodeId elementAt(base::Point p) {
  for (const auto& w : shownWindows()) {
    // Click-through windows are not hit, as the window server passes them by.
    if (w->ignoresMouseEvents() || !(w->alphaValue() > 0)) continue;
    if (!cocoaToGlobal(w->frame()).contains(p)) continue;
    if (hasCloseButton(*w) && closeButtonFrame(*w).contains(p))
      return kCloseButtonBase + w->windowNumber();
    // The window is the answer when no child holds the point. Windows further back are not tried
    // once one holds it.
    ax::NodeId found = nodeIdOf(*w);
    std::vector<Child> level = childrenOf(*w);
    // Goes down one level per round, keeping the last element that held the point: a miss on the
    // button inside a group leaves the group. A child outside its parent's frame is not found.
    for (bool deeper = true; deeper;) {
      deeper = false;
      // Later siblings are drawn over earlier ones, so the search starts at the end.
      for (auto it = level.rbegin(); it != level.rend(); ++it) {
        if (!globalFrame(*it).contains(p)) continue;
        found = idOf(*it);
        // A part has no children; leaving here with deeper still false ends the descent.
        if (it->part) break;
        // The assignment replaces the list that it points into, so the number is taken before and
        // the inner loop has to be left straight after.
        level = childrenOf(*it->view);
        deeper = true;
        break;
      }
    }
    return found;
  }
  return 0;
}

}  // namespace

ax::NodeId nodeIdOf(const View& view) {
  auto& r = registry();
  if (auto it = r.ids.find(&view); it != r.ids.end()) {
    auto known = r.views.find(it->second);
    // Confirms that the entry belongs to this view and not to a dead one at the same address.
    if (known != r.views.end() && known->second.lock().get() == &view) return it->second;
  }
  if (r.views.size() >= 1024 && r.views.size() % 256 == 0) forgetDeadViews(r);
  const ax::NodeId id = r.next++;
  r.ids[&view] = id;
  // The view has to be owned by a shared_ptr. Otherwise the stored pointer is empty, the check
  // above fails and each call gives a new number. The cast only removes const so that the pointer
  // fits the map.
  r.views[id] = const_cast<View&>(view).weak_from_this();
  return id;
}

ax::NodeId nodeIdOf(const Window& window) {
  // The window's own number serves directly; resolve gets back to the window through
  // Window::withNumber.
  return window.windowNumber();
}

// Looks a number up and assigns none: a number needs the owner, which is not known here, and a
// client cannot know a part that was never listed. Null finds nothing.
std::optional<ax::NodeId> partNumber(const AccessibilityChildElement* part) {
  auto& r = registry();
  auto it = r.partIds.find(part);
  if (it == r.partIds.end()) return std::nullopt;
  return it->second;
}

Answer answer(const Request& request) {
  Answer out;
  // A position request names a point and no element, so it is answered before any number is
  // resolved.
  if (request.op == Request::Op::kElementAtPosition) {
    out.node = elementAt(request.point);
    out.error = out.node != 0 ? ax::kAXErrorSuccess : ax::kAXErrorNoValue;
    return out;
  }
  auto target = resolve(request.node);
  if (!target) {
    out.error = request.node == 0 ? ax::kAXErrorCannotComplete : ax::kAXErrorInvalidUIElement;
    return out;
  }
  switch (request.op) {
    case Request::Op::kAttribute: {
      out.error = ax::kAXErrorAttributeUnsupported;
      for (auto& [name, value] : attributesOf(*target)) {
        if (name != request.name) continue;
        // Tells an attribute that exists without a value from one that does not exist, the error
        // set before the loop.
        out.error = value.isNone() ? ax::kAXErrorNoValue : ax::kAXErrorSuccess;
        out.value = std::move(value);
        break;
      }
      return out;
    }
    case Request::Op::kAttributeNames:
      for (auto& [name, value] : attributesOf(*target)) out.names.push_back(name);
      return out;
    case Request::Op::kIsSettable: {
      const auto attrs = attributesOf(*target);
      const bool known = std::any_of(attrs.begin(), attrs.end(),
                                     [&](const auto& a) { return a.first == request.name; });
      // A settable attribute can be absent from the list: a view with no value yet has no AXValue
      // but may accept one, and the answer is then that it is settable.
      if (!known && !settable(*target, request.name)) {
        out.error = ax::kAXErrorAttributeUnsupported;
        return out;
      }
      out.settable = settable(*target, request.name);
      return out;
    }
    case Request::Op::kSetAttribute:
      out.error = setAttribute(*target, request.name, request.value);
      return out;
    case Request::Op::kActionNames:
      out.names = actionNamesOf(*target);
      return out;
    case Request::Op::kPerformAction:
      out.error = perform(*target, request.name);
      return out;
    case Request::Op::kElementAtPosition:
      break;
  }
  return out;
}

}  // namespace program_accessibility

void AccessibilityElement::postAccessibilityNotification(std::string_view notification) {
  auto world = installedDesktop();
  // Without a desktop there is no channel to post on, so the call does nothing.
  if (!world) return;
  ax::NodeId id = 0;
  if (auto* v = dynamic_cast<View*>(this)) {
    // A view or window can be announced before a client has seen it, as nodeIdOf gives a number
    // when needed. A part without a number is passed over in silence below.
    id = program_accessibility::nodeIdOf(*v);
  } else if (auto* w = dynamic_cast<Window*>(this)) {
    id = program_accessibility::nodeIdOf(*w);
  } else if (auto found = program_accessibility::partNumber(
                 dynamic_cast<const AccessibilityChildElement*>(this))) {
    id = *found;
  } else {
    return;
  }
  sim::channel::postNotification(*world, static_cast<sim::Pid>(::getpid()), id,
                                 std::string(notification));
}

}  // namespace platform::appkit

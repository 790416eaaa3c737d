// Writing the world's documents: a state as a scene (the stored world), its applications
// with their elements nested, values and effects as scenes give them.
#include <string>
#include <vector>

#include "platform/sim/SceneFormat.h"
#include "platform/sim/WorldImpl.h"

namespace platform::sim {
namespace scene {

// Turns the world in memory into JSON text. Small writers make Json documents for values, effects,
// elements and application headers, and sceneToJson joins them into one string, to which
// storedWorldText adds the journal's number. Element trees and the list of applications are
// spliced in as text through appendMember, so a document that receives a member must be dumped
// compactly and end in its closing brace. Many fields are left out at their default, which means a
// reader has to treat a missing key as that default.
Json rectJson(base::Rect r) {
  return Json::array({r.x(), r.y(), r.width(), r.height()});
}
Json pointJson(base::Point p) {
  return Json::array({p.x, p.y});
}

// Scalars, arrays and dictionaries map straight to JSON. Data and dates are wrapped in an object
// with one key, {"data": ...} or {"date": ...}, so that they stay distinct from plain strings and
// numbers. Nested containers recurse.
Json cfJson(const cf::Value& v) {
  switch (v.kind()) {
    case cf::Value::Kind::kNull:
      return nullptr;
    case cf::Value::Kind::kBoolean:
      return *v.asBoolean();
    case cf::Value::Kind::kInteger:
      return *v.asInteger();
    case cf::Value::Kind::kReal:
      return *v.asDouble();
    case cf::Value::Kind::kString:
      return *v.asString();
    case cf::Value::Kind::kData:
      return Json{{"data", *v.asData()}};
    case cf::Value::Kind::kDate:
      return Json{{"date", *v.asDate()}};
    case cf::Value::Kind::kArray: {
      Json a = Json::array();
      for (const auto& x : *v.asArray()) a.push_back(cfJson(x));
      return a;
    }
    case cf::Value::Kind::kDictionary: {
      Json o = Json::object();
      for (const auto& [k, x] : *v.asDictionary()) o[k] = cfJson(x);
      return o;
    }
  }
  return nullptr;
}

namespace {

// `ownPid` is the application whose document is being written. Strings, integers and booleans
// stand bare; the other kinds go into an object whose first key names the kind, so an array
// becomes {"array": [...]} and cannot be mistaken for a point's pair of numbers.
Json valueJson(const ax::Value& v, Pid ownPid) {
  switch (v.kind()) {
    case ax::Value::Kind::kNone:
      return nullptr;
    case ax::Value::Kind::kString:
      return *v.asString();
    case ax::Value::Kind::kAttributedString:
      return Json{{"attributed", *v.plainText()}};
    case ax::Value::Kind::kNumber:
      // The integer reading is tried first. A number without one is tagged, so 2.5 is written as
      // {"real": 2.5}.
      if (v.asInteger()) return *v.asInteger();
      return Json{{"real", *v.asDouble()}};
    case ax::Value::Kind::kBoolean:
      return *v.asBoolean();
    case ax::Value::Kind::kPoint:
      return Json{{"point", pointJson(*v.asPoint())}};
    case ax::Value::Kind::kSize:
      return Json{{"size", Json::array({v.asSize()->width, v.asSize()->height})}};
    case ax::Value::Kind::kRect:
      return Json{{"rect", rectJson(*v.asRect())}};
    case ax::Value::Kind::kRange:
      return Json{{"range", Json::array({v.asRange()->location, v.asRange()->length})}};
    case ax::Value::Kind::kElement: {
      const ax::Element& e = *v.asElement();
      // Number 0 is the application element and is written "@app"; element 12 is written "#12".
      Json j = {
          {"element", e.nodeId() == 0 ? std::string("@app") : "#" + std::to_string(e.nodeId())}};
      // The pid is written just for an element of another application: in the document of pid 30,
      // element 7 of pid 40 becomes {"element": "#7", "pid": 40}.
      if (e.pid() != ownPid) j["pid"] = e.pid();
      return j;
    }
    case ax::Value::Kind::kArray: {
      Json a = Json::array();
      for (const auto& x : *v.asArray()) a.push_back(valueJson(x, ownPid));
      return Json{{"array", std::move(a)}};
    }
    case ax::Value::Kind::kOther:
    case ax::Value::Kind::kError:
      // What is kept of these two kinds is their description text, not the value behind it.
      return Json{{"other", v.description()}};
  }
  return nullptr;
}

}  // namespace

Json effectJson(const Effect& e, Pid ownPid) {
  Json j = {{"do", std::string(effectKindName(e.kind))}};
  if (e.pid != 0) j["pid"] = e.pid;
  // An unset node differs from node 0. With no target the element is chosen when the effect runs,
  // while an explicit 0 is written "#0".
  if (e.node) j["target"] = "#" + std::to_string(*e.node);
  if (!e.attribute.empty()) j["attribute"] = e.attribute;
  if (e.valueFrom) j["valueFrom"] = "#" + std::to_string(*e.valueFrom);
  // References inside the value are relative to the application the effect acts on, which need not
  // be the one holding it. For an effect held by pid 30 that acts on pid 40, an element of 40 goes
  // without a pid and an element of 30 carries one.
  if (!e.value.isNone()) j["value"] = valueJson(e.value, e.pid != 0 ? e.pid : ownPid);
  if (!e.text.empty()) j["text"] = e.text;
  if (!e.notification.empty()) j["notification"] = e.notification;
  // Chosen by kind and not by content, so a move to an empty rectangle still writes its frame.
  if (e.kind == Effect::Kind::kMoveWindow) j["frame"] = rectJson(e.rect);
  if (e.window) j["window"] = *e.window;
  if (e.delaySeconds != 0) j["delay"] = e.delaySeconds;
  return j;
}
namespace {

Json effectsJson(const std::vector<Effect>& list, Pid pid) {
  Json a = Json::array();
  for (const auto& e : list) a.push_back(effectJson(e, pid));
  return a;
}

// One element without its children (written around them by treeText).
Json nodeJson(const Application& a, const Node& n) {
  // The number is written even for a plain element, as the "#n" references elsewhere in the
  // document point at it.
  Json j = {{"nid", n.id}};
  if (!n.name.empty()) j["id"] = n.name;
  if (n.hidden) j["hidden"] = true;
  if (n.destroyed) j["destroyed"] = true;
  if (n.secure) j["secure"] = true;
  // Here 0 is a real setting and a negative number means unset, so the test is for >= 0, unlike
  // the delays of effects and applications, where 0 is left out.
  if (n.lazyDelaySeconds >= 0) j["lazy"] = n.lazyDelaySeconds;
  if (n.vanishAfterReads >= 0) j["vanishAfterReads"] = n.vanishAfterReads;
  if (n.charWidth != 8) j["charWidth"] = n.charWidth;
  Json attrs = Json::object();
  for (const auto& [k, v] : n.attributes) attrs[k] = valueJson(v, a.pid);
  if (!attrs.empty()) j["attributes"] = std::move(attrs);
  if (!n.settable.empty())
    j["settable"] = Json(std::vector<std::string>(n.settable.begin(), n.settable.end()));
  if (!n.actions.empty()) j["actions"] = n.actions;
  if (!n.timeoutAttributes.empty())
    j["timeoutAttributes"] =
        Json(std::vector<std::string>(n.timeoutAttributes.begin(), n.timeoutAttributes.end()));
  // Actions and the four input events share one object, so an action's name must differ from
  // click, type, scroll and valueSet.
  Json on = Json::object();
  for (const auto& [k, v] : n.onAction) on[k] = effectsJson(v, a.pid);
  if (!n.onClick.empty()) on["click"] = effectsJson(n.onClick, a.pid);
  if (!n.onType.empty()) on["type"] = effectsJson(n.onType, a.pid);
  if (!n.onScroll.empty()) on["scroll"] = effectsJson(n.onScroll, a.pid);
  if (!n.onValueSet.empty()) on["valueSet"] = effectsJson(n.onValueSet, a.pid);
  if (!on.empty()) j["on"] = std::move(on);
  return j;
}

}  // namespace

// Text that is not valid UTF-8 gets replacement characters instead of making dump throw, so one
// bad string cannot stop the world from being written. The indent of -1 gives the compact form
// appendMember needs.
std::string dumped(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An object's text with `key` and its (already written) value added last.
void appendMember(std::string& objectText, std::string_view key, std::string_view valueText) {
  objectText.pop_back();  // the closing brace
  // An empty object "{}" is now "{", of size 1, and takes no comma; {"a":1} has become {"a":1 and
  // needs one.
  if (objectText.size() > 1) objectText += ',';
  // The key goes in without escaping, so it must hold no quotes, backslashes or control
  // characters.
  objectText += '"';
  objectText += key;
  objectText += "\":";
  objectText += valueText;
  objectText += '}';
}

namespace {

// The children of `top` (the application element: its "tree"), depth first, as text. An
// explicit stack and no document per subtree: trees may be tens of thousands of levels deep.
std::string treeText(const Application& a, NodeId top) {
  // Finds the next child to write and leaves `next` just past it. Numbers without an element, an
  // element listing itself and children that name another parent are skipped, so an element
  // appears under the parent it names.
  auto childAt = [&](NodeId parent, std::size_t& next) -> const Node* {
    const Node* p = a.node(parent);
    while (p && next < p->children.size()) {
      const Node* c = a.node(p->children[next++]);
      if (c && c->parent == parent && c->id != parent) return c;
    }
    return nullptr;
  };
  std::string out = "[";
  struct Level {
    NodeId node;
    std::size_t next;
    bool first;
  };
  std::vector<Level> stack{{top, 0, true}};
  while (!stack.empty()) {
    // This reference may dangle after the push at the end of the round, so level.first and
    // level.next are updated before it.
    Level& level = stack.back();
    const Node* c = childAt(level.node, level.next);
    if (!c) {
      // The bottom level opened just a "[". A deeper one also left its element's object open,
      // hence the extra brace.
      out += stack.size() == 1 ? "]" : "]}";
      stack.pop_back();
      continue;
    }
    if (!level.first) out += ',';
    level.first = false;
    std::string head = dumped(nodeJson(a, *c));
    std::size_t probe = 0;
    // Looks ahead with its own cursor, so the child found is not used up. An element with no child
    // to write gets no "children" key.
    if (!childAt(c->id, probe)) {
      out += head;
      continue;
    }
    // Reopens the object so the children go inside it: {"nid":3} becomes {"nid":3,"children":[ and
    // is closed when its level is popped.
    head.pop_back();
    out += head;
    out += ",\"children\":[";
    stack.push_back({c->id, 0, true});
  }
  return out;
}

const char* policyName(ws::ActivationPolicy p) {
  switch (p) {
    case ws::ActivationPolicy::kRegular:
      return "regular";
    case ws::ActivationPolicy::kAccessory:
      return "accessory";
    case ws::ActivationPolicy::kProhibited:
      return "prohibited";
  }
  return "regular";
}

}  // namespace

// An application's own keys (everything but its elements).
Json appHeaderJson(const Application& a) {
  Json j = {{"pid", a.pid}, {"policy", policyName(a.policy)}};
  if (a.name) j["name"] = *a.name;
  if (a.bundleId) j["bundleId"] = *a.bundleId;
  if (a.bundlePath) j["bundlePath"] = *a.bundlePath;
  if (a.executablePath) j["executablePath"] = *a.executablePath;
  if (a.terminated) j["terminated"] = true;
  if (a.hidden) j["hidden"] = true;
  if (a.hung) j["hung"] = true;
  if (a.activatesOnClick) j["activatesOnClick"] = true;
  if (a.program) j["program"] = true;
  if (a.responseDelaySeconds != 0) j["responseDelay"] = a.responseDelaySeconds;
  // An element number of 0 means that nothing is focused, so the key is left out; the two window
  // keys below follow the same rule.
  if (a.focused) j["focused"] = "#" + std::to_string(a.focused);
  if (a.focusedWindow) j["focusedWindow"] = "#" + std::to_string(a.focusedWindow);
  if (a.mainWindow) j["mainWindow"] = "#" + std::to_string(a.mainWindow);
  if (!a.menuShortcuts.empty()) {
    Json ms = Json::array();
    for (const auto& m : a.menuShortcuts) {
      Json mj = {
          {"keyCode", m.keyCode}, {"title", m.title}, {"effects", effectsJson(m.effects, a.pid)}};
      // Just these four bits have names here and other bits are not written. Modifiers of 0x120000
      // give ["cmd","shift"].
      Json mods = Json::array();
      if (m.modifiers & 0x100000) mods.push_back("cmd");
      if (m.modifiers & 0x20000) mods.push_back("shift");
      if (m.modifiers & 0x80000) mods.push_back("option");
      if (m.modifiers & 0x40000) mods.push_back("ctrl");
      mj["modifiers"] = std::move(mods);
      ms.push_back(std::move(mj));
    }
    j["menuShortcuts"] = std::move(ms);
  }
  if (!a.wakeAttribute.empty())
    j["wake"] = {{"attribute", a.wakeAttribute}, {"effects", effectsJson(a.onWake, a.pid)}};
  if (a.browser) {
    Json answers = Json::array();
    for (const auto& x : a.browser->answers) {
      Json aj = {{"contains", x.contains}, {"result", x.result}};
      if (!x.error.empty()) aj["error"] = x.error;
      answers.push_back(std::move(aj));
    }
    j["browser"] = {{"javascriptEnabled", a.browser->javascriptEnabled},
                    {"answers", std::move(answers)},
                    {"defaultResult", a.browser->defaultResult}};
  }
  return j;
}

// An application as a scene holds it, its elements nested in "tree".
std::string appText(const Application& a) {
  Json j = appHeaderJson(a);
  if (!a.nodes.empty()) {
    Json attrs = Json::object();
    // The application element gets no object of its own: its attributes move up to the
    // application, and its children become "tree".
    for (const auto& [k, v] : a.nodes[0].attributes) attrs[k] = valueJson(v, a.pid);
    if (!attrs.empty()) j["attributes"] = std::move(attrs);
  }
  std::string text = dumped(j);
  if (!a.nodes.empty()) appendMember(text, "tree", treeText(a, 0));
  return text;
}

// An element as a journal record holds it: its own keys, its parent and its children's numbers.
Json flatNodeJson(const Application& a, const Node& n) {
  Json j = nodeJson(a, n);
  j["parent"] = n.parent;
  // The list as it is stored, without the checks treeText makes on parents.
  j["kids"] = n.children;
  return j;
}

}  // namespace scene

std::string sceneToJson(const WorldState& s) {
  using namespace scene;
  Json doc = Json::object();
  // The table of world fields decides which keys are written, so a new plain field belongs there;
  // the applications are added as text below.
  for (const WorldField& f : worldFields()) doc[f.key] = f.write(s);
  std::string apps = "[";
  for (const auto& a : s.apps) {
    if (apps.size() > 1) apps += ',';
    apps += appText(a);
  }
  apps += ']';
  std::string text = dumped(doc);
  appendMember(text, "apps", apps);
  return text;
}

std::string storedWorldText(const WorldState& s, std::uint64_t journal) {
  std::string text = sceneToJson(s);
  // Must be the number also handed to SharedStore::writeWorld, as loadStoreLocked ignores a
  // journal whose number differs from the world's.
  scene::appendMember(text, "journal", std::to_string(journal));
  return text;
}

}  // namespace platform::sim

// Scene documents <-> WorldState.
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "platform/Keys.h"
#include "platform/sim/World.h"

namespace platform::sim {

using base::json::Json;

namespace {

struct SceneError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) { throw SceneError(where + ": " + what); }

double num(const Json& j, const std::string& where) {
  if (!j.is_number()) fail(where, "expected a number");
  return j.get<double>();
}
base::Rect rectOf(const Json& j, const std::string& where) {
  if (!j.is_array() || j.size() != 4) fail(where, "expected [x, y, width, height]");
  return {num(j[0], where), num(j[1], where), num(j[2], where), num(j[3], where)};
}
base::Point pointOf(const Json& j, const std::string& where) {
  if (!j.is_array() || j.size() != 2) fail(where, "expected [x, y]");
  return {num(j[0], where), num(j[1], where)};
}
std::string str(const Json& j, const std::string& where) {
  if (!j.is_string()) fail(where, "expected a string");
  return j.get<std::string>();
}
bool boolOf(const Json& j, const std::string& where) {
  if (!j.is_boolean()) fail(where, "expected true or false");
  return j.get<bool>();
}
// An integer that fits T; a fraction, a boolean or a number out of range is refused.
template <class T>
T intOf(const Json& j, const std::string& where) {
  if (!j.is_number_integer()) fail(where, "expected an integer");
  if (j.is_number_unsigned() ? !std::in_range<T>(j.get<std::uint64_t>())
                             : !std::in_range<T>(j.get<std::int64_t>()))
    fail(where, "expected an integer from " + std::to_string(std::numeric_limits<T>::min()) +
                    " to " + std::to_string(std::numeric_limits<T>::max()));
  return j.is_number_unsigned() ? static_cast<T>(j.get<std::uint64_t>())
                                : static_cast<T>(j.get<std::int64_t>());
}
const Json& objectOf(const Json& j, const std::string& where) {
  if (!j.is_object()) fail(where, "expected an object");
  return j;
}
const Json& arrayOf(const Json& j, const std::string& where) {
  if (!j.is_array()) fail(where, "expected an array");
  return j;
}
// Optional members of an object `j` (checked to be one): `fallback` when absent.
bool boolAt(const Json& j, const char* key, bool fallback, const std::string& where) {
  auto it = j.find(key);
  return it == j.end() ? fallback : boolOf(*it, where + "." + key);
}
template <class T>
T intAt(const Json& j, const char* key, T fallback, const std::string& where) {
  auto it = j.find(key);
  return it == j.end() ? fallback : intOf<T>(*it, where + "." + key);
}
double numAt(const Json& j, const char* key, double fallback, const std::string& where) {
  auto it = j.find(key);
  return it == j.end() ? fallback : num(*it, where + "." + key);
}
std::string strAt(const Json& j, const char* key, const std::string& fallback,
                  const std::string& where) {
  auto it = j.find(key);
  return it == j.end() ? fallback : str(*it, where + "." + key);
}
std::string indexed(const std::string& where, std::size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

// Values hold values (arrays, dictionaries); their types copy and free them recursively, so a
// scene may not nest them deeper than this.
constexpr std::size_t kMaxValueDepth = 256;
[[noreturn]] void failTooDeep(const std::string& where) {
  fail(where, "values nested deeper than " + std::to_string(kMaxValueDepth) + " levels");
}
// "YYYY-MM-DD", optionally "THH:MM:SS" and a "Z": UTC seconds since 1970.
std::optional<double> isoDate(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3) return std::nullopt;
  std::size_t pos = static_cast<std::size_t>(used);
  if (pos < text.size()) {
    int more = 0;
    if (std::sscanf(text.c_str() + pos, "T%2d:%2d:%2d%n", &h, &mi, &sec, &more) != 3) return std::nullopt;
    pos += static_cast<std::size_t>(more);
    if (pos < text.size() && text.substr(pos) != "Z") return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // Days from civil (proleptic Gregorian).
  int yy = y - (mo <= 2);
  int era = (yy >= 0 ? yy : yy - 399) / 400;
  int yoe = yy - era * 400;
  int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  double days = static_cast<double>(era) * 146097 + doe - 719468;
  return days * 86400 + h * 3600 + mi * 60 + sec;
}

Json rectJson(base::Rect r) { return Json::array({r.x(), r.y(), r.width(), r.height()}); }
Json pointJson(base::Point p) { return Json::array({p.x, p.y}); }

// --- cf values ---
// {"date": seconds} and {"data": "..."} are dates and data; other objects are dictionaries.
bool isCfDictionary(const Json& j) {
  if (j.size() == 1 && j.contains("date") && j["date"].is_number()) return false;
  if (j.size() == 1 && j.contains("data") && j["data"].is_string()) return false;
  return true;
}
cf::Value cfScalar(const Json& j) {
  if (j.is_null()) return {};
  if (j.is_boolean()) return cf::Value::boolean(j.get<bool>());
  if (j.is_number_integer()) return cf::Value::integer(j.get<std::int64_t>());
  if (j.is_number()) return cf::Value::real(j.get<double>());
  if (j.is_string()) return cf::Value::string(j.get<std::string>());
  if (j.contains("date")) return cf::Value::date(j["date"].get<double>());
  return cf::Value::data(j["data"].get<std::string>());
}
// Built with an explicit stack: arrays and dictionaries are completed innermost first.
cf::Value cfOf(const Json& root, const std::string& where) {
  struct Level {
    const Json* json;
    Json::const_iterator next;
    cf::Array array;
    cf::Dictionary dict;
  };
  auto isContainer = [](const Json& j) {
    return j.is_array() || (j.is_object() && isCfDictionary(j));
  };
  if (!isContainer(root)) return cfScalar(root);
  std::vector<Level> stack;
  stack.push_back({&root, root.begin(), {}, {}});
  cf::Value done;
  while (true) {
    Level& top = stack.back();
    if (top.next == top.json->end()) {
      done = top.json->is_array() ? cf::Value::array(std::move(top.array))
                                  : cf::Value::dictionary(std::move(top.dict));
      stack.pop_back();
      if (stack.empty()) return done;
    } else {
      const Json& child = *top.next;
      if (isContainer(child)) {
        if (stack.size() == kMaxValueDepth) failTooDeep(where);
        stack.push_back({&child, child.begin(), {}, {}});
        continue;  // `top` may have moved
      }
      done = cfScalar(child);
    }
    Level& parent = stack.back();
    if (parent.json->is_array()) {
      parent.array.push_back(std::move(done));
    } else {
      parent.dict[parent.next.key()] = std::move(done);
    }
    ++parent.next;
  }
}
Json cfJson(const cf::Value& v) {
  switch (v.kind()) {
    case cf::Value::Kind::kNull: return nullptr;
    case cf::Value::Kind::kBoolean: return *v.asBoolean();
    case cf::Value::Kind::kInteger: return *v.asInteger();
    case cf::Value::Kind::kReal: return *v.asDouble();
    case cf::Value::Kind::kString: return *v.asString();
    case cf::Value::Kind::kData: return Json{{"data", *v.asData()}};
    case cf::Value::Kind::kDate: return Json{{"date", *v.asDate()}};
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

// --- Parsing an application's tree in two passes: nodes first, then values referring to them.
struct Pending {
  Application* app;
  NodeId node;
  const Json* json;
};

class Parser {
 public:
  explicit Parser(WorldState& s) : s_(s) {}

  void app(const Json& j, std::size_t index) {
    std::string where = "apps[" + std::to_string(index) + "]";
    if (!j.is_object()) fail(where, "expected an object");
    Application& a = s_.apps.emplace_back();
    a.nodes.emplace_back();
    if (!j.contains("pid") || !j["pid"].is_number_integer() || j["pid"].get<std::int64_t>() <= 0 ||
        j["pid"].get<std::int64_t>() > INT32_MAX)
      fail(where + ".pid", "expected a positive 32-bit integer");
    a.pid = j["pid"].get<Pid>();
    if (j.contains("name")) a.name = str(j["name"], where + ".name");
    if (j.contains("bundleId")) a.bundleId = str(j["bundleId"], where + ".bundleId");
    if (j.contains("bundlePath")) a.bundlePath = str(j["bundlePath"], where + ".bundlePath");
    if (j.contains("executablePath")) a.executablePath = str(j["executablePath"], where + ".executablePath");
    std::string policy = j.contains("policy") ? str(j["policy"], where + ".policy") : "regular";
    if (policy == "regular") a.policy = ws::ActivationPolicy::kRegular;
    else if (policy == "accessory") a.policy = ws::ActivationPolicy::kAccessory;
    else if (policy == "prohibited") a.policy = ws::ActivationPolicy::kProhibited;
    else fail(where + ".policy", "expected regular, accessory or prohibited");
    a.terminated = boolAt(j, "terminated", false, where);
    a.hidden = boolAt(j, "hidden", false, where);
    a.hung = boolAt(j, "hung", false, where);
    a.activatesOnClick = boolAt(j, "activatesOnClick", false, where);
    a.program = boolAt(j, "program", false, where);
    if (j.contains("responseDelay")) a.responseDelaySeconds = num(j["responseDelay"], where + ".responseDelay");
    if (j.contains("tree")) tree(a, arrayOf(j["tree"], where + ".tree"), where);
    if (j.contains("attributes"))
      pending_.push_back({&a, 0, &objectOf(j["attributes"], where + ".attributes")});
    appJson_.push_back({&a, &j});
  }

  // The elements depth first in document order, which numbers those without a "nid". An
  // explicit stack: a scene may nest elements tens of thousands of levels deep.
  void tree(Application& a, const Json& top, const std::string& appWhere) {
    struct Level {
      const Json* list;  // "tree" or "children"
      std::size_t next;
      NodeId parent;
    };
    std::vector<Level> stack{{&top, 0, 0}};
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.list->size()) {
        stack.pop_back();
        continue;
      }
      const Json& j = (*level.list)[level.next++];
      const std::string where = elementWhere(appWhere, stack, j);
      const NodeId id = node(a, level.parent, j, where);
      if (j.contains("children"))
        stack.push_back({&arrayOf(j["children"], where + ".children"), 0, id});
    }
  }

  // How an error names an element being read: by its id, else by its path (shortened when
  // deep). `stack` ends with the list that holds it, just past it.
  template <class Levels>
  static std::string elementWhere(const std::string& appWhere, const Levels& stack, const Json& j) {
    if (j.is_object() && j.contains("id") && j["id"].is_string())
      return appWhere + " element \"" + j["id"].get<std::string>() + "\"";
    auto step = [&](std::size_t depth) {
      return (depth == 0 ? ".tree[" : ".children[") + std::to_string(stack[depth].next - 1) + "]";
    };
    std::string path = appWhere;
    constexpr std::size_t kShown = 8;
    if (stack.size() <= kShown) {
      for (std::size_t d = 0; d < stack.size(); ++d) path += step(d);
      return path;
    }
    return path + step(0) + ".." + step(stack.size() - 1) + " (" + std::to_string(stack.size()) +
           " levels deep)";
  }

  NodeId node(Application& a, NodeId parent, const Json& j, const std::string& where) {
    if (!j.is_object()) fail(where, "expected an element object");
    NodeId id;
    if (j.contains("nid")) {
      if (!j["nid"].is_number_integer() || j["nid"].get<std::int64_t>() <= 0) fail(where + ".nid", "expected a positive integer");
      id = j["nid"].get<NodeId>();
      if (id > 10'000'000) fail(where + ".nid", "too large");
    } else {
      id = a.nodes.size();
    }
    while (a.nodes.size() <= id) {
      a.nodes.emplace_back();
      a.nodes.back().id = a.nodes.size() - 1;
      a.nodes.back().destroyed = true;  // a gap in the numbering: no element
      a.nodes.back().hidden = true;
    }
    Node& n = a.nodes[id];
    if (!n.destroyed || !n.hidden || !n.attributes.empty()) fail(where + ".nid", "duplicate element number");
    n.destroyed = boolAt(j, "destroyed", false, where);
    n.hidden = boolAt(j, "hidden", false, where);
    n.id = id;
    n.parent = parent;
    a.nodes[parent].children.push_back(id);
    if (j.contains("id")) n.name = str(j["id"], where + ".id");
    n.secure = boolAt(j, "secure", false, where);
    if (j.contains("lazy")) n.lazyDelaySeconds = num(j["lazy"], where + ".lazy");
    if (j.contains("vanishAfterReads"))
      n.vanishAfterReads = intOf<int>(j["vanishAfterReads"], where + ".vanishAfterReads");
    if (j.contains("charWidth")) n.charWidth = num(j["charWidth"], where + ".charWidth");
    for (const char* key : {"settable", "actions", "timeoutAttributes"}) {
      if (!j.contains(key)) continue;
      if (!j[key].is_array()) fail(where + "." + key, "expected an array of strings");
      for (const auto& x : j[key]) {
        std::string v = str(x, where + "." + key);
        if (std::string_view(key) == "settable") n.settable.insert(v);
        else if (std::string_view(key) == "actions") n.actions.push_back(v);
        else n.timeoutAttributes.insert(v);
      }
    }
    pending_.push_back({&a, id, &j});
    return id;
  }

  NodeId ref(const Application& a, const std::string& name, const std::string& where) {
    if (name == "@app") return 0;
    if (!name.empty() && name[0] == '#') {
      try {
        return std::stoull(name.substr(1));
      } catch (const std::exception&) {
        fail(where, "bad element number " + name);
      }
    }
    NodeId id = a.find(name);
    if (id == 0) fail(where, "no element with id " + name);
    return id;
  }

  // A value's JSON with its {"array": ...} wrappers taken off.
  static const Json& unwrapped(const Json& value) {
    const Json* j = &value;
    while (j->is_object() && j->contains("array")) {
      for (const char* form : {"attributed", "point", "size", "rect", "range", "element"})
        if (j->contains(form)) return *j;
      j = &(*j)["array"];
    }
    return *j;
  }

  // Arrays are built with an explicit stack, innermost first.
  ax::Value value(const Application& a, const Json& root, const std::string& where) {
    struct Level {
      const Json* items;
      std::size_t next;
      std::vector<ax::Value> built;
    };
    const Json& r = unwrapped(root);
    if (!r.is_array()) return scalarValue(a, r, where);
    std::vector<Level> stack;
    stack.push_back({&r, 0, {}});
    while (true) {
      Level& top = stack.back();
      ax::Value done;
      if (top.next == top.items->size()) {
        done = ax::Value::array(std::move(top.built));
        stack.pop_back();
        if (stack.empty()) return done;
      } else {
        const Json& child = unwrapped((*top.items)[top.next]);
        if (child.is_array()) {
          if (stack.size() == kMaxValueDepth) failTooDeep(where);
          stack.push_back({&child, 0, {}});
          continue;
        }
        done = scalarValue(a, child, where);
      }
      Level& parent = stack.back();
      parent.built.push_back(std::move(done));
      ++parent.next;
    }
  }

  // Every form of value but arrays.
  ax::Value scalarValue(const Application& a, const Json& j, const std::string& where) {
    if (j.is_null()) return ax::Value();
    if (j.is_string()) return ax::Value::string(j.get<std::string>());
    if (j.is_boolean()) return ax::Value::boolean(j.get<bool>());
    if (j.is_number_integer()) return ax::Value::integer(j.get<std::int64_t>());
    if (j.is_number()) return ax::Value::real(j.get<double>());
    if (j.contains("attributed")) return ax::Value::attributedString(str(j["attributed"], where));
    if (j.contains("point")) return ax::Value::point(pointOf(j["point"], where));
    if (j.contains("size")) {
      auto p = pointOf(j["size"], where);
      return ax::Value::size({p.x, p.y});
    }
    if (j.contains("rect")) return ax::Value::rect(rectOf(j["rect"], where));
    if (j.contains("range")) {
      const Json& r = j["range"];
      if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer())
        fail(where, "expected [location, length]");
      return ax::Value::range({r[0].get<std::int64_t>(), r[1].get<std::int64_t>()});
    }
    if (j.contains("element")) {
      Pid pid = j.contains("pid") ? intOf<Pid>(j["pid"], where + ".pid") : a.pid;
      std::string name = str(j["element"], where);
      if (pid != a.pid) {
        const Application* other = s_.app(pid);
        if (!other) fail(where, "no application with pid " + std::to_string(pid));
        return ax::Value::element(ax::Element::node(pid, ref(*other, name, where)));
      }
      return ax::Value::element(ax::Element::node(pid, ref(a, name, where)));
    }
    if (j.contains("other")) return ax::Value::other(str(j["other"], where));
    if (j.contains("real")) return ax::Value::real(num(j["real"], where));
    fail(where, "unknown value form");
  }

  Effect effect(const Application& a, const Json& j, const std::string& where) {
    if (!j.is_object() || !j.contains("do")) fail(where, "expected an effect with \"do\"");
    Effect e;
    std::string kind = str(j["do"], where + ".do");
    static const std::map<std::string, Effect::Kind> kinds = {
        {"set", Effect::Kind::kSetAttribute}, {"focus", Effect::Kind::kFocus},       {"show", Effect::Kind::kShow},
        {"hide", Effect::Kind::kHide},        {"moveWindow", Effect::Kind::kMoveWindow}, {"activate", Effect::Kind::kActivate},
        {"destroy", Effect::Kind::kDestroy},  {"insertText", Effect::Kind::kInsertText}, {"terminate", Effect::Kind::kTerminate},
        {"notify", Effect::Kind::kNotify},    {"selectAll", Effect::Kind::kSelectAll}};
    auto it = kinds.find(kind);
    if (it == kinds.end()) fail(where + ".do", "unknown effect " + kind);
    e.kind = it->second;
    if (j.contains("pid")) e.pid = intOf<Pid>(j["pid"], where + ".pid");
    const Application* owner = &a;
    if (e.pid != 0 && e.pid != a.pid) owner = s_.app(e.pid);
    if (j.contains("target")) {
      if (!owner) fail(where + ".pid", "no application with that pid");
      e.node = ref(*owner, str(j["target"], where + ".target"), where + ".target");
    }
    if (j.contains("attribute")) e.attribute = str(j["attribute"], where + ".attribute");
    if (j.contains("valueFrom")) {
      if (!owner) fail(where + ".pid", "no application with that pid");
      e.valueFrom = ref(*owner, str(j["valueFrom"], where + ".valueFrom"), where + ".valueFrom");
    }
    if (j.contains("value")) e.value = value(owner ? *owner : a, j["value"], where + ".value");
    if (j.contains("text")) e.text = str(j["text"], where + ".text");
    if (j.contains("notification")) e.notification = str(j["notification"], where + ".notification");
    if (j.contains("frame")) e.rect = rectOf(j["frame"], where + ".frame");
    if (j.contains("window")) e.window = intOf<WindowNumber>(j["window"], where + ".window");
    if (j.contains("delay")) e.delaySeconds = num(j["delay"], where + ".delay");
    return e;
  }
  std::vector<Effect> effects(const Application& a, const Json& j, const std::string& where) {
    if (!j.is_array()) fail(where, "expected an array of effects");
    std::vector<Effect> out;
    std::size_t i = 0;
    for (const auto& x : j) out.push_back(effect(a, x, where + "[" + std::to_string(i++) + "]"));
    return out;
  }

  void finish() {
    for (const auto& p : pending_) {
      Node& n = p.app->nodes[p.node];
      const Json& j = *p.json;
      std::string where = "app " + std::to_string(p.app->pid) + " element " + (n.name.empty() ? "#" + std::to_string(n.id) : n.name);
      if (p.node == 0) {  // the application's "attributes"
        for (const auto& [k, v] : j.items())
          n.set(k, value(*p.app, v, "app " + std::to_string(p.app->pid) + ".attributes." + k));
        continue;
      }
      static const std::pair<const char*, const char*> shorthands[] = {
          {"role", "AXRole"}, {"subrole", "AXSubrole"}, {"title", "AXTitle"}, {"description", "AXDescription"},
          {"help", "AXHelp"}, {"roleDescription", "AXRoleDescription"}, {"placeholder", "AXPlaceholderValue"},
          {"identifier", "AXIdentifier"}};
      for (const auto& [key, attr] : shorthands)
        if (j.contains(key)) n.set(attr, ax::Value::string(str(j[key], where + "." + key)));
      if (j.contains("value")) n.set("AXValue", value(*p.app, j["value"], where + ".value"));
      if (j.contains("frame")) n.frame(rectOf(j["frame"], where + ".frame"));
      for (const auto& [key, attr] : {std::pair{"enabled", "AXEnabled"}, std::pair{"focusedAttr", "AXFocused"},
                                      std::pair{"selected", "AXSelected"}, std::pair{"modal", "AXModal"}})
        if (j.contains(key)) n.set(attr, ax::Value::boolean(boolOf(j[key], where + "." + key)));
      if (j.contains("attributes")) {
        if (!j["attributes"].is_object()) fail(where + ".attributes", "expected an object");
        for (const auto& [k, v] : j["attributes"].items()) n.set(k, value(*p.app, v, where + ".attributes." + k));
      }
      if (j.contains("on")) {
        if (!j["on"].is_object()) fail(where + ".on", "expected an object");
        for (const auto& [k, v] : j["on"].items()) {
          auto list = effects(*p.app, v, where + ".on." + k);
          if (k == "click") n.onClick = std::move(list);
          else if (k == "type") n.onType = std::move(list);
          else if (k == "scroll") n.onScroll = std::move(list);
          else if (k == "valueSet") n.onValueSet = std::move(list);
          else n.onAction[k] = std::move(list);
        }
      }
    }
    for (const auto& [a, j] : appJson_) {
      std::string where = "app " + std::to_string(a->pid);
      if (j->contains("focused")) a->focused = ref(*a, str((*j)["focused"], where + ".focused"), where + ".focused");
      if (j->contains("focusedWindow"))
        a->focusedWindow =
            ref(*a, str((*j)["focusedWindow"], where + ".focusedWindow"), where + ".focusedWindow");
      if (j->contains("mainWindow"))
        a->mainWindow =
            ref(*a, str((*j)["mainWindow"], where + ".mainWindow"), where + ".mainWindow");
      if (j->contains("menuShortcuts")) {
        std::size_t i = 0;
        for (const auto& m : arrayOf((*j)["menuShortcuts"], where + ".menuShortcuts")) {
          const std::string item = indexed(where + ".menuShortcuts", i++);
          objectOf(m, item);
          MenuShortcut ms;
          if (m.contains("keyCode"))
            ms.keyCode = intOf<std::uint16_t>(m["keyCode"], item + ".keyCode");
          else ms.keyCode = keyCodeFor(str(m.value("key", Json("")), where + ".menuShortcuts.key"), where);
          if (m.contains("modifiers"))
            for (const auto& x : arrayOf(m["modifiers"], item + ".modifiers"))
              ms.modifiers |= modifierFlag(str(x, item + ".modifiers"), item + ".modifiers");
          if (m.contains("title")) ms.title = str(m["title"], item + ".title");
          if (m.contains("effects")) ms.effects = effects(*a, m["effects"], item + ".effects");
          a->menuShortcuts.push_back(std::move(ms));
        }
      }
      if (j->contains("wake")) {
        const Json& w = (*j)["wake"];
        if (!w.is_object() || !w.contains("attribute")) fail(where + ".wake", "expected an object with an attribute");
        a->wakeAttribute = str(w["attribute"], where + ".wake.attribute");
        if (w.contains("effects")) a->onWake = effects(*a, w["effects"], where + ".wake.effects");
      }
      if (j->contains("browser")) {
        const Json& b = objectOf((*j)["browser"], where + ".browser");
        BrowserScripting bs;
        bs.javascriptEnabled = boolAt(b, "javascriptEnabled", true, where + ".browser");
        bs.defaultResult = strAt(b, "defaultResult", std::string(), where + ".browser");
        if (b.contains("answers")) {
          std::size_t i = 0;
          for (const auto& x : arrayOf(b["answers"], where + ".browser.answers")) {
            const std::string item = indexed(where + ".browser.answers", i++);
            objectOf(x, item);
            bs.answers.push_back({strAt(x, "contains", std::string(), item),
                                  strAt(x, "result", std::string(), item),
                                  strAt(x, "error", std::string(), item)});
          }
        }
        a->browser = std::move(bs);
      }
    }
  }

  // Key names and modifiers as every program names them (platform/Keys.h).
  static std::uint16_t keyCodeFor(const std::string& key, const std::string& where) {
    const auto parsed = keys::parseCombination(key);
    const auto* combination = std::get_if<keys::Combination>(&parsed);
    if (combination == nullptr || !combination->modifiers.empty()) fail(where, "unknown key " + key);
    return combination->keyCode;
  }
  static std::uint64_t modifierFlag(const std::string& m, const std::string& where) {
    if (std::optional<keys::Modifier> modifier = keys::modifier(base::text::lowercased(m))) {
      return modifier->flag;
    }
    fail(where, "unknown modifier " + m);
  }

 private:
  WorldState& s_;
  std::vector<Pending> pending_;
  std::vector<std::pair<Application*, const Json*>> appJson_;
};

WorldState parse(const Json& doc) {
  if (!doc.is_object()) fail("scene", "expected an object");
  WorldState s;
  if (doc.contains("screens")) {
    std::size_t i = 0;
    for (const auto& j : arrayOf(doc["screens"], "screens")) {
      std::string where = indexed("screens", i++);
      objectOf(j, where);
      screens::Screen& sc =
          s.addScreen(rectOf(j.contains("frame") ? j["frame"] : Json(), where + ".frame"), 2);
      if (j.contains("visibleFrame")) sc.visibleFrame = rectOf(j["visibleFrame"], where + ".visibleFrame");
      if (j.contains("backingScale")) sc.backingScaleFactor = num(j["backingScale"], where + ".backingScale");
      if (j.contains("safeAreaTop")) sc.safeAreaTopInset = num(j["safeAreaTop"], where + ".safeAreaTop");
      if (j.contains("auxiliaryTopLeft"))
        sc.auxiliaryTopLeftArea = rectOf(j["auxiliaryTopLeft"], where + ".auxiliaryTopLeft");
      if (j.contains("auxiliaryTopRight"))
        sc.auxiliaryTopRightArea = rectOf(j["auxiliaryTopRight"], where + ".auxiliaryTopRight");
      if (j.contains("number"))
        sc.screenNumber = intOf<std::uint32_t>(j["number"], where + ".number");
    }
  }
  if (doc.contains("mouse")) s.mouse = pointOf(doc["mouse"], "mouse");
  if (doc.contains("cursor")) {
    const Json& c = doc["cursor"];
    if (c.is_string()) s.cursor.standard = c.get<std::string>();
    else if (c.is_object()) {
      if (c.contains("standard")) s.cursor.standard = str(c["standard"], "cursor.standard");
      if (c.contains("tiffBase64")) s.cursor.customTIFF = str(c["tiffBase64"], "cursor.tiffBase64");
      s.cursor.unavailable = boolAt(c, "unavailable", false, "cursor");
    } else fail("cursor", "expected a name or an object");
  }
  if (doc.contains("trust")) {
    const Json& trust = objectOf(doc["trust"], "trust");
    s.trust.accessibility = boolAt(trust, "accessibility", true, "trust");
    s.trust.screenRecording = boolAt(trust, "screenRecording", true, "trust");
  }
  s.trustPrompts = intAt<int>(doc, "trustPrompts", 0, "scene");
  s.frontmost = intAt<Pid>(doc, "frontmost", 0, "scene");
  Parser parser(s);
  if (doc.contains("apps")) {
    if (!doc["apps"].is_array()) fail("apps", "expected an array");
    s.apps.reserve(doc["apps"].size());  // the parser keeps pointers to the applications
    std::size_t i = 0;
    for (const auto& j : doc["apps"]) parser.app(j, i++);
  }
  parser.finish();
  if (doc.contains("windows")) {
    std::size_t i = 0;
    for (const auto& j : arrayOf(doc["windows"], "windows")) {
      std::string where = indexed("windows", i++);
      if (!j.is_object() || !j.contains("number")) fail(where, "expected a window with a number");
      Window w;
      w.number = intOf<WindowNumber>(j["number"], where + ".number");
      w.ownerPid = intAt<Pid>(j, "pid", 0, where);
      const Application* owner = s.app(w.ownerPid);
      w.ownerName = j.contains("owner") ? str(j["owner"], where + ".owner") : (owner && owner->name ? *owner->name : "");
      if (j.contains("name")) w.name = str(j["name"], where + ".name");
      w.layer = intAt<std::int64_t>(j, "layer", 0, where);
      if (j.contains("bounds")) w.bounds = rectOf(j["bounds"], where + ".bounds");
      w.alpha = numAt(j, "alpha", 1.0, where);
      w.onScreen = boolAt(j, "onScreen", true, where);
      w.desktopElement = boolAt(j, "desktop", false, where);
      if (j.contains("axWindow")) {
        if (!owner) fail(where + ".axWindow", "the owner is no application of the scene");
        w.axWindow =
            j["axWindow"].is_number_integer()
                ? intOf<NodeId>(j["axWindow"], where + ".axWindow")
                : parser.ref(*owner, str(j["axWindow"], where + ".axWindow"), where + ".axWindow");
      }
      w.surface = strAt(j, "surface", std::string(), where);
      w.ignoresMouseEvents = boolAt(j, "ignoresMouseEvents", false, where);
      if (j.contains("entry")) {
        for (const auto& [k, v] : objectOf(j["entry"], where + ".entry").items())
          w.entryOverrides[k] = cfOf(v, where + ".entry." + k);
      }
      s.windows.push_back(std::move(w));
    }
  }
  if (doc.contains("hotKeys")) {
    if (!doc["hotKeys"].is_array()) fail("hotKeys", "expected an array");
    for (const auto& j : doc["hotKeys"]) {
      if (!j.is_object()) fail("hotKeys", "expected objects");
      HotKey k;
      k.pid = j.value("pid", Pid{0});
      k.keyCode = j.value("keyCode", std::uint32_t{0});
      k.modifiers = j.value("modifiers", std::uint32_t{0});
      k.signature = j.value("signature", std::uint32_t{0});
      k.id = j.value("id", std::uint32_t{0});
      k.ref = j.value("ref", std::uint64_t{0});
      s.hotKeys.push_back(k);
    }
  }
  if (doc.contains("spotlight")) {
    std::size_t i = 0;
    for (const auto& j : arrayOf(doc["spotlight"], "spotlight")) {
      const std::string where = indexed("spotlight", i++);
      objectOf(j, where);
      SpotlightRecord r;
      if (j.contains("attributes")) {
        for (const auto& [k, v] : objectOf(j["attributes"], where + ".attributes").items())
          r.attributes[k] = cfOf(v, where + ".attributes." + k);
      } else {
        if (j.contains("bundleId"))
          r.attributes["kMDItemCFBundleIdentifier"] =
              cf::Value::string(str(j["bundleId"], where + ".bundleId"));
        if (j.contains("name"))
          r.attributes["kMDItemDisplayName"] = cf::Value::string(str(j["name"], where + ".name"));
        if (j.contains("path"))
          r.attributes["kMDItemPath"] = cf::Value::string(str(j["path"], where + ".path"));
        if (j.contains("uses"))
          r.attributes["kMDItemUseCount"] =
              cf::Value::integer(intOf<std::int64_t>(j["uses"], where + ".uses"));
        if (j.contains("lastUsed")) {
          const Json& d = j["lastUsed"];
          if (d.is_number()) r.attributes["kMDItemLastUsedDate"] = cf::Value::date(d.get<double>());
          else if (auto t = d.is_string() ? isoDate(d.get<std::string>()) : std::nullopt)
            r.attributes["kMDItemLastUsedDate"] = cf::Value::date(*t);
          else
            fail(where + ".lastUsed",
                 "expected seconds since 1970 or \"YYYY-MM-DD[THH:MM:SS[Z]]\"");
        }
        r.attributes["kMDItemContentType"] = cf::Value::string("com.apple.application-bundle");
      }
      s.spotlight.push_back(std::move(r));
    }
  }
  if (doc.contains("symbols")) {
    const Json& symbols = objectOf(doc["symbols"], "symbols");
    s.symbols.skyLight = boolAt(symbols, "skyLight", true, "symbols");
    if (symbols.contains("missing")) {
      std::size_t i = 0;
      for (const auto& x : arrayOf(symbols["missing"], "symbols.missing"))
        s.symbols.missing.insert(str(x, indexed("symbols.missing", i++)));
    }
  }
  if (doc.contains("failures")) {
    const Json& f = objectOf(doc["failures"], "failures");
    s.failures.eventSourceCreation = boolAt(f, "eventSourceCreation", false, "failures");
    s.failures.eventCreation = boolAt(f, "eventCreation", false, "failures");
    s.failures.eventRecordMissing = boolAt(f, "eventRecordMissing", false, "failures");
    s.failures.windowListUnavailable = boolAt(f, "windowListUnavailable", false, "failures");
    s.failures.spotlightUnavailable = boolAt(f, "spotlightUnavailable", false, "failures");
    s.failures.scriptCreation = boolAt(f, "scriptCreation", false, "failures");
    if (f.contains("observerCreateError") && f["observerCreateError"].is_number_integer())
      s.failures.observerCreateError = f["observerCreateError"].get<ax::AXError>();
    if (f.contains("eventHandlerInstallError"))
      s.failures.eventHandlerInstallError =
          intOf<std::int32_t>(f["eventHandlerInstallError"], "failures.eventHandlerInstallError");
    if (f.contains("windowMoves")) {
      std::size_t i = 0;
      for (const auto& m : arrayOf(f["windowMoves"], "failures.windowMoves")) {
        const std::string where = indexed("failures.windowMoves", i++);
        objectOf(m, where);
        s.failures.windowMoves.push_back(
            {intAt<WindowNumber>(m, "window", 0, where), intAt<int>(m, "afterReads", 1, where),
             rectOf(m.contains("frame") ? m["frame"] : Json(), where + ".frame")});
      }
    }
  }
  // Bookkeeping written back by the desktop.
  s.noticeSeq = intAt<std::uint64_t>(doc, "noticeSeq", 0, "scene");
  s.activationSeq = intAt<std::uint64_t>(doc, "activationSeq", 0, "scene");
  s.eventSeq = intAt<std::uint64_t>(doc, "eventSeq", 0, "scene");
  if (doc.contains("notices")) {
    std::size_t i = 0;
    for (const auto& n : arrayOf(doc["notices"], "notices")) {
      const std::string where = indexed("notices", i++);
      objectOf(n, where);
      s.notices.push_back({intAt<std::uint64_t>(n, "seq", 0, where), intAt<Pid>(n, "pid", 0, where),
                           intAt<NodeId>(n, "node", 0, where),
                           strAt(n, "name", std::string(), where)});
    }
  }
  if (doc.contains("activations")) {
    std::size_t i = 0;
    for (const auto& n : arrayOf(doc["activations"], "activations")) {
      const std::string where = indexed("activations", i++);
      objectOf(n, where);
      s.activations.push_back(
          {intAt<std::uint64_t>(n, "seq", 0, where), intAt<Pid>(n, "pid", 0, where)});
    }
  }
  if (doc.contains("receivedScripts")) {
    std::size_t i = 0;
    for (const auto& x : arrayOf(doc["receivedScripts"], "receivedScripts"))
      s.receivedScripts.push_back(str(x, indexed("receivedScripts", i++)));
  }
  if (doc.contains("scheduled")) {
    std::size_t i = 0;
    for (const auto& x : arrayOf(doc["scheduled"], "scheduled")) {
      const std::string where = indexed("scheduled", i++);
      objectOf(x, where);
      ScheduledEffect se;
      se.dueNs = intAt<std::int64_t>(x, "dueNs", 0, where);
      se.pid = intAt<Pid>(x, "pid", 0, where);
      se.origin = intAt<NodeId>(x, "origin", 0, where);
      const Application* a = s.app(se.pid);
      if (!a || !x.contains("effect")) continue;
      se.effect = parser.effect(*a, x["effect"], where + ".effect");
      s.scheduled.push_back(std::move(se));
    }
  }
  return s;
}

// --- Writing ---
Json valueJson(const ax::Value& v, Pid ownPid) {
  switch (v.kind()) {
    case ax::Value::Kind::kNone: return nullptr;
    case ax::Value::Kind::kString: return *v.asString();
    case ax::Value::Kind::kAttributedString: return Json{{"attributed", *v.plainText()}};
    case ax::Value::Kind::kNumber:
      if (v.asInteger()) return *v.asInteger();
      return Json{{"real", *v.asDouble()}};
    case ax::Value::Kind::kBoolean: return *v.asBoolean();
    case ax::Value::Kind::kPoint: return Json{{"point", pointJson(*v.asPoint())}};
    case ax::Value::Kind::kSize: return Json{{"size", Json::array({v.asSize()->width, v.asSize()->height})}};
    case ax::Value::Kind::kRect: return Json{{"rect", rectJson(*v.asRect())}};
    case ax::Value::Kind::kRange: return Json{{"range", Json::array({v.asRange()->location, v.asRange()->length})}};
    case ax::Value::Kind::kElement: {
      const ax::Element& e = *v.asElement();
      Json j = {{"element", e.nodeId() == 0 ? std::string("@app") : "#" + std::to_string(e.nodeId())}};
      if (e.pid() != ownPid) j["pid"] = e.pid();
      return j;
    }
    case ax::Value::Kind::kArray: {
      Json a = Json::array();
      for (const auto& x : *v.asArray()) a.push_back(valueJson(x, ownPid));
      return Json{{"array", a}};
    }
    case ax::Value::Kind::kOther:
    case ax::Value::Kind::kError:
      return Json{{"other", v.description()}};
  }
  return nullptr;
}

Json effectJson(const Effect& e, Pid ownPid) {
  Json j = {{"do", std::string(effectKindName(e.kind))}};
  if (e.pid != 0) j["pid"] = e.pid;
  if (e.node) j["target"] = "#" + std::to_string(*e.node);
  if (!e.attribute.empty()) j["attribute"] = e.attribute;
  if (e.valueFrom) j["valueFrom"] = "#" + std::to_string(*e.valueFrom);
  if (!e.value.isNone()) j["value"] = valueJson(e.value, e.pid != 0 ? e.pid : ownPid);
  if (!e.text.empty()) j["text"] = e.text;
  if (!e.notification.empty()) j["notification"] = e.notification;
  if (e.kind == Effect::Kind::kMoveWindow) j["frame"] = rectJson(e.rect);
  if (e.window) j["window"] = *e.window;
  if (e.delaySeconds != 0) j["delay"] = e.delaySeconds;
  return j;
}
Json effectsJson(const std::vector<Effect>& list, Pid pid) {
  Json a = Json::array();
  for (const auto& e : list) a.push_back(effectJson(e, pid));
  return a;
}

Json nodeJson(const Application& a, const Node& n) {
  Json j = {{"nid", n.id}};
  if (!n.name.empty()) j["id"] = n.name;
  if (n.hidden) j["hidden"] = true;
  if (n.destroyed) j["destroyed"] = true;
  if (n.secure) j["secure"] = true;
  if (n.lazyDelaySeconds >= 0) j["lazy"] = n.lazyDelaySeconds;
  if (n.vanishAfterReads >= 0) j["vanishAfterReads"] = n.vanishAfterReads;
  if (n.charWidth != 8) j["charWidth"] = n.charWidth;
  Json attrs = Json::object();
  for (const auto& [k, v] : n.attributes) attrs[k] = valueJson(v, a.pid);
  if (!attrs.empty()) j["attributes"] = attrs;
  if (!n.settable.empty()) j["settable"] = Json(std::vector<std::string>(n.settable.begin(), n.settable.end()));
  if (!n.actions.empty()) j["actions"] = n.actions;
  if (!n.timeoutAttributes.empty())
    j["timeoutAttributes"] = Json(std::vector<std::string>(n.timeoutAttributes.begin(), n.timeoutAttributes.end()));
  Json on = Json::object();
  for (const auto& [k, v] : n.onAction) on[k] = effectsJson(v, a.pid);
  if (!n.onClick.empty()) on["click"] = effectsJson(n.onClick, a.pid);
  if (!n.onType.empty()) on["type"] = effectsJson(n.onType, a.pid);
  if (!n.onScroll.empty()) on["scroll"] = effectsJson(n.onScroll, a.pid);
  if (!n.onValueSet.empty()) on["valueSet"] = effectsJson(n.onValueSet, a.pid);
  if (!on.empty()) j["on"] = on;
  if (!n.children.empty()) {
    Json c = Json::array();
    for (NodeId id : n.children)
      if (const Node* cn = a.node(id); cn && cn->parent == n.id) c.push_back(nodeJson(a, *cn));
    j["children"] = c;
  }
  return j;
}

const char* policyName(ws::ActivationPolicy p) {
  switch (p) {
    case ws::ActivationPolicy::kRegular: return "regular";
    case ws::ActivationPolicy::kAccessory: return "accessory";
    case ws::ActivationPolicy::kProhibited: return "prohibited";
  }
  return "regular";
}

}  // namespace

std::optional<WorldState> parseScene(std::string_view json, std::string* error) {
  Json doc;
  try {
    doc = Json::parse(json.begin(), json.end());
  } catch (const Json::exception& e) {
    // Where it went wrong ("parse error at line 3, column 7: ..."), without the library's tag.
    std::string what = e.what();
    if (auto tag = what.find("] "); what.starts_with("[json.exception") && tag != std::string::npos)
      what.erase(0, tag + 2);
    if (error) *error = "the scene is not valid JSON: " + what;
    return std::nullopt;
  }
  try {
    return parse(doc);
  } catch (const std::exception& e) {
    if (error) *error = std::string("scene: ") + e.what();
    return std::nullopt;
  }
}

std::string sceneToJson(const WorldState& s) {
  Json doc = Json::object();
  Json screensJ = Json::array();
  for (const auto& sc : s.screens) {
    Json j = {{"frame", rectJson(sc.frame)}, {"visibleFrame", rectJson(sc.visibleFrame)},
              {"backingScale", sc.backingScaleFactor}, {"safeAreaTop", sc.safeAreaTopInset}, {"number", sc.screenNumber}};
    if (sc.auxiliaryTopLeftArea) j["auxiliaryTopLeft"] = rectJson(*sc.auxiliaryTopLeftArea);
    if (sc.auxiliaryTopRightArea) j["auxiliaryTopRight"] = rectJson(*sc.auxiliaryTopRightArea);
    screensJ.push_back(j);
  }
  doc["screens"] = screensJ;
  doc["mouse"] = pointJson(s.mouse);
  Json cursor = {{"standard", s.cursor.standard}};
  if (s.cursor.customTIFF) cursor["tiffBase64"] = *s.cursor.customTIFF;
  if (s.cursor.unavailable) cursor["unavailable"] = true;
  doc["cursor"] = cursor;
  doc["trust"] = {{"accessibility", s.trust.accessibility}, {"screenRecording", s.trust.screenRecording}};
  doc["trustPrompts"] = s.trustPrompts;
  doc["frontmost"] = s.frontmost;
  Json apps = Json::array();
  for (const auto& a : s.apps) {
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
    if (!a.nodes.empty()) {
      Json attrs = Json::object();
      for (const auto& [k, v] : a.nodes[0].attributes) attrs[k] = valueJson(v, a.pid);
      if (!attrs.empty()) j["attributes"] = attrs;
      Json tree = Json::array();
      for (NodeId id : a.nodes[0].children)
        if (const Node* n = a.node(id); n && n->parent == 0) tree.push_back(nodeJson(a, *n));
      j["tree"] = tree;
    }
    if (a.focused) j["focused"] = "#" + std::to_string(a.focused);
    if (a.focusedWindow) j["focusedWindow"] = "#" + std::to_string(a.focusedWindow);
    if (a.mainWindow) j["mainWindow"] = "#" + std::to_string(a.mainWindow);
    if (!a.menuShortcuts.empty()) {
      Json ms = Json::array();
      for (const auto& m : a.menuShortcuts) {
        Json mj = {{"keyCode", m.keyCode}, {"title", m.title}, {"effects", effectsJson(m.effects, a.pid)}};
        Json mods = Json::array();
        if (m.modifiers & 0x100000) mods.push_back("cmd");
        if (m.modifiers & 0x20000) mods.push_back("shift");
        if (m.modifiers & 0x80000) mods.push_back("option");
        if (m.modifiers & 0x40000) mods.push_back("ctrl");
        mj["modifiers"] = mods;
        ms.push_back(mj);
      }
      j["menuShortcuts"] = ms;
    }
    if (!a.wakeAttribute.empty()) j["wake"] = {{"attribute", a.wakeAttribute}, {"effects", effectsJson(a.onWake, a.pid)}};
    if (a.browser) {
      Json answers = Json::array();
      for (const auto& x : a.browser->answers) {
        Json aj = {{"contains", x.contains}, {"result", x.result}};
        if (!x.error.empty()) aj["error"] = x.error;
        answers.push_back(aj);
      }
      j["browser"] = {{"javascriptEnabled", a.browser->javascriptEnabled}, {"answers", answers},
                      {"defaultResult", a.browser->defaultResult}};
    }
    apps.push_back(j);
  }
  doc["apps"] = apps;
  Json windows = Json::array();
  for (const auto& w : s.windows) {
    Json j = {{"number", w.number}, {"pid", w.ownerPid}, {"owner", w.ownerName}, {"layer", w.layer},
              {"bounds", rectJson(w.bounds)}, {"alpha", w.alpha}, {"onScreen", w.onScreen}};
    if (w.name) j["name"] = *w.name;
    if (w.desktopElement) j["desktop"] = true;
    if (w.axWindow) j["axWindow"] = w.axWindow;
    if (!w.surface.empty()) j["surface"] = w.surface;
    if (w.ignoresMouseEvents) j["ignoresMouseEvents"] = true;
    if (!w.entryOverrides.empty()) {
      Json e = Json::object();
      for (const auto& [k, v] : w.entryOverrides) e[k] = cfJson(v);
      j["entry"] = e;
    }
    windows.push_back(j);
  }
  doc["windows"] = windows;
  if (!s.hotKeys.empty()) {
    Json keys = Json::array();
    for (const auto& k : s.hotKeys)
      keys.push_back({{"pid", k.pid},
                      {"keyCode", k.keyCode},
                      {"modifiers", k.modifiers},
                      {"signature", k.signature},
                      {"id", k.id},
                      {"ref", k.ref}});
    doc["hotKeys"] = keys;
  }
  Json spot = Json::array();
  for (const auto& r : s.spotlight) {
    Json attrs = Json::object();
    for (const auto& [k, v] : r.attributes) attrs[k] = cfJson(v);
    spot.push_back({{"attributes", attrs}});
  }
  doc["spotlight"] = spot;
  doc["symbols"] = {{"skyLight", s.symbols.skyLight},
                    {"missing", std::vector<std::string>(s.symbols.missing.begin(), s.symbols.missing.end())}};
  Json f = {{"eventSourceCreation", s.failures.eventSourceCreation}, {"eventCreation", s.failures.eventCreation},
            {"eventRecordMissing", s.failures.eventRecordMissing}, {"windowListUnavailable", s.failures.windowListUnavailable},
            {"spotlightUnavailable", s.failures.spotlightUnavailable}, {"scriptCreation", s.failures.scriptCreation}};
  if (s.failures.observerCreateError) f["observerCreateError"] = *s.failures.observerCreateError;
  if (s.failures.eventHandlerInstallError)
    f["eventHandlerInstallError"] = *s.failures.eventHandlerInstallError;
  Json moves = Json::array();
  for (const auto& m : s.failures.windowMoves) moves.push_back({{"window", m.window}, {"afterReads", m.afterReads}, {"frame", rectJson(m.to)}});
  f["windowMoves"] = moves;
  doc["failures"] = f;
  doc["noticeSeq"] = s.noticeSeq;
  doc["activationSeq"] = s.activationSeq;
  doc["eventSeq"] = s.eventSeq;
  Json notices = Json::array();
  for (const auto& n : s.notices) notices.push_back({{"seq", n.seq}, {"pid", n.pid}, {"node", n.node}, {"name", n.name}});
  doc["notices"] = notices;
  Json acts = Json::array();
  for (const auto& a : s.activations) acts.push_back({{"seq", a.seq}, {"pid", a.pid}});
  doc["activations"] = acts;
  doc["receivedScripts"] = s.receivedScripts;
  Json sch = Json::array();
  for (const auto& x : s.scheduled) {
    const Application* a = s.app(x.pid);
    sch.push_back({{"dueNs", x.dueNs}, {"pid", x.pid}, {"origin", x.origin}, {"effect", effectJson(x.effect, a ? a->pid : x.pid)}});
  }
  doc["scheduled"] = sch;
  return doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform::sim

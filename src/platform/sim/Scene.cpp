// Scene documents <-> WorldState.
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <variant>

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
cf::Value cfOf(const Json& j) {
  if (j.is_null()) return {};
  if (j.is_boolean()) return cf::Value::boolean(j.get<bool>());
  if (j.is_number_integer()) return cf::Value::integer(j.get<std::int64_t>());
  if (j.is_number()) return cf::Value::real(j.get<double>());
  if (j.is_string()) return cf::Value::string(j.get<std::string>());
  if (j.is_array()) {
    cf::Array a;
    for (const auto& x : j) a.push_back(cfOf(x));
    return cf::Value::array(std::move(a));
  }
  if (j.size() == 1 && j.contains("date") && j["date"].is_number()) return cf::Value::date(j["date"].get<double>());
  if (j.size() == 1 && j.contains("data") && j["data"].is_string()) return cf::Value::data(j["data"].get<std::string>());
  cf::Dictionary d;
  for (const auto& [k, v] : j.items()) d[k] = cfOf(v);
  return cf::Value::dictionary(std::move(d));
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
    a.terminated = j.value("terminated", false);
    a.hidden = j.value("hidden", false);
    a.hung = j.value("hung", false);
    a.activatesOnClick = j.value("activatesOnClick", false);
    if (j.contains("responseDelay")) a.responseDelaySeconds = num(j["responseDelay"], where + ".responseDelay");
    // Nodes.
    if (j.contains("tree")) {
      if (!j["tree"].is_array()) fail(where + ".tree", "expected an array");
      std::size_t i = 0;
      for (const auto& c : j["tree"]) node(a, 0, c, where + ".tree[" + std::to_string(i++) + "]");
    }
    if (j.contains("attributes")) pending_.push_back({&a, 0, &j["attributes"]});
    appJson_.push_back({&a, &j});
  }

  void node(Application& a, NodeId parent, const Json& j, const std::string& where) {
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
    n.destroyed = j.value("destroyed", false);
    n.hidden = j.value("hidden", false);
    n.id = id;
    n.parent = parent;
    a.nodes[parent].children.push_back(id);
    if (j.contains("id")) n.name = str(j["id"], where + ".id");
    n.secure = j.value("secure", false);
    if (j.contains("lazy")) n.lazyDelaySeconds = num(j["lazy"], where + ".lazy");
    if (j.contains("vanishAfterReads")) n.vanishAfterReads = j["vanishAfterReads"].get<int>();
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
    if (j.contains("children")) {
      if (!j["children"].is_array()) fail(where + ".children", "expected an array");
      std::size_t i = 0;
      for (const auto& c : j["children"]) node(a, id, c, where + ".children[" + std::to_string(i++) + "]");
    }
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

  ax::Value value(const Application& a, const Json& j, const std::string& where) {
    if (j.is_null()) return ax::Value();
    if (j.is_string()) return ax::Value::string(j.get<std::string>());
    if (j.is_boolean()) return ax::Value::boolean(j.get<bool>());
    if (j.is_number_integer()) return ax::Value::integer(j.get<std::int64_t>());
    if (j.is_number()) return ax::Value::real(j.get<double>());
    if (j.is_array()) {
      std::vector<ax::Value> items;
      for (const auto& x : j) items.push_back(value(a, x, where));
      return ax::Value::array(std::move(items));
    }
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
      Pid pid = j.contains("pid") ? j["pid"].get<Pid>() : a.pid;
      std::string name = str(j["element"], where);
      if (pid != a.pid) {
        const Application* other = s_.app(pid);
        if (!other) fail(where, "no application with pid " + std::to_string(pid));
        return ax::Value::element(ax::Element::node(pid, ref(*other, name, where)));
      }
      return ax::Value::element(ax::Element::node(pid, ref(a, name, where)));
    }
    if (j.contains("array")) return value(a, j["array"], where);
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
    if (j.contains("pid")) e.pid = j["pid"].get<Pid>();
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
    if (j.contains("window")) e.window = j["window"].get<WindowNumber>();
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
        for (const auto& [k, v] : j.items()) n.set(k, value(*p.app, v, where + "." + k));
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
        if (j.contains(key)) n.set(attr, ax::Value::boolean(j[key].get<bool>()));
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
      if (j->contains("focusedWindow")) a->focusedWindow = ref(*a, str((*j)["focusedWindow"], where), where + ".focusedWindow");
      if (j->contains("mainWindow")) a->mainWindow = ref(*a, str((*j)["mainWindow"], where), where + ".mainWindow");
      if (j->contains("menuShortcuts")) {
        for (const auto& m : (*j)["menuShortcuts"]) {
          MenuShortcut ms;
          if (m.contains("keyCode")) ms.keyCode = m["keyCode"].get<std::uint16_t>();
          else ms.keyCode = keyCodeFor(str(m.value("key", Json("")), where + ".menuShortcuts.key"), where);
          if (m.contains("modifiers"))
            for (const auto& x : m["modifiers"]) ms.modifiers |= modifierFlag(str(x, where), where);
          if (m.contains("title")) ms.title = str(m["title"], where);
          if (m.contains("effects")) ms.effects = effects(*a, m["effects"], where + ".menuShortcuts.effects");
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
        const Json& b = (*j)["browser"];
        BrowserScripting bs;
        bs.javascriptEnabled = b.value("javascriptEnabled", true);
        bs.defaultResult = b.value("defaultResult", std::string());
        if (b.contains("answers"))
          for (const auto& x : b["answers"])
            bs.answers.push_back({x.value("contains", std::string()), x.value("result", std::string()),
                                  x.value("error", std::string())});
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
    for (const auto& j : doc["screens"]) {
      std::string where = "screens[" + std::to_string(i++) + "]";
      screens::Screen& sc = s.addScreen(rectOf(j.value("frame", Json()), where + ".frame"), 2);
      if (j.contains("visibleFrame")) sc.visibleFrame = rectOf(j["visibleFrame"], where + ".visibleFrame");
      if (j.contains("backingScale")) sc.backingScaleFactor = num(j["backingScale"], where + ".backingScale");
      if (j.contains("safeAreaTop")) sc.safeAreaTopInset = num(j["safeAreaTop"], where + ".safeAreaTop");
      if (j.contains("auxiliaryTopLeft")) sc.auxiliaryTopLeftArea = rectOf(j["auxiliaryTopLeft"], where);
      if (j.contains("auxiliaryTopRight")) sc.auxiliaryTopRightArea = rectOf(j["auxiliaryTopRight"], where);
      if (j.contains("number")) sc.screenNumber = j["number"].get<std::uint32_t>();
    }
  }
  if (doc.contains("mouse")) s.mouse = pointOf(doc["mouse"], "mouse");
  if (doc.contains("cursor")) {
    const Json& c = doc["cursor"];
    if (c.is_string()) s.cursor.standard = c.get<std::string>();
    else if (c.is_object()) {
      if (c.contains("standard")) s.cursor.standard = str(c["standard"], "cursor.standard");
      if (c.contains("tiffBase64")) s.cursor.customTIFF = str(c["tiffBase64"], "cursor.tiffBase64");
      s.cursor.unavailable = c.value("unavailable", false);
    } else fail("cursor", "expected a name or an object");
  }
  if (doc.contains("trust")) {
    s.trust.accessibility = doc["trust"].value("accessibility", true);
    s.trust.screenRecording = doc["trust"].value("screenRecording", true);
  }
  s.trustPrompts = doc.value("trustPrompts", 0);
  s.frontmost = doc.value("frontmost", 0);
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
    for (const auto& j : doc["windows"]) {
      std::string where = "windows[" + std::to_string(i++) + "]";
      if (!j.is_object() || !j.contains("number") || !j["number"].is_number_integer()) fail(where, "expected a window with a number");
      Window w;
      w.number = j["number"].get<WindowNumber>();
      w.ownerPid = j.value("pid", 0);
      const Application* owner = s.app(w.ownerPid);
      w.ownerName = j.contains("owner") ? str(j["owner"], where + ".owner") : (owner && owner->name ? *owner->name : "");
      if (j.contains("name")) w.name = str(j["name"], where + ".name");
      w.layer = j.value("layer", std::int64_t{0});
      if (j.contains("bounds")) w.bounds = rectOf(j["bounds"], where + ".bounds");
      w.alpha = j.value("alpha", 1.0);
      w.onScreen = j.value("onScreen", true);
      w.desktopElement = j.value("desktop", false);
      if (j.contains("axWindow")) {
        if (!owner) fail(where + ".axWindow", "the owner is no application of the scene");
        w.axWindow = j["axWindow"].is_number_integer() ? j["axWindow"].get<NodeId>()
                                                       : parser.ref(*owner, str(j["axWindow"], where), where + ".axWindow");
      }
      w.surface = j.value("surface", std::string());
      if (j.contains("ignoresMouseEvents")) {
        if (!j["ignoresMouseEvents"].is_boolean()) fail(where + ".ignoresMouseEvents", "expected true or false");
        w.ignoresMouseEvents = j["ignoresMouseEvents"].get<bool>();
      }
      if (j.contains("entry")) {
        if (!j["entry"].is_object()) fail(where + ".entry", "expected an object");
        for (const auto& [k, v] : j["entry"].items()) w.entryOverrides[k] = cfOf(v);
      }
      s.windows.push_back(std::move(w));
    }
  }
  if (doc.contains("spotlight")) {
    for (const auto& j : doc["spotlight"]) {
      SpotlightRecord r;
      if (j.contains("attributes")) {
        for (const auto& [k, v] : j["attributes"].items()) r.attributes[k] = cfOf(v);
      } else {
        if (j.contains("bundleId")) r.attributes["kMDItemCFBundleIdentifier"] = cf::Value::string(str(j["bundleId"], "spotlight.bundleId"));
        if (j.contains("name")) r.attributes["kMDItemDisplayName"] = cf::Value::string(str(j["name"], "spotlight.name"));
        if (j.contains("path")) r.attributes["kMDItemPath"] = cf::Value::string(str(j["path"], "spotlight.path"));
        if (j.contains("uses")) r.attributes["kMDItemUseCount"] = cf::Value::integer(j["uses"].get<std::int64_t>());
        if (j.contains("lastUsed")) {
          const Json& d = j["lastUsed"];
          if (d.is_number()) r.attributes["kMDItemLastUsedDate"] = cf::Value::date(d.get<double>());
          else if (auto t = d.is_string() ? isoDate(d.get<std::string>()) : std::nullopt)
            r.attributes["kMDItemLastUsedDate"] = cf::Value::date(*t);
          else fail("spotlight.lastUsed", "expected seconds since 1970 or \"YYYY-MM-DD[THH:MM:SS[Z]]\"");
        }
        r.attributes["kMDItemContentType"] = cf::Value::string("com.apple.application-bundle");
      }
      s.spotlight.push_back(std::move(r));
    }
  }
  if (doc.contains("symbols")) {
    s.symbols.skyLight = doc["symbols"].value("skyLight", true);
    if (doc["symbols"].contains("missing"))
      for (const auto& x : doc["symbols"]["missing"]) s.symbols.missing.insert(str(x, "symbols.missing"));
  }
  if (doc.contains("failures")) {
    const Json& f = doc["failures"];
    s.failures.eventSourceCreation = f.value("eventSourceCreation", false);
    s.failures.eventCreation = f.value("eventCreation", false);
    s.failures.eventRecordMissing = f.value("eventRecordMissing", false);
    s.failures.windowListUnavailable = f.value("windowListUnavailable", false);
    s.failures.spotlightUnavailable = f.value("spotlightUnavailable", false);
    s.failures.scriptCreation = f.value("scriptCreation", false);
    if (f.contains("observerCreateError") && f["observerCreateError"].is_number_integer())
      s.failures.observerCreateError = f["observerCreateError"].get<ax::AXError>();
    if (f.contains("windowMoves"))
      for (const auto& m : f["windowMoves"])
        s.failures.windowMoves.push_back({m.value("window", 0u), m.value("afterReads", 1), rectOf(m.value("frame", Json()), "failures.windowMoves.frame")});
  }
  // Bookkeeping written back by the desktop.
  s.noticeSeq = doc.value("noticeSeq", std::uint64_t{0});
  s.activationSeq = doc.value("activationSeq", std::uint64_t{0});
  s.eventSeq = doc.value("eventSeq", std::uint64_t{0});
  if (doc.contains("notices"))
    for (const auto& n : doc["notices"])
      s.notices.push_back({n.value("seq", std::uint64_t{0}), n.value("pid", 0), n.value("node", NodeId{0}), n.value("name", std::string())});
  if (doc.contains("activations"))
    for (const auto& n : doc["activations"]) s.activations.push_back({n.value("seq", std::uint64_t{0}), n.value("pid", 0)});
  if (doc.contains("receivedScripts"))
    for (const auto& x : doc["receivedScripts"]) s.receivedScripts.push_back(str(x, "receivedScripts"));
  if (doc.contains("scheduled")) {
    for (const auto& x : doc["scheduled"]) {
      ScheduledEffect se;
      se.dueNs = x.value("dueNs", std::int64_t{0});
      se.pid = x.value("pid", 0);
      se.origin = x.value("origin", NodeId{0});
      const Application* a = s.app(se.pid);
      if (!a || !x.contains("effect")) continue;
      se.effect = parser.effect(*a, x["effect"], "scheduled");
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
  auto doc = base::json::parse(json);
  if (!doc) {
    if (error) *error = "the scene is not valid JSON";
    return std::nullopt;
  }
  try {
    return parse(*doc);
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

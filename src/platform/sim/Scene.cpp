// Scene documents <-> WorldState.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>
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

// Turns the JSON text of a scene into a WorldState and back, and keeps a stored world current
// through small journal records of what changed. Reading goes through parseInto for a whole scene
// and a record alike: a Parser first creates applications and elements, then finish resolves the
// values and effects that refer to them, and windows and scheduled effects follow because they
// look applications up. Writing goes through the kTopFields table, the three logs and one text per
// application. journalRecord compares two states and brings the stored one up to date, while
// applyJournalRecord lays such a record over a state and uses RecordUndo to put it back on
// failure. Bad input is thrown as a SceneError, which the public readers turn into an error text
// and an empty or false result.
struct SceneError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `where` is a path into the document and `what` the expectation that was not met, so a message
// reads like "apps[0].pid: expected a positive 32-bit integer". Callers rely on this not
// returning: code after a failed check goes on as if the check had held.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw SceneError(where + ": " + what);
}

// Takes whole numbers as well as fractions, so a coordinate may be written 10 or 10.0. Strings,
// booleans and null are refused, not converted.
double num(const Json& j, const std::string& where) {
  if (!j.is_number()) fail(where, "expected a number");
  return j.get<double>();
}
// The four numbers are taken in order without a check on their signs or sizes. Null is no array
// and fails here, which callers use to make a frame obligatory: they pass an empty Json when the
// key is absent.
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
  // The library keeps non-negative literals as unsigned and negative ones as signed, and this test
  // is true for both. The range check below must read the number in the form it is kept, or a
  // value above the signed maximum would be compared after wrapping. For a 16-bit unsigned T,
  // 70000 fails with "expected an integer from 0 to 65535", and -1 fails too, as std::in_range
  // compares across signs correctly.
  if (!j.is_number_integer()) fail(where, "expected an integer");
  if (j.is_number_unsigned() ? !std::in_range<T>(j.get<std::uint64_t>())
                             : !std::in_range<T>(j.get<std::int64_t>()))
    fail(where, "expected an integer from " + std::to_string(std::numeric_limits<T>::min()) +
                    " to " + std::to_string(std::numeric_limits<T>::max()));
  return j.is_number_unsigned() ? static_cast<T>(j.get<std::uint64_t>())
                                : static_cast<T>(j.get<std::int64_t>());
}
// Hands back the very reference it was given, so a check can sit inside a larger expression or a
// range-for. The argument has to outlive the result; callers pass parts of the parsed document.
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
  // A key that is present must have the right type, so a null here is an error and not a request
  // for the fallback. The other three readers of optional members follow the same rule.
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
// Both builders of nested values call this before they push a further level onto a stack that
// already holds 256. A value with 256 nested containers is therefore accepted, and the 257th is
// refused.
[[noreturn]] void failTooDeep(const std::string& where) {
  fail(where, "values nested deeper than " + std::to_string(kMaxValueDepth) + " levels");
}
// "YYYY-MM-DD", optionally "THH:MM:SS" and a "Z": UTC seconds since 1970.
std::optional<double> isoDate(const std::string& text) {
  // `%n` stores how many characters were consumed and does not count as a conversion, so three is
  // the full result. For "2024-03-01" `used` becomes 10, which is the whole text, and the time
  // stays at midnight.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3) return std::nullopt;
  std::size_t pos = static_cast<std::size_t>(used);
  if (pos < text.size()) {
    int more = 0;
    // Text after the date has to be a complete time; "2024-03-01T12" gives no date instead of
    // noon. After the time nothing but a single "Z" may follow, and its absence changes nothing
    // because the result is UTC either way.
    if (std::sscanf(text.c_str() + pos, "T%2d:%2d:%2d%n", &h, &mi, &sec, &more) != 3)
      return std::nullopt;
    pos += static_cast<std::size_t>(more);
    if (pos < text.size() && text.substr(pos) != "Z") return std::nullopt;
  }
  // The second 60 is let through, which leaves room for a leap second. It simply counts as one
  // second past :59.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // Days from civil (proleptic Gregorian).
  int yy = y - (mo <= 2);
  // Counting the year from March puts the leap day at its end, so the month formula needs no
  // leap-year case. The era is a floor division by 400, hence the -399 for negative years. For
  // 2024-03-01: era 5, yoe 24, doy 0 and doe 24*365 + 6 = 8766, which gives 5*146097 + 8766 -
  // 719468 = 19783 days, or 1709251200 seconds. 1970-01-01 comes out as 0.
  int era = (yy >= 0 ? yy : yy - 399) / 400;
  int yoe = yy - era * 400;
  int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  double days = static_cast<double>(era) * 146097 + doe - 719468;
  return days * 86400 + h * 3600 + mi * 60 + sec;
}

Json rectJson(base::Rect r) {
  return Json::array({r.x(), r.y(), r.width(), r.height()});
}
Json pointJson(base::Point p) {
  return Json::array({p.x, p.y});
}

// --- cf values ---
// {"date": seconds} and {"data": "..."} are dates and data; other objects are dictionaries.
bool isCfDictionary(const Json& j) {
  // The object must hold that one key and a value of the right type to count as a scalar. {"date":
  // "soon"} and {"date": 1, "note": 2} are both dictionaries. cfScalar depends on this test, since
  // it reads an object without checking its shape again.
  if (j.size() == 1 && j.contains("date") && j["date"].is_number()) return false;
  if (j.size() == 1 && j.contains("data") && j["data"].is_string()) return false;
  return true;
}
cf::Value cfScalar(const Json& j) {
  // Precondition: an object that arrives here is one of the two special forms, because cfOf keeps
  // arrays and dictionaries to itself. The integer test has to come before the general number
  // test, which is true for integers too; the other way round 3 would become a real.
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
  // One container under construction. `next` stays on the child being built until that child is
  // finished, so its key is still at hand when the value is stored. Just one of `array` and `dict`
  // is filled, depending on the kind of `json`.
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
  // A round either finishes a container, opens a nested one or reads a scalar. For [1, [2]]: 1 is
  // stored in the outer array, [2] is pushed, 2 is stored in the inner one, the inner array
  // reaches its end and is popped into `done`, and the code below stores it in the outer array and
  // steps past it. When the outermost container is popped, `done` is the result.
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
    // Looked up afresh because the stack may have been popped above, which leaves `top` referring
    // to a removed level.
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
  // The counterpart of cfOf: data and dates are wrapped in a one-key object so that isCfDictionary
  // can tell them from strings, numbers and dictionaries. The recursion goes as deep as the value
  // is nested, which for values read from a scene is at most kMaxValueDepth.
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

// --- Parsing an application's tree in two passes: nodes first, then values referring to them.
struct Pending {
  // The application must keep its address until finish has run, so the list of applications may
  // not grow or be reordered once entries like this exist.
  Application* app;
  // A number and not a pointer: the elements live in a vector that grows while the tree is read,
  // which would leave a pointer dangling.
  NodeId node;
  // Points into the parsed document, which therefore has to stay alive and unchanged until finish
  // is done.
  const Json* json;
  bool element = true;  // an element's object; false: the application's "attributes"
};

class Parser {
 public:
  explicit Parser(WorldState& s) : s_(s) {}

  // Slot 0 of the elements is the application element itself, created here before the tree is
  // read. Numbers of real elements thus begin at 1, and 0 can mean "none" for the focus and for a
  // failed name lookup.
  void app(const Json& j, std::size_t index) {
    Application& a = s_.apps.emplace_back();
    a.nodes.emplace_back();
    appFields(a, j, "apps[" + std::to_string(index) + "]");
  }

  // Everything of an application its object holds (its elements with its "tree").
  void appFields(Application& a, const Json& j, const std::string& where) {
    if (!j.is_object()) fail(where, "expected an object");
    // Read as 64 bits first so that a number too large for a pid is seen as such instead of being
    // cut down. The pid is the one obligatory key, and it is set before the rest because
    // references without a pid of their own are resolved against it.
    if (!j.contains("pid") || !j["pid"].is_number_integer() || j["pid"].get<std::int64_t>() <= 0 ||
        j["pid"].get<std::int64_t>() > INT32_MAX)
      fail(where + ".pid", "expected a positive 32-bit integer");
    a.pid = j["pid"].get<Pid>();
    if (j.contains("name")) a.name = str(j["name"], where + ".name");
    if (j.contains("bundleId")) a.bundleId = str(j["bundleId"], where + ".bundleId");
    if (j.contains("bundlePath")) a.bundlePath = str(j["bundlePath"], where + ".bundlePath");
    if (j.contains("executablePath"))
      a.executablePath = str(j["executablePath"], where + ".executablePath");
    std::string policy = j.contains("policy") ? str(j["policy"], where + ".policy") : "regular";
    if (policy == "regular")
      a.policy = ws::ActivationPolicy::kRegular;
    else if (policy == "accessory")
      a.policy = ws::ActivationPolicy::kAccessory;
    else if (policy == "prohibited")
      a.policy = ws::ActivationPolicy::kProhibited;
    else
      fail(where + ".policy", "expected regular, accessory or prohibited");
    a.terminated = boolAt(j, "terminated", false, where);
    a.hidden = boolAt(j, "hidden", false, where);
    a.hung = boolAt(j, "hung", false, where);
    a.activatesOnClick = boolAt(j, "activatesOnClick", false, where);
    a.program = boolAt(j, "program", false, where);
    if (j.contains("responseDelay"))
      a.responseDelaySeconds = num(j["responseDelay"], where + ".responseDelay");
    // The elements are created at once, but the application's own attributes wait for finish,
    // since their values may name elements, even ones of applications that come later in the
    // document.
    if (j.contains("tree")) tree(a, arrayOf(j["tree"], where + ".tree"), where);
    if (j.contains("attributes"))
      pending_.push_back({&a, 0, &objectOf(j["attributes"], where + ".attributes"), false});
    // Focus, windows, shortcuts, wake effects and browser answers are read by finish from this
    // same object. It is queued for a journal header too, so those keys are read in one place for
    // both.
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
    // The level on top is read before the rest of the one below, which gives depth-first numbers:
    // a tree of A with child B, followed by C, numbers them 1, 2 and 3. A list that is used up is
    // popped, and its parent's list goes on where it stopped.
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.list->size()) {
        stack.pop_back();
        continue;
      }
      // The position is advanced before the element is handled, since the push further down may
      // move the stack and make `level` invalid. elementWhere makes up for it by taking one off.
      const Json& j = (*level.list)[level.next++];
      const std::string where = elementWhere(appWhere, stack, j);
      const NodeId id = node(a, level.parent, j, where);
      // An element without "children" opens no level. The new level carries the number just given
      // to this element, so its children are linked to it.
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
    // This text is built for every element without an id, not just when an error occurs, so a full
    // path at great depth would make reading a deep tree quadratic. With up to 8 levels the whole
    // path is given, such as "apps[0].tree[1].children[2]". Beyond that the first and last steps
    // and the depth are shown.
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
    // An explicit number may leave holes, and an element without one goes after the highest slot
    // so far. If the first element has "nid" 5, slots 1 to 4 become gaps and the next unnumbered
    // element gets 6. The upper limit keeps a single large number from allocating a huge vector.
    if (j.contains("nid")) {
      if (!j["nid"].is_number_integer() || j["nid"].get<std::int64_t>() <= 0)
        fail(where + ".nid", "expected a positive integer");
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
    // Taken after the loop, because growing the vector may move the elements. A slot counts as
    // free while it is destroyed, hidden and without attributes, which is how the loop leaves it;
    // nodeFields then overwrites the two flags.
    Node& n = a.nodes[id];
    if (!n.destroyed || !n.hidden || !n.attributes.empty())
      fail(where + ".nid", "duplicate element number");
    n.id = id;
    n.parent = parent;
    // The link is kept on both sides: the child knows its parent and the parent lists its children
    // in document order. treeText follows a child only where the two agree.
    a.nodes[parent].children.push_back(id);
    nodeFields(a, n, j, where);
    return id;
  }

  // An element's own keys (not where it sits in the tree).
  void nodeFields(Application& a, Node& n, const Json& j, const std::string& where) {
    // Flags that are absent become false, which also turns a gap or placeholder into a live
    // element. The optional numbers below are left at their defaults when absent, and nodeJson
    // leaves them out under the same defaults.
    n.destroyed = boolAt(j, "destroyed", false, where);
    n.hidden = boolAt(j, "hidden", false, where);
    if (j.contains("id")) n.name = str(j["id"], where + ".id");
    n.secure = boolAt(j, "secure", false, where);
    if (j.contains("lazy")) n.lazyDelaySeconds = num(j["lazy"], where + ".lazy");
    if (j.contains("vanishAfterReads"))
      n.vanishAfterReads = intOf<int>(j["vanishAfterReads"], where + ".vanishAfterReads");
    if (j.contains("charWidth")) n.charWidth = num(j["charWidth"], where + ".charWidth");
    // The three lists share one reading loop and differ in where the strings go. The settable and
    // time-out names are put in by insert and come back in the container's own order, while
    // actions keep the order and the repeats of the document.
    for (const char* key : {"settable", "actions", "timeoutAttributes"}) {
      if (!j.contains(key)) continue;
      if (!j[key].is_array()) fail(where + "." + key, "expected an array of strings");
      for (const auto& x : j[key]) {
        std::string v = str(x, where + "." + key);
        if (std::string_view(key) == "settable")
          n.settable.insert(v);
        else if (std::string_view(key) == "actions")
          n.actions.push_back(v);
        else
          n.timeoutAttributes.insert(v);
      }
    }
    // Role, attributes, value and effects wait for finish. An effect may target an element that
    // has not been read yet.
    pending_.push_back({&a, n.id, &j});
  }

  // --- Journal records (changes laid over a stored world) ---

  // The applications in a new order: those kept move, new ones start empty (a patch fills them).
  void reorderApps(const Json& order) {
    // The applications are moved into a new list, so those the order does not mention are dropped
    // when it replaces the old one. This has to run before the patches, which look up new
    // applications by pid and leave pointers into the list behind.
    std::vector<Application> apps;
    for (const auto& pid : arrayOf(order, "appOrder")) {
      const Pid p = intOf<Pid>(pid, "appOrder");
      Application* old = s_.app(p);
      if (old) {
        apps.push_back(std::move(*old));
        // Clearing the pid keeps a later lookup from finding the emptied entry.
        old->pid = 0;  // moved
      } else {
        // A new application gets its pid and the application element, nothing more. The record has
        // to bring the rest as a patch with "app".
        Application& a = apps.emplace_back();
        a.pid = p;
        a.nodes.emplace_back();
      }
    }
    s_.apps = std::move(apps);
  }

  void patchApp(const Json& p, const std::string& where) {
    objectOf(p, where);
    // An application is found by pid in the list as the new order has left it. The patch then
    // takes one of two forms: "app" replaces everything and ends the matter, or "header",
    // "nodeCount" and "nodes" change parts, in that sequence.
    Application* a = s_.app(intAt<Pid>(p, "pid", 0, where));
    if (!a) fail(where + ".pid", "no application with that pid");
    if (p.contains("app")) {
      *a = Application();
      a->nodes.emplace_back();
      appFields(*a, p["app"], where + ".app");
      return;
    }
    if (p.contains("header")) {
      Application fresh;
      // Starting from a fresh application gives keys that the header leaves out their defaults;
      // the header writer omits what is false, zero or empty. The elements are not part of the
      // header, so they are carried over, and they are back in place before appFields can throw.
      fresh.nodes = std::move(a->nodes);
      *a = std::move(fresh);
      appFields(*a, objectOf(p["header"], where + ".header"), where + ".header");
    }
    if (p.contains("nodeCount")) {
      // The size is set before the rewritten elements are read, because their numbers are checked
      // against it. The limit is one more than the largest "nid" of a scene, to make room for slot
      // 0. Shrinking drops the highest numbers, and growing adds placeholders for the elements
      // that follow.
      const auto count = intOf<std::size_t>(p["nodeCount"], where + ".nodeCount");
      if (count == 0 || count > 10'000'001) fail(where + ".nodeCount", "out of range");
      while (a->nodes.size() > count) a->nodes.pop_back();
      while (a->nodes.size() < count) placeholder(*a);
    }
    if (p.contains("nodes")) {
      std::size_t i = 0;
      for (const auto& j : arrayOf(p["nodes"], where + ".nodes")) {
        const std::string item = indexed(where + ".nodes", i++);
        objectOf(j, item);
        const auto id = intAt<NodeId>(j, "nid", 0, item);
        if (id >= a->nodes.size()) fail(item + ".nid", "beyond the application's elements");
        // The element is reset before it is filled, since a record omits what has its default
        // value: an element that is no longer hidden arrives without "hidden". Parent and children
        // come as plain numbers, so an element can be rewritten without touching its neighbours.
        // Its attributes and effects are filled in by finish. A missing "nid" means the
        // application element.
        Node& n = a->nodes[id];
        n = Node();
        n.id = id;
        n.parent = intAt<NodeId>(j, "parent", 0, item);
        if (j.contains("kids"))
          for (const auto& k : arrayOf(j["kids"], item + ".kids"))
            n.children.push_back(intOf<NodeId>(k, item + ".kids"));
        nodeFields(*a, n, j, item);
      }
    }
  }

  static void placeholder(Application& a) {
    Node& n = a.nodes.emplace_back();
    n.id = a.nodes.size() - 1;
    n.destroyed = true;
    n.hidden = true;
  }

  NodeId ref(const Application& a, const std::string& name, const std::string& where) {
    // Three spellings are understood. "@app" is the application element, "#12" gives 12 without
    // looking at the elements, and other text is looked up as an id. An element whose id is "@app"
    // or begins with "#" can therefore not be reached by that id, though it can by its number.
    if (name == "@app") return 0;
    if (!name.empty() && name[0] == '#') {
      try {
        return std::stoull(name.substr(1));
      } catch (const std::exception&) {
        fail(where, "bad element number " + name);
      }
    }
    NodeId id = a.find(name);
    // The lookup reports failure as 0. There is no clash with the application element, which is
    // reached through "@app" or "#0".
    if (id == 0) fail(where, "no element with id " + name);
    return id;
  }

  // A value's JSON with its {"array": ...} wrappers taken off.
  static const Json& unwrapped(const Json& value) {
    const Json* j = &value;
    // Arrays may be written bare or wrapped, and {"array": {"array": [1]}} comes down to [1]. An
    // object that also has one of the listed keys is left alone, so that form wins over "array".
    // Wrappers do not count as levels of nesting.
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
    // A value that is no array needs no stack. Otherwise the loop works like the one in cfOf: a
    // nested array is pushed, and when its items are used up it becomes one item of the level
    // below.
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
        // The position is not advanced here. While a nested array is being built the level below
        // still points at it, and the step at the end of the loop moves past it once it has been
        // stored.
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
    // The order of the tests decides what an ambiguous value becomes. Integers are tested before
    // numbers in general, and an object with several known keys is read by the first one tested.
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
      // Checked by hand because pointOf would accept fractions, while a location and a length have
      // to be whole numbers.
      if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer())
        fail(where, "expected [location, length]");
      return ax::Value::range({r[0].get<std::int64_t>(), r[1].get<std::int64_t>()});
    }
    if (j.contains("element")) {
      // Without "pid" the reference stays within the application that holds the value. With
      // another pid the name is looked up among that application's elements, so it has to be in
      // the scene. Since values are read after all applications, the two may stand in either order
      // in the document.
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
    // Keeps the kind of a whole number: 2 alone gives an integer, {"real": 2} a real. valueJson
    // uses this form for numbers that do not come back as integers.
    if (j.contains("real")) return ax::Value::real(num(j["real"], where));
    fail(where, "unknown value form");
  }

  Effect effect(const Application& a, const Json& j, const std::string& where) {
    if (!j.is_object() || !j.contains("do")) fail(where, "expected an effect with \"do\"");
    Effect e;
    std::string kind = str(j["do"], where + ".do");
    // These words have to match what effectKindName gives for each kind, as effectJson writes that
    // name and a stored world is read back through this table.
    static const std::map<std::string, Effect::Kind> kinds = {
        {"set", Effect::Kind::kSetAttribute},
        {"focus", Effect::Kind::kFocus},
        {"show", Effect::Kind::kShow},
        {"hide", Effect::Kind::kHide},
        {"moveWindow", Effect::Kind::kMoveWindow},
        {"activate", Effect::Kind::kActivate},
        {"destroy", Effect::Kind::kDestroy},
        {"insertText", Effect::Kind::kInsertText},
        {"terminate", Effect::Kind::kTerminate},
        {"notify", Effect::Kind::kNotify},
        {"selectAll", Effect::Kind::kSelectAll}};
    auto it = kinds.find(kind);
    if (it == kinds.end()) fail(where + ".do", "unknown effect " + kind);
    e.kind = it->second;
    if (j.contains("pid")) e.pid = intOf<Pid>(j["pid"], where + ".pid");
    // Names in an effect belong to the application it acts on, which is the holder unless "pid"
    // says otherwise. An unknown pid is an error just where a name has to be looked up; an effect
    // without "target" or "valueFrom" is accepted with it.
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
    // Elements in the value are relative to the application acted on. effectJson chooses the pid
    // by the same rule, so the pid it leaves out is the one assumed here. With an unknown
    // application the holder's elements are used.
    if (j.contains("value")) e.value = value(owner ? *owner : a, j["value"], where + ".value");
    if (j.contains("text")) e.text = str(j["text"], where + ".text");
    if (j.contains("notification"))
      e.notification = str(j["notification"], where + ".notification");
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

  // The second pass. By now the elements of every application have their numbers and ids, so
  // references resolve in whatever order they were written. It adds no elements and no
  // applications, which keeps the references and pointers it uses valid.
  void finish() {
    for (const auto& p : pending_) {
      Node& n = p.app->nodes[p.node];
      const Json& j = *p.json;
      std::string where = "app " + std::to_string(p.app->pid) + " element " +
                          (n.name.empty() ? "#" + std::to_string(n.id) : n.name);
      if (!p.element) {  // the application's "attributes"
        // These belong to the application element in slot 0 and are plain attribute names with
        // values; the shorthands below are for elements of the tree.
        for (const auto& [k, v] : j.items())
          n.set(k, value(*p.app, v, "app " + std::to_string(p.app->pid) + ".attributes." + k));
        continue;
      }
      static const std::pair<const char*, const char*> shorthands[] = {
          {"role", "AXRole"},
          {"subrole", "AXSubrole"},
          {"title", "AXTitle"},
          {"description", "AXDescription"},
          {"help", "AXHelp"},
          {"roleDescription", "AXRoleDescription"},
          {"placeholder", "AXPlaceholderValue"},
          {"identifier", "AXIdentifier"}};
      // Shorthands are a convenience for scenes written by hand and are not written back: nodeJson
      // puts such values under "attributes" with their full names.
      for (const auto& [key, attr] : shorthands)
        if (j.contains(key)) n.set(attr, ax::Value::string(str(j[key], where + "." + key)));
      if (j.contains("value")) n.set("AXValue", value(*p.app, j["value"], where + ".value"));
      if (j.contains("frame")) n.frame(rectOf(j["frame"], where + ".frame"));
      for (const auto& [key, attr] :
           {std::pair{"enabled", "AXEnabled"}, std::pair{"focusedAttr", "AXFocused"},
            std::pair{"selected", "AXSelected"}, std::pair{"modal", "AXModal"}})
        if (j.contains(key)) n.set(attr, ax::Value::boolean(boolOf(j[key], where + "." + key)));
      // Read after the shorthands, so when an element has both "title" and an "AXTitle" attribute,
      // the latter is set last.
      if (j.contains("attributes")) {
        if (!j["attributes"].is_object()) fail(where + ".attributes", "expected an object");
        for (const auto& [k, v] : j["attributes"].items())
          n.set(k, value(*p.app, v, where + ".attributes." + k));
      }
      if (j.contains("on")) {
        if (!j["on"].is_object()) fail(where + ".on", "expected an object");
        // Four keys name events, and a different key is taken as the name of an action whose
        // effects are listed. The four words are thus reserved and cannot be used as action names.
        // nodeJson writes both sorts back into the same object.
        for (const auto& [k, v] : j["on"].items()) {
          auto list = effects(*p.app, v, where + ".on." + k);
          if (k == "click")
            n.onClick = std::move(list);
          else if (k == "type")
            n.onType = std::move(list);
          else if (k == "scroll")
            n.onScroll = std::move(list);
          else if (k == "valueSet")
            n.onValueSet = std::move(list);
          else
            n.onAction[k] = std::move(list);
        }
      }
    }
    // Works through the objects that appFields queued, in the same order. A key that is absent
    // leaves the field as it is, which is its default because the application was started fresh,
    // both for a scene and for a journal header.
    for (const auto& [a, j] : appJson_) {
      std::string where = "app " + std::to_string(a->pid);
      if (j->contains("focused"))
        a->focused = ref(*a, str((*j)["focused"], where + ".focused"), where + ".focused");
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
          // A number wins over a key name when both are given. appHeaderJson writes the number, so
          // stored worlds do not depend on how keys are named.
          if (m.contains("keyCode"))
            ms.keyCode = intOf<std::uint16_t>(m["keyCode"], item + ".keyCode");
          else
            ms.keyCode =
                keyCodeFor(str(m.value("key", Json("")), where + ".menuShortcuts.key"), where);
          // Each name adds its flag, so the order of the list and repeated names make no
          // difference.
          if (m.contains("modifiers"))
            for (const auto& x : arrayOf(m["modifiers"], item + ".modifiers"))
              ms.modifiers |= modifierFlag(str(x, item + ".modifiers"), item + ".modifiers");
          if (m.contains("title")) ms.title = str(m["title"], item + ".title");
          if (m.contains("effects")) ms.effects = effects(*a, m["effects"], item + ".effects");
          // Adds to the list without clearing it. A header patch does not double the shortcuts,
          // because patchApp starts from an application that has none.
          a->menuShortcuts.push_back(std::move(ms));
        }
      }
      if (j->contains("wake")) {
        const Json& w = (*j)["wake"];
        if (!w.is_object() || !w.contains("attribute"))
          fail(where + ".wake", "expected an object with an attribute");
        a->wakeAttribute = str(w["attribute"], where + ".wake.attribute");
        if (w.contains("effects")) a->onWake = effects(*a, w["effects"], where + ".wake.effects");
      }
      if (j->contains("browser")) {
        // Having this object at all is what makes the application scriptable in the scene's terms:
        // an empty one still sets `browser`, with JavaScript enabled and no answers. Answers keep
        // their document order.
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
    // The result holds either a combination or something else for text that could not be read. A
    // combination with modifiers, such as a key joined to cmd, is refused as well, because a
    // shortcut lists its modifiers separately and they would be lost here.
    const auto parsed = keys::parseCombination(key);
    const auto* combination = std::get_if<keys::Combination>(&parsed);
    if (combination == nullptr || !combination->modifiers.empty())
      fail(where, "unknown key " + key);
    return combination->keyCode;
  }
  static std::uint64_t modifierFlag(const std::string& m, const std::string& where) {
    // Lower-cased first, so "Cmd" and "cmd" are the same modifier. The names that appHeaderJson
    // writes have to be among those this lookup knows.
    if (std::optional<keys::Modifier> modifier = keys::modifier(base::text::lowercased(m))) {
      return modifier->flag;
    }
    fail(where, "unknown modifier " + m);
  }

 private:
  // The state is filled in place, so a failure leaves it half changed. For a new scene the state
  // is then thrown away; for a record RecordUndo repairs it.
  WorldState& s_;
  std::vector<Pending> pending_;
  std::vector<std::pair<Application*, const Json*>> appJson_;
};

// The items a record adds to a bounded log: the whole log (an array), or how many of the oldest
// to drop and the ones to append ({"drop": n, "add": [...]}).
template <class T, class Read>
void readLog(std::vector<T>& log, const Json& j, const std::string& where, Read read) {
  const Json* items = &j;
  if (j.is_object()) {
    // The number to drop is limited to what is there, so dropping 5 of 3 items empties the log.
    // With a log of a, b, c, the record {"drop": 1, "add": ["d"]} gives b, c, d. Without "add" the
    // items are just dropped.
    const auto drop = intAt<std::size_t>(j, "drop", 0, where);
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(std::min(drop, log.size())));
    items = j.contains("add") ? &j["add"] : nullptr;
  } else {
    log.clear();
  }
  if (!items) return;
  std::size_t i = 0;
  for (const auto& x : arrayOf(*items, where)) log.push_back(read(x, indexed(where, i++)));
}

// Reads the keys `doc` holds into `s`, leaving the others as they are: a whole scene into a
// fresh state, or a journal record over a stored one.
void parseInto(WorldState& s, const Json& doc) {
  // The order of the sections matters. Applications come first, then their order, their patches
  // and finish; windows and scheduled effects come later since they look up owners and elements.
  // Being absent and being empty differ: a missing "windows" keeps the present ones, an empty
  // array removes them.
  if (!doc.is_object()) fail("scene", "expected an object");
  if (doc.contains("screens")) {
    // Lists named by the document are replaced as a whole, not merged, so a record carries the
    // complete new list. The same holds for windows, hot keys, spotlight records and scheduled
    // effects.
    s.screens.clear();
    std::size_t i = 0;
    for (const auto& j : arrayOf(doc["screens"], "screens")) {
      std::string where = indexed("screens", i++);
      objectOf(j, where);
      // A missing frame becomes null, which rectOf refuses, so a screen has to have one. The keys
      // after it replace what addScreen has set up, and only where they are present.
      screens::Screen& sc =
          s.addScreen(rectOf(j.contains("frame") ? j["frame"] : Json(), where + ".frame"), 2);
      if (j.contains("visibleFrame"))
        sc.visibleFrame = rectOf(j["visibleFrame"], where + ".visibleFrame");
      if (j.contains("backingScale"))
        sc.backingScaleFactor = num(j["backingScale"], where + ".backingScale");
      if (j.contains("safeAreaTop"))
        sc.safeAreaTopInset = num(j["safeAreaTop"], where + ".safeAreaTop");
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
    // Reset first, so that a custom image or the unavailable flag does not survive from the
    // earlier cursor when the new text leaves it out.
    s.cursor = CursorState();
    const Json& c = doc["cursor"];
    if (c.is_string())
      s.cursor.standard = c.get<std::string>();
    else if (c.is_object()) {
      if (c.contains("standard")) s.cursor.standard = str(c["standard"], "cursor.standard");
      if (c.contains("tiffBase64")) s.cursor.customTIFF = str(c["tiffBase64"], "cursor.tiffBase64");
      s.cursor.unavailable = boolAt(c, "unavailable", false, "cursor");
    } else
      fail("cursor", "expected a name or an object");
  }
  if (doc.contains("trust")) {
    const Json& trust = objectOf(doc["trust"], "trust");
    s.trust.accessibility = boolAt(trust, "accessibility", true, "trust");
    s.trust.screenRecording = boolAt(trust, "screenRecording", true, "trust");
  }
  if (doc.contains("trustPrompts")) s.trustPrompts = intAt<int>(doc, "trustPrompts", 0, "scene");
  if (doc.contains("frontmost")) s.frontmost = intAt<Pid>(doc, "frontmost", 0, "scene");
  Parser parser(s);
  if (doc.contains("apps")) {
    if (!doc["apps"].is_array()) fail("apps", "expected an array");
    s.apps.reserve(doc["apps"].size());  // the parser keeps pointers to the applications
    std::size_t i = 0;
    for (const auto& j : doc["apps"]) parser.app(j, i++);
  }
  // Before the patches: a patch for an application new to the order finds nothing until it has
  // been created here.
  if (doc.contains("appOrder")) parser.reorderApps(doc["appOrder"]);
  if (doc.contains("appPatches")) {
    std::size_t i = 0;
    for (const auto& p : arrayOf(doc["appPatches"], "appPatches"))
      parser.patchApp(p, indexed("appPatches", i++));
  }
  // Runs even when no application was touched, in which case its two lists are empty. The windows
  // below may then name elements by id, as those are known.
  parser.finish();
  if (doc.contains("windows")) {
    s.windows.clear();
    std::size_t i = 0;
    for (const auto& j : arrayOf(doc["windows"], "windows")) {
      std::string where = indexed("windows", i++);
      if (!j.is_object() || !j.contains("number")) fail(where, "expected a window with a number");
      Window w;
      w.number = intOf<WindowNumber>(j["number"], where + ".number");
      // The owner need not be part of the scene. It supplies the name when "owner" is absent, with
      // an empty name as the last resort, and it is required just for "axWindow".
      w.ownerPid = intAt<Pid>(j, "pid", 0, where);
      const Application* owner = s.app(w.ownerPid);
      w.ownerName = j.contains("owner") ? str(j["owner"], where + ".owner")
                                        : (owner && owner->name ? *owner->name : "");
      if (j.contains("name")) w.name = str(j["name"], where + ".name");
      w.layer = intAt<std::int64_t>(j, "layer", 0, where);
      if (j.contains("bounds")) w.bounds = rectOf(j["bounds"], where + ".bounds");
      w.alpha = numAt(j, "alpha", 1.0, where);
      w.onScreen = boolAt(j, "onScreen", true, where);
      w.desktopElement = boolAt(j, "desktop", false, where);
      if (j.contains("axWindow")) {
        // Needed for both spellings, though a number is then taken as it stands and only a string
        // is looked up among the owner's elements. windowsJson writes the number.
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
    s.hotKeys.clear();
    for (const auto& j : doc["hotKeys"]) {
      if (!j.is_object()) fail("hotKeys", "expected objects");
      HotKey k;
      // A field that is missing reads as 0. One of the wrong type makes the library throw; its
      // exceptions derive from std::exception, so the public readers report them like a
      // SceneError.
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
    s.spotlight.clear();
    std::size_t i = 0;
    for (const auto& j : arrayOf(doc["spotlight"], "spotlight")) {
      const std::string where = indexed("spotlight", i++);
      objectOf(j, where);
      SpotlightRecord r;
      // The full form gives the attributes as they are, and the short keys are then ignored.
      // spotlightJson writes this form, so the content type that the short form adds is kept in a
      // stored world as an ordinary attribute.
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
          // Seconds are taken as they are, text has to pass isoDate, and another type ends in the
          // same error as an unreadable date.
          if (d.is_number())
            r.attributes["kMDItemLastUsedDate"] = cf::Value::date(d.get<double>());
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
    // Starts from a fresh table, so a symbol that was missing before and is no longer listed is
    // available again.
    s.symbols = SymbolTable();
    s.symbols.skyLight = boolAt(symbols, "skyLight", true, "symbols");
    if (symbols.contains("missing")) {
      std::size_t i = 0;
      for (const auto& x : arrayOf(symbols["missing"], "symbols.missing"))
        s.symbols.missing.insert(str(x, indexed("symbols.missing", i++)));
    }
  }
  if (doc.contains("failures")) {
    const Json& f = objectOf(doc["failures"], "failures");
    // Reset so that a failure not mentioned is switched off. In a record this section therefore
    // describes the complete set of failures, not a change to it.
    s.failures = Failures();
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
        // The window defaults to 0 and the number of reads to 1, but the target frame is
        // obligatory, since an absent one is passed on as null and refused.
        s.failures.windowMoves.push_back(
            {intAt<WindowNumber>(m, "window", 0, where), intAt<int>(m, "afterReads", 1, where),
             rectOf(m.contains("frame") ? m["frame"] : Json(), where + ".frame")});
      }
    }
  }
  // Bookkeeping written back by the desktop.
  if (doc.contains("noticeSeq")) s.noticeSeq = intAt<std::uint64_t>(doc, "noticeSeq", 0, "scene");
  if (doc.contains("activationSeq"))
    s.activationSeq = intAt<std::uint64_t>(doc, "activationSeq", 0, "scene");
  if (doc.contains("eventSeq")) s.eventSeq = intAt<std::uint64_t>(doc, "eventSeq", 0, "scene");
  if (doc.contains("notices"))
    readLog(s.notices, doc["notices"], "notices", [](const Json& n, const std::string& where) {
      // The readers of optional members expect an object, so the item is checked before they are
      // used.
      objectOf(n, where);
      return Notice{intAt<std::uint64_t>(n, "seq", 0, where), intAt<Pid>(n, "pid", 0, where),
                    intAt<NodeId>(n, "node", 0, where), strAt(n, "name", std::string(), where)};
    });
  if (doc.contains("activations"))
    readLog(s.activations, doc["activations"], "activations",
            [](const Json& n, const std::string& where) {
              objectOf(n, where);
              return Activation{intAt<std::uint64_t>(n, "seq", 0, where),
                                intAt<Pid>(n, "pid", 0, where)};
            });
  if (doc.contains("receivedScripts"))
    readLog(s.receivedScripts, doc["receivedScripts"], "receivedScripts",
            [](const Json& x, const std::string& where) { return str(x, where); });
  if (doc.contains("scheduled")) {
    s.scheduled.clear();
    std::size_t i = 0;
    for (const auto& x : arrayOf(doc["scheduled"], "scheduled")) {
      const std::string where = indexed("scheduled", i++);
      objectOf(x, where);
      ScheduledEffect se;
      se.dueNs = intAt<std::int64_t>(x, "dueNs", 0, where);
      se.pid = intAt<Pid>(x, "pid", 0, where);
      se.origin = intAt<NodeId>(x, "origin", 0, where);
      const Application* a = s.app(se.pid);
      // An effect whose application is not in the state, or an entry without an effect, is passed
      // over without an error. The application is needed because the names in the effect are
      // looked up in it.
      if (!a || !x.contains("effect")) continue;
      se.effect = parser.effect(*a, x["effect"], where + ".effect");
      s.scheduled.push_back(std::move(se));
    }
  }
}

// For a whole scene: sections that the document leaves out keep the defaults of a new WorldState.
WorldState parse(const Json& doc) {
  WorldState s;
  parseInto(s, doc);
  return s;
}

// --- Writing ---
Json valueJson(const ax::Value& v, Pid ownPid) {
  // The forms written here are those scalarValue and unwrapped accept. `ownPid` is the application
  // the value belongs to, and it must be the one the reader will assume, or references without a
  // pid would point into the wrong application.
  switch (v.kind()) {
    case ax::Value::Kind::kNone:
      return nullptr;
    case ax::Value::Kind::kString:
      return *v.asString();
    case ax::Value::Kind::kAttributedString:
      return Json{{"attributed", *v.plainText()}};
    case ax::Value::Kind::kNumber:
      // The integer is tried first, so a whole number is written plainly. The wrapper marks the
      // rest as reals, whatever their digits look like in the text.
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
      // Written by number and not by id, since an element may have no id. The pid is added just
      // for a foreign application: within pid 40, element 7 of pid 40 is {"element": "#7"}, and
      // element 7 of pid 50 also has "pid": 50.
      Json j = {
          {"element", e.nodeId() == 0 ? std::string("@app") : "#" + std::to_string(e.nodeId())}};
      if (e.pid() != ownPid) j["pid"] = e.pid();
      return j;
    }
    case ax::Value::Kind::kArray: {
      Json a = Json::array();
      for (const auto& x : *v.asArray()) a.push_back(valueJson(x, ownPid));
      // The wrapper is optional for the reader, which takes it off again in unwrapped.
      return Json{{"array", std::move(a)}};
    }
    case ax::Value::Kind::kOther:
    case ax::Value::Kind::kError:
      // Both kinds are reduced to their description, so an error value comes back from a stored
      // world as an "other" value.
      return Json{{"other", v.description()}};
  }
  return nullptr;
}

Json effectJson(const Effect& e, Pid ownPid) {
  Json j = {{"do", std::string(effectKindName(e.kind))}};
  if (e.pid != 0) j["pid"] = e.pid;
  // The number is optional, and 0 is a real target: the application element is written as "#0",
  // which ref turns back into 0.
  if (e.node) j["target"] = "#" + std::to_string(*e.node);
  if (!e.attribute.empty()) j["attribute"] = e.attribute;
  if (e.valueFrom) j["valueFrom"] = "#" + std::to_string(*e.valueFrom);
  // Uses the application acted on, as the reader does. For an effect with pid 50 held by pid 40,
  // an element of 50 is written without a pid and one of 40 with it.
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

// One element without its children (written around them by treeText).
Json nodeJson(const Application& a, const Node& n) {
  // What has its default value is left out to keep the text small, so these tests have to agree
  // with a new Node: a negative delay or read count means unset, and 8 is the character width the
  // reader falls back to. If a default changes here or there alone, the value is lost on the way.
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
  if (!attrs.empty()) j["attributes"] = std::move(attrs);
  if (!n.settable.empty())
    j["settable"] = Json(std::vector<std::string>(n.settable.begin(), n.settable.end()));
  if (!n.actions.empty()) j["actions"] = n.actions;
  if (!n.timeoutAttributes.empty())
    j["timeoutAttributes"] =
        Json(std::vector<std::string>(n.timeoutAttributes.begin(), n.timeoutAttributes.end()));
  Json on = Json::object();
  // Actions and the four events share one object, and the events are written last, so they would
  // replace an action of the same name.
  for (const auto& [k, v] : n.onAction) on[k] = effectsJson(v, a.pid);
  if (!n.onClick.empty()) on["click"] = effectsJson(n.onClick, a.pid);
  if (!n.onType.empty()) on["type"] = effectsJson(n.onType, a.pid);
  if (!n.onScroll.empty()) on["scroll"] = effectsJson(n.onScroll, a.pid);
  if (!n.onValueSet.empty()) on["valueSet"] = effectsJson(n.onValueSet, a.pid);
  if (!on.empty()) j["on"] = std::move(on);
  return j;
}

std::string dumped(const Json& j) {
  // One line without indentation. Text that is not valid UTF-8 gets replacement characters, where
  // the library's default would throw; strings in a world may come from elsewhere, and writing
  // must not fail because of one.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An object's text with `key` and its (already written) value added last.
void appendMember(std::string& objectText, std::string_view key, std::string_view valueText) {
  // Splices text in place of building a document, which keeps large and deep trees out of Json. {}
  // with "journal" and 5 becomes {"journal":5}, and {"a":1} becomes {"a":1,"journal":5}. The
  // object text has to end with its brace, the key is not escaped, and the value has to be
  // complete JSON.
  objectText.pop_back();  // the closing brace
  if (objectText.size() > 1) objectText += ',';
  objectText += '"';
  objectText += key;
  objectText += "\":";
  objectText += valueText;
  objectText += '}';
}

// The children of `top` (the application element: its "tree"), depth first, as text. An
// explicit stack and no document per subtree: trees may be tens of thousands of levels deep.
std::string treeText(const Application& a, NodeId top) {
  // Gives the next child worth writing and moves `next` past it, or null at the end of the list. A
  // number is skipped when it has no element, when the element names another parent, or when it is
  // its own parent. An element listed under two parents thus appears under the one it names
  // itself.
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
    Level& level = stack.back();
    const Node* c = childAt(level.node, level.next);
    // The outermost level closes the array. A deeper one also closes the object of its element,
    // whose brace was taken off when the level was opened.
    if (!c) {
      out += stack.size() == 1 ? "]" : "]}";
      stack.pop_back();
      continue;
    }
    if (!level.first) out += ',';
    level.first = false;
    std::string head = dumped(nodeJson(a, *c));
    // A look ahead with a counter of its own, which leaves the real position untouched. It tests
    // for children that will be written, not for a non-empty list, so an element with nothing but
    // stale entries is written as a leaf.
    std::size_t probe = 0;
    if (!childAt(c->id, probe)) {
      out += head;
      continue;
    }
    // The object is left open for its children and closed later. Element 1 with child 2 gives
    // [{"nid":1,"children":[{"nid":2}]}]. The comma before "children" is right because nodeJson
    // writes at least "nid". After the push `level` may be invalid, and the loop fetches it again.
    head.pop_back();
    out += head;
    out += ",\"children\":[";
    stack.push_back({c->id, 0, true});
  }
  return out;
}

// The words are those that appFields accepts; a policy added here has to be added there, or stored
// worlds could not be read.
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

namespace {
std::optional<WorldState> parseDocument(std::string_view json, std::string* error,
                                        std::uint64_t* journal) {
  Json doc;
  try {
    // Syntax and content are checked separately so that their messages differ. Neither failure
    // leaves a partial result: the state is local to parse and is lost with the exception. `error`
    // may be null when the caller does not want the text.
    doc = Json::parse(json.begin(), json.end());
  } catch (const Json::exception& e) {
    // Where it went wrong ("parse error at line 3, column 7: ..."), without the library's tag.
    std::string what = e.what();
    // The library's message begins with a bracketed tag such as "[json.exception.parse_error.101]
    // ". The cut goes two characters past the bracket to take the space along, and a message of
    // another shape is left as it is.
    if (auto tag = what.find("] "); what.starts_with("[json.exception") && tag != std::string::npos)
      what.erase(0, tag + 2);
    if (error) *error = "the scene is not valid JSON: " + what;
    return std::nullopt;
  }
  try {
    // The journal number is a key beside those of the scene, and parseInto does not look at it. A
    // number that is missing, negative or not whole reads as 0, so a scene written by hand can
    // serve as a stored world.
    if (journal)
      *journal = doc.is_object() && doc.contains("journal") && doc["journal"].is_number_unsigned()
                     ? doc["journal"].get<std::uint64_t>()
                     : 0;
    return parse(doc);
  } catch (const std::exception& e) {
    if (error) *error = std::string("scene: ") + e.what();
    return std::nullopt;
  }
}
}  // namespace

std::optional<WorldState> parseScene(std::string_view json, std::string* error) {
  return parseDocument(json, error, nullptr);
}

std::optional<WorldState> parseStoredWorld(std::string_view json, std::uint64_t& journal,
                                           std::string* error) {
  return parseDocument(json, error, &journal);
}

std::string storedWorldText(const WorldState& s, std::uint64_t journal) {
  // Added as text, since the scene is already written and parsing it again for a single number
  // would cost as much as reading the world.
  std::string text = sceneToJson(s);
  appendMember(text, "journal", std::to_string(journal));
  return text;
}

namespace {

// An application's own keys (everything but its elements).
Json appHeaderJson(const Application& a) {
  // Keys with default values are omitted, and patchApp relies on starting from a fresh application
  // to restore them. A key added here needs its reader in appFields or finish and its field in
  // headerOf.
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
  // Zero means that nothing is focused and is left out, so the reader keeps its own 0.
  if (a.focused) j["focused"] = "#" + std::to_string(a.focused);
  if (a.focusedWindow) j["focusedWindow"] = "#" + std::to_string(a.focusedWindow);
  if (a.mainWindow) j["mainWindow"] = "#" + std::to_string(a.mainWindow);
  if (!a.menuShortcuts.empty()) {
    Json ms = Json::array();
    for (const auto& m : a.menuShortcuts) {
      Json mj = {
          {"keyCode", m.keyCode}, {"title", m.title}, {"effects", effectsJson(m.effects, a.pid)}};
      Json mods = Json::array();
      // Takes the mask apart into the names modifierFlag puts together again: 0x120000 becomes
      // "cmd" and "shift". Bits other than these four are not written.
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

// Everything of an application but its elements; keep in step with appHeaderJson.
template <class App>
auto headerOf(App& a) {
  // A tuple of references, so one list serves three purposes: comparing two headers, copying one
  // over another by assignment, and keeping one for undo. With a const application the references
  // are const and can just be read. A field left out here would be neither recorded when it
  // changes nor restored.
  return std::tie(a.pid, a.name, a.bundleId, a.bundlePath, a.executablePath, a.policy, a.terminated,
                  a.hidden, a.responseDelaySeconds, a.hung, a.activatesOnClick, a.wakeAttribute,
                  a.onWake, a.program, a.focused, a.focusedWindow, a.mainWindow, a.menuShortcuts,
                  a.browser);
}

// An application as a scene holds it, its elements nested in "tree".
std::string appText(const Application& a) {
  // Slot 0 is no element of the tree, so its attributes are written beside the tree, as appFields
  // expects them. The tree itself is added as text because it may be too deep for a nested
  // document.
  Json j = appHeaderJson(a);
  if (!a.nodes.empty()) {
    Json attrs = Json::object();
    for (const auto& [k, v] : a.nodes[0].attributes) attrs[k] = valueJson(v, a.pid);
    if (!attrs.empty()) j["attributes"] = std::move(attrs);
  }
  std::string text = dumped(j);
  if (!a.nodes.empty()) appendMember(text, "tree", treeText(a, 0));
  return text;
}

// An element as a journal record holds it: its own keys, its parent and its children's numbers.
Json flatNodeJson(const Application& a, const Node& n) {
  // Family links are numbers, so the text does not grow with depth and a change to one element
  // leaves its descendants out of the record. nodeFields does not read the two extra keys;
  // patchApp does.
  Json j = nodeJson(a, n);
  j["parent"] = n.parent;
  j["kids"] = n.children;
  return j;
}

Json screensJson(const WorldState& s) {
  Json out = Json::array();
  for (const auto& sc : s.screens) {
    // The visible frame is written even when nothing changed it, so reading it back does not
    // depend on what addScreen would work out.
    Json j = {{"frame", rectJson(sc.frame)},
              {"visibleFrame", rectJson(sc.visibleFrame)},
              {"backingScale", sc.backingScaleFactor},
              {"safeAreaTop", sc.safeAreaTopInset},
              {"number", sc.screenNumber}};
    if (sc.auxiliaryTopLeftArea) j["auxiliaryTopLeft"] = rectJson(*sc.auxiliaryTopLeftArea);
    if (sc.auxiliaryTopRightArea) j["auxiliaryTopRight"] = rectJson(*sc.auxiliaryTopRightArea);
    out.push_back(std::move(j));
  }
  return out;
}
Json cursorJson(const WorldState& s) {
  Json cursor = {{"standard", s.cursor.standard}};
  if (s.cursor.customTIFF) cursor["tiffBase64"] = *s.cursor.customTIFF;
  if (s.cursor.unavailable) cursor["unavailable"] = true;
  return cursor;
}
Json windowsJson(const WorldState& s) {
  Json windows = Json::array();
  for (const auto& w : s.windows) {
    // The owner's name is written as it is known now. After reading, the window keeps it even if
    // its application is gone or renamed.
    Json j = {{"number", w.number},           {"pid", w.ownerPid},
              {"owner", w.ownerName},         {"layer", w.layer},
              {"bounds", rectJson(w.bounds)}, {"alpha", w.alpha},
              {"onScreen", w.onScreen}};
    if (w.name) j["name"] = *w.name;
    if (w.desktopElement) j["desktop"] = true;
    if (w.axWindow) j["axWindow"] = w.axWindow;
    if (!w.surface.empty()) j["surface"] = w.surface;
    if (w.ignoresMouseEvents) j["ignoresMouseEvents"] = true;
    if (!w.entryOverrides.empty()) {
      Json e = Json::object();
      for (const auto& [k, v] : w.entryOverrides) e[k] = cfJson(v);
      j["entry"] = std::move(e);
    }
    windows.push_back(std::move(j));
  }
  return windows;
}
Json hotKeysJson(const WorldState& s) {
  Json keys = Json::array();
  for (const auto& k : s.hotKeys)
    keys.push_back({{"pid", k.pid},
                    {"keyCode", k.keyCode},
                    {"modifiers", k.modifiers},
                    {"signature", k.signature},
                    {"id", k.id},
                    {"ref", k.ref}});
  return keys;
}
Json spotlightJson(const WorldState& s) {
  Json spot = Json::array();
  for (const auto& r : s.spotlight) {
    Json attrs = Json::object();
    // Written in the full form, so that attributes without a short key are kept.
    for (const auto& [k, v] : r.attributes) attrs[k] = cfJson(v);
    spot.push_back({{"attributes", std::move(attrs)}});
  }
  return spot;
}
Json failuresJson(const WorldState& s) {
  Json f = {{"eventSourceCreation", s.failures.eventSourceCreation},
            {"eventCreation", s.failures.eventCreation},
            {"eventRecordMissing", s.failures.eventRecordMissing},
            {"windowListUnavailable", s.failures.windowListUnavailable},
            {"spotlightUnavailable", s.failures.spotlightUnavailable},
            {"scriptCreation", s.failures.scriptCreation}};
  if (s.failures.observerCreateError) f["observerCreateError"] = *s.failures.observerCreateError;
  if (s.failures.eventHandlerInstallError)
    f["eventHandlerInstallError"] = *s.failures.eventHandlerInstallError;
  Json moves = Json::array();
  for (const auto& m : s.failures.windowMoves)
    moves.push_back(
        {{"window", m.window}, {"afterReads", m.afterReads}, {"frame", rectJson(m.to)}});
  f["windowMoves"] = std::move(moves);
  return f;
}
Json scheduledJson(const WorldState& s) {
  Json sch = Json::array();
  for (const auto& x : s.scheduled) {
    const Application* a = s.app(x.pid);
    sch.push_back({{"dueNs", x.dueNs},
                   {"pid", x.pid},
                   {"origin", x.origin},
                   {"effect", effectJson(x.effect, a ? a->pid : x.pid)}});
  }
  return sch;
}
Json noticeJson(const Notice& n) {
  return {{"seq", n.seq}, {"pid", n.pid}, {"node", n.node}, {"name", n.name}};
}
Json activationJson(const Activation& a) {
  return {{"seq", a.seq}, {"pid", a.pid}};
}
// Gives plain text the same signature as the other item writers, which logJson and logChange take
// as a function pointer.
Json scriptJson(const std::string& text) {
  return text;
}

// The keys of a world besides its applications and logs: each written, compared and copied on
// its own, so a journal record carries only those that changed.
struct TopField {
  // The key in the document, which has to be the one parseInto reads for this member.
  const char* key;
  // Compares the member in two states. journalRecord leaves out a field for which this is true.
  bool (*same)(const WorldState&, const WorldState&);
  // Copies the member and nothing else. journalRecord uses it to bring the stored state up to
  // date, and RecordUndo to keep a field and to put it back.
  void (*copy)(WorldState& to, const WorldState& from);
  Json (*write)(const WorldState&);
};
template <auto Member>
constexpr TopField field(const char* key, Json (*write)(const WorldState&)) {
  // The member is a template argument, so the lambdas capture nothing and turn into the plain
  // function pointers of TopField. The member's type needs an equality that covers its contents,
  // or a change would go unrecorded.
  return {key, [](const WorldState& a, const WorldState& b) { return a.*Member == b.*Member; },
          [](WorldState& to, const WorldState& from) { to.*Member = from.*Member; }, write};
}
// sceneToJson, journalRecord and RecordUndo go through this table, so a new field of the world
// needs one entry here and its reading in parseInto. Applications and the three logs are left out
// because they are recorded as changes and not as a whole.
const TopField kTopFields[] = {
    field<&WorldState::screens>("screens", screensJson),
    field<&WorldState::mouse>("mouse", [](const WorldState& s) { return pointJson(s.mouse); }),
    field<&WorldState::cursor>("cursor", cursorJson),
    field<&WorldState::trust>("trust",
                              [](const WorldState& s) {
                                return Json{{"accessibility", s.trust.accessibility},
                                            {"screenRecording", s.trust.screenRecording}};
                              }),
    field<&WorldState::trustPrompts>("trustPrompts",
                                     [](const WorldState& s) { return Json(s.trustPrompts); }),
    field<&WorldState::frontmost>("frontmost",
                                  [](const WorldState& s) { return Json(s.frontmost); }),
    field<&WorldState::windows>("windows", windowsJson),
    field<&WorldState::hotKeys>("hotKeys", hotKeysJson),
    field<&WorldState::spotlight>("spotlight", spotlightJson),
    field<&WorldState::symbols>("symbols",
                                [](const WorldState& s) {
                                  return Json{{"skyLight", s.symbols.skyLight},
                                              {"missing",
                                               std::vector<std::string>(s.symbols.missing.begin(),
                                                                        s.symbols.missing.end())}};
                                }),
    field<&WorldState::failures>("failures", failuresJson),
    field<&WorldState::noticeSeq>("noticeSeq",
                                  [](const WorldState& s) { return Json(s.noticeSeq); }),
    field<&WorldState::activationSeq>("activationSeq",
                                      [](const WorldState& s) { return Json(s.activationSeq); }),
    field<&WorldState::eventSeq>("eventSeq", [](const WorldState& s) { return Json(s.eventSeq); }),
    field<&WorldState::scheduled>("scheduled", scheduledJson),
};

template <class T>
Json logJson(const std::vector<T>& log, Json (*item)(const T&)) {
  Json out = Json::array();
  for (const auto& x : log) out.push_back(item(x));
  return out;
}

// A bounded log in a record: only what was appended (and how many old items fell off) when
// the stored log is the start of the new one less some oldest items; else the whole log.
template <class T>
void logChange(Json& record, const char* key, std::vector<T>& stored, const std::vector<T>& now,
               Json (*item)(const T&)) {
  if (stored == now) return;
  // Looks for the smallest number of oldest items whose removal makes the stored log the beginning
  // of the new one. From a, b, c to b, c, d: with 0 dropped a differs from b, with 1 dropped b and
  // c match, so the record is {"drop": 1, "add": [d]}. When the whole stored log is dropped there
  // is nothing left to compare and the new log is added in full.
  for (std::size_t drop = 0; drop <= stored.size(); ++drop) {
    const std::size_t kept = stored.size() - drop;
    // The length has to be tested first: std::equal reads as many items from the new log as remain
    // in the stored one and would run past its end.
    if (kept > now.size() ||
        !std::equal(stored.begin() + static_cast<std::ptrdiff_t>(drop), stored.end(), now.begin()))
      continue;
    Json add = Json::array();
    for (std::size_t i = kept; i < now.size(); ++i) add.push_back(item(now[i]));
    record[key] = {{"drop", drop}, {"add", std::move(add)}};
    stored = now;
    return;
  }
  record[key] = logJson(now, item);
  stored = now;
}

}  // namespace

std::string sceneToJson(const WorldState& s) {
  Json doc = Json::object();
  // The same writers serve the journal, so a field looks alike in a stored world and in a record
  // and one reader is enough for both.
  for (const auto& f : kTopFields) doc[f.key] = f.write(s);
  doc["notices"] = logJson(s.notices, noticeJson);
  doc["activations"] = logJson(s.activations, activationJson);
  doc["receivedScripts"] = logJson(s.receivedScripts, scriptJson);
  std::string apps = "[";
  for (const auto& a : s.apps) {
    if (apps.size() > 1) apps += ',';
    apps += appText(a);
  }
  apps += ']';
  std::string text = dumped(doc);
  // The applications are joined as text and put in last, for the same reason as their trees: no
  // document is built that nests as deeply as the elements do.
  appendMember(text, "apps", apps);
  return text;
}

std::string journalRecord(WorldState& stored, const WorldState& now) {
  // Gives the text that turns `stored` into `now` when it is laid over it, or an empty string when
  // they are alike. As it goes it changes `stored` to match, so the next call records just what
  // has happened since. A caller that cannot keep the record must not go on with this `stored`.
  Json record = Json::object();
  for (const auto& f : kTopFields)
    if (!f.same(stored, now)) {
      record[f.key] = f.write(now);
      f.copy(stored, now);
    }
  logChange(record, "notices", stored.notices, now.notices, noticeJson);
  logChange(record, "activations", stored.activations, now.activations, activationJson);
  logChange(record, "receivedScripts", stored.receivedScripts, now.receivedScripts, scriptJson);

  bool sameOrder = stored.apps.size() == now.apps.size();
  // Compares pids by position. An application added, removed or moved makes the order differ; a
  // change inside one does not.
  for (std::size_t i = 0; sameOrder && i < now.apps.size(); ++i)
    sameOrder = stored.apps[i].pid == now.apps[i].pid;
  std::string patches;
  if (!sameOrder) {
    Json order = Json::array();
    for (const auto& a : now.apps) order.push_back(a.pid);
    record["appOrder"] = std::move(order);
    // Repeats on the stored list what reorderApps will do when the record is read, so that both
    // sides have the same list before the patches apply.
    std::vector<Application> apps;
    for (const auto& a : now.apps) {
      Application* old = stored.app(a.pid);
      if (old) {
        apps.push_back(std::move(*old));
        old->pid = 0;
      } else {
        apps.emplace_back().pid = a.pid;  // new: written whole below
      }
    }
    stored.apps = std::move(apps);
  }
  // The two lists now have the same applications at the same positions, which lets the index serve
  // for both.
  for (std::size_t i = 0; i < now.apps.size(); ++i) {
    const Application& a = now.apps[i];
    Application& old = stored.apps[i];
    std::string patch;
    // An application just added has no elements, not even slot 0, and that marks it as new. It is
    // written whole, since there is nothing to compare it with.
    if (old.nodes.empty()) {
      patch = dumped(Json{{"pid", a.pid}});
      appendMember(patch, "app", appText(a));
      old = a;
    } else {
      Json p = {{"pid", a.pid}};
      // The header is written in full when one of its fields differs, because the reader resets
      // the fields it does not find.
      if (headerOf(old) != headerOf(a)) {
        p["header"] = appHeaderJson(a);
        headerOf(old) = headerOf(a);
      }
      // Remembered before the resize, which fills the new slots with default elements. Those are
      // written even if they equal the new ones, because the reader fills the same slots with
      // placeholders that are hidden and destroyed. Growing from 3 to 5 thus writes elements 3 and
      // 4 in every case.
      const std::size_t oldSize = old.nodes.size();
      if (oldSize != a.nodes.size()) {
        p["nodeCount"] = a.nodes.size();
        old.nodes.resize(a.nodes.size());
      }
      Json nodes = Json::array();
      for (std::size_t n = 0; n < a.nodes.size(); ++n)
        if (n >= oldSize || old.nodes[n] != a.nodes[n]) {
          nodes.push_back(flatNodeJson(a, a.nodes[n]));
          old.nodes[n] = a.nodes[n];
        }
      if (!nodes.empty()) p["nodes"] = std::move(nodes);
      // Nothing but the pid means that the application is unchanged, and no patch is added.
      if (p.size() == 1) continue;
      patch = dumped(p);
    }
    if (!patches.empty()) patches += ',';
    patches += patch;
  }
  // The empty text is the sign for "no change"; an empty record would otherwise be written as {}.
  if (record.empty() && patches.empty()) return {};
  std::string text = dumped(record);
  if (!patches.empty()) appendMember(text, "appPatches", "[" + patches + "]");
  return text;
}

namespace {

// What laying a record over a state may change, kept aside before it is laid, so that a record
// refused half-way leaves the state as it was. Only what the record names is kept: a record is
// a small change to a large world, read by every process at every change.
class RecordUndo {
 public:
  RecordUndo(const WorldState& s, const Json& record) {
    // parseInto refuses such a record at its first check, before it changes anything, so there is
    // nothing to keep.
    if (!record.is_object()) return;
    for (const auto& f : kTopFields)
      if (record.contains(f.key)) {
        f.copy(top_, s);
        fields_.push_back(&f);
      }
    // The logs are kept together when one of them is named. They are no part of the table and need
    // this separate copy.
    logs_ = record.contains("notices") || record.contains("activations") ||
            record.contains("receivedScripts");
    if (logs_) {
      top_.notices = s.notices;
      top_.activations = s.activations;
      top_.receivedScripts = s.receivedScripts;
    }
    const auto patches = record.find("appPatches");
    // A new order or new applications can move, drop or add entries, and positions noted for
    // single applications would no longer fit, so the whole list is copied.
    if (record.contains("apps") || record.contains("appOrder")) {
      allApps_ = s.apps;
    } else if (patches != record.end() && patches->is_array()) {
      for (const Json& p : *patches)
        if (!keepPatched(s, p)) {
          // One patch that cannot be kept by parts makes the full copy necessary. The parts
          // gathered so far are then superfluous and are cleared.
          allApps_ = s.apps;
          parts_.clear();
          break;
        }
    }
  }

  void restore(WorldState& s) {
    // Puts back the fields named by the record, whether or not reading got as far as them; those
    // not reached yet are overwritten with equal values. The kept values are moved out further
    // down, so this may be called once.
    for (const TopField* f : fields_) f->copy(s, top_);
    if (logs_) {
      s.notices = std::move(top_.notices);
      s.activations = std::move(top_.activations);
      s.receivedScripts = std::move(top_.receivedScripts);
    }
    if (allApps_) {
      s.apps = std::move(*allApps_);
      return;
    }
    // The parts were copied before the record was laid, so two patches for one application hold
    // the same original values and restoring both does no harm.
    for (auto part = parts_.rbegin(); part != parts_.rend(); ++part) {
      Application& a = s.apps[part->index];
      if (part->whole) {
        a = std::move(*part->whole);
        continue;
      }
      headerOf(a) = headerOf(part->header);
      // The size comes first. It cuts off elements the record added and makes room again for those
      // it dropped, whose contents the loop then puts in. Elements the record did not name are
      // still in place and need no copy.
      a.nodes.resize(part->nodeCount);
      for (auto& [id, node] : part->nodes) a.nodes[id] = std::move(node);
    }
  }

 private:
  struct AppPart {
    // A position in the list, which stays valid because parts are used just for records that leave
    // the list itself alone.
    std::size_t index;
    std::optional<Application> whole;  // the application replaced, or rebuilt from a tree
    Application header;                // its own keys
    std::size_t nodeCount = 0;
    std::vector<std::pair<NodeId, Node>> nodes;  // the elements the patch rewrites or drops
  };

  // Keeps what one patch may change; false when it may change more than one application (it
  // renames one), so that all are kept.
  bool keepPatched(const WorldState& s, const Json& p) {
    // The checks here are looser than those of parseInto and report no errors: a malformed patch
    // is kept as far as it can be read and is refused later. In doubt the answer is false, which
    // costs a full copy.
    const auto pid = unsignedAt(p, "pid");
    if (!pid) return true;  // refused before anything changes
    const Application* a = s.app(static_cast<Pid>(*pid));
    if (!a) return true;
    // The object inside carries a pid too, and appFields would assign it to the application. If it
    // differs, later patches in the same record might find another application than they do now.
    for (const char* key : {"app", "header"}) {
      if (p.contains(key) && (!p[key].is_object() || unsignedAt(p[key], "pid") != pid))
        return false;
    }
    AppPart& part = parts_.emplace_back();
    part.index = static_cast<std::size_t>(a - s.apps.data());
    // A replacement or a header with a tree can touch elements that the patch does not number, so
    // the application is kept whole.
    if (p.contains("app") || (p.contains("header") && p["header"].contains("tree"))) {
      part.whole = *a;
      return true;
    }
    headerOf(part.header) = headerOf(*a);
    part.nodeCount = a->nodes.size();
    // Shrinking drops the elements from the new count upward: with 10 elements and a count of 8,
    // numbers 8 and 9 are kept. A count that is not smaller keeps nothing here, as the original
    // size is enough to undo growth.
    if (const auto count = unsignedAt(p, "nodeCount"))
      for (std::size_t id = *count; id < a->nodes.size(); ++id)
        part.nodes.emplace_back(id, a->nodes[id]);
    if (p.contains("nodes") && p["nodes"].is_array())
      for (const Json& n : p["nodes"]) {
        // A node without a number rewrites the application element.
        const auto id = n.is_object() && !n.contains("nid") ? 0 : unsignedAt(n, "nid");
        // Numbers beyond the present elements belong to ones the record adds; the resize in
        // restore removes them again.
        if (id && *id < a->nodes.size()) part.nodes.emplace_back(*id, a->nodes[*id]);
      }
    return true;
  }

  static std::optional<std::uint64_t> unsignedAt(const Json& j, const char* key) {
    // Gives no value for something that is no object, a missing key, a negative number or a
    // fraction, and throws for none of them. That matters because the undo copy is made before the
    // try block that turns exceptions into an error text.
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  }

  // Holds the kept fields and logs; the members that the record does not name stay at their
  // defaults and must not be copied back, which is what `fields_` and `logs_` are for.
  WorldState top_;
  std::vector<const TopField*> fields_;
  bool logs_ = false;
  // When this is set it takes the place of `parts_`, and restore does not look at the parts.
  std::optional<std::vector<Application>> allApps_;
  std::vector<AppPart> parts_;
};

}  // namespace

bool applyJournalRecord(WorldState& s, std::string_view record, std::string* error) {
  Json doc;
  try {
    // Text that is not JSON is reported before the state is touched, so nothing has to be undone.
    doc = Json::parse(record.begin(), record.end());
  } catch (const std::exception& e) {
    if (error) *error = std::string("journal record: ") + e.what();
    return false;
  }
  // Has to be made before parseInto, as it copies the values that are about to be replaced. On
  // success it is simply discarded.
  RecordUndo undo(s, doc);
  try {
    parseInto(s, doc);
    return true;
  } catch (const std::exception& e) {
    // parseInto changes the state as it reads, so an error in the last section comes after the
    // earlier ones have been laid. Putting them back lets the caller go on with the state it had
    // before the call.
    undo.restore(s);
    if (error) *error = std::string("journal record: ") + e.what();
    return false;
  }
}

}  // namespace platform::sim

// Reading the world's documents: a scene or the stored world into a state, and the
// applications with their elements (the other keys are read through the table of
// SceneFields.cpp).
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "base/text.h"
#include "platform/Keys.h"
#include "platform/sim/SceneFormat.h"
#include "platform/sim/WorldImpl.h"

namespace platform::sim {
namespace scene {

// Ends the read by throwing, so a reader can treat what follows a failed check as already
// validated. [[noreturn]] also lets functions such as scalarValue and modifierFlag end in a call
// to this without a return statement. parseDocument turns the exception into an empty result, and
// the half-filled state is dropped with it.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw SceneError(where + ": " + what);
}

// Whole numbers pass as well as fractions: 3 comes back as 3.0. A string holding digits is
// refused.
double num(const Json& j, const std::string& where) {
  if (!j.is_number()) fail(where, "expected a number");
  return j.get<double>();
}
// Exactly four numbers are needed; [0, 0, 10] fails instead of getting a default height. A bad
// member is reported under the path of the whole array, without its index.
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
// Hands back its argument, not a copy. Callers store the address of the result (Pending::json, the
// levels of tree), so it must be given a value that lives inside the document, not a temporary.
const Json& objectOf(const Json& j, const std::string& where) {
  if (!j.is_object()) fail(where, "expected an object");
  return j;
}
const Json& arrayOf(const Json& j, const std::string& where) {
  if (!j.is_array()) fail(where, "expected an array");
  return j;
}
// The fallback covers an absent key and nothing else: a key present with null or another type
// fails in boolOf. find also reports "absent" when j is no object, so callers check that first;
// otherwise a wrong type would pass silently as defaults.
bool boolAt(const Json& j, const char* key, bool fallback, const std::string& where) {
  auto it = j.find(key);
  return it == j.end() ? fallback : boolOf(*it, where + "." + key);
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
// Path of one array member for error messages: "appPatches" and 2 give "appPatches[2]".
std::string indexed(const std::string& where, std::size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

namespace {

// Values hold values (arrays, dictionaries); their types copy and free them recursively, so a
// scene may not nest them deeper than this.
constexpr std::size_t kMaxValueDepth = 256;
// Shared by cfOf and Parser::value, so both report the same limit in the same words.
[[noreturn]] void failTooDeep(const std::string& where) {
  fail(where, "values nested deeper than " + std::to_string(kMaxValueDepth) + " levels");
}

// --- cf values ---
// {"date": seconds} and {"data": "..."} are dates and data; other objects are dictionaries.
bool isCfDictionary(const Json& j) {
  // Both conditions matter: {"date": 5} is a date, while {"date": "x"} and {"date": 5, "y": 1}
  // stay dictionaries. The contains test has to come before j["date"], because indexing a const
  // object needs the key to exist.
  if (j.size() == 1 && j.contains("date") && j["date"].is_number()) return false;
  if (j.size() == 1 && j.contains("data") && j["data"].is_string()) return false;
  return true;
}
// Must not be given an array or a dictionary. An object arriving here has passed through
// isCfDictionary, so it holds exactly one key, "date" or "data", of the right type; that is why
// the last two lines read it without checks.
cf::Value cfScalar(const Json& j) {
  if (j.is_null()) return {};
  if (j.is_boolean()) return cf::Value::boolean(j.get<bool>());
  // Tested before is_number, which is true for integers too; in the other order 3 would become the
  // real 3.0.
  if (j.is_number_integer()) return cf::Value::integer(j.get<std::int64_t>());
  if (j.is_number()) return cf::Value::real(j.get<double>());
  if (j.is_string()) return cf::Value::string(j.get<std::string>());
  if (j.contains("date")) return cf::Value::date(j["date"].get<double>());
  return cf::Value::data(j["data"].get<std::string>());
}

}  // namespace

// Built with an explicit stack: arrays and dictionaries are completed innermost first.
cf::Value cfOf(const Json& root, const std::string& where) {
  // One unfinished container. next stays on the child being built until that child is complete,
  // because its key is still needed to store the result in a dictionary.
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
  // Each turn either finishes the top container, opens a child container, or reads a scalar. For
  // {"a": [1]}: the object is opened, then the array; 1 goes into the array; the array is then at
  // its end, is popped, and is stored under "a"; last, the object is popped and returned.
  while (true) {
    Level& top = stack.back();
    if (top.next == top.json->end()) {
      done = top.json->is_array() ? cf::Value::array(std::move(top.array))
                                  : cf::Value::dictionary(std::move(top.dict));
      // The contents were moved into done just before, so dropping the level loses nothing. The
      // reference top is dead from here on, which is why the code below asks for stack.back()
      // again.
      stack.pop_back();
      if (stack.empty()) return done;
    } else {
      const Json& child = *top.next;
      if (isContainer(child)) {
        // The root counts as level 1, so 256 nested containers are accepted and opening the 257th
        // fails. Scalars inside the 256th are still fine.
        if (stack.size() == kMaxValueDepth) failTooDeep(where);
        stack.push_back({&child, child.begin(), {}, {}});
        continue;  // `top` may have moved
      }
      done = cfScalar(child);
    }
    // After a scalar this is the same level as top; after a finished container it is the one that
    // encloses it. Both cases then store done and step past the child.
    Level& parent = stack.back();
    if (parent.json->is_array()) {
      parent.array.push_back(std::move(done));
    } else {
      parent.dict[parent.next.key()] = std::move(done);
    }
    ++parent.next;
  }
}

namespace {

// --- Parsing an application's tree in two passes: nodes first, then values referring to them.
struct Pending {
  // Points into WorldState::apps, so that vector must neither grow beyond its reserved space nor
  // be replaced between queueing this entry and finish.
  Application* app;
  // An index, not a pointer, so it stays right while the application's node list grows during the
  // first pass.
  NodeId node;
  // Points into the parsed document, which has to outlive finish; parseInto guarantees this by
  // holding the document and running the parser to its end.
  const Json* json;
  bool element = true;  // an element's object; false: the application's "attributes"
};

}  // namespace

// Fills the applications in two passes. The first creates applications and numbered elements and
// queues their JSON; finish then reads the values, effects and focus references. The split is
// needed because a value may name an element that appears later in the document or belongs to
// another application.
class Parser {
 public:
  explicit Parser(WorldState& s) : s_(s) {}

  // Puts node 0 in place before anything else is read. Index 0 stands for the application itself:
  // top-level elements take it as their parent, "@app" resolves to it, and the first unnumbered
  // element therefore gets 1.
  void app(const Json& j, std::size_t index) {
    Application& a = s_.apps.emplace_back();
    a.nodes.emplace_back();
    appFields(a, j, "apps[" + std::to_string(index) + "]");
  }

  // Everything of an application its object holds (its elements with its "tree").
  void appFields(Application& a, const Json& j, const std::string& where) {
    if (!j.is_object()) fail(where, "expected an object");
    // Read as 64 bits first, so that a number such as 2147483648 is refused here instead of being
    // cut down to fit. Zero is refused as well: effects use pid 0 for "not given", and reorderApps
    // uses it to mark a moved application.
    if (!j.contains("pid") || !j["pid"].is_number_integer() || j["pid"].get<std::int64_t>() <= 0 ||
        j["pid"].get<std::int64_t>() > INT32_MAX)
      fail(where + ".pid", "expected a positive 32-bit integer");
    a.pid = j["pid"].get<Pid>();
    if (j.contains("name")) a.name = str(j["name"], where + ".name");
    if (j.contains("bundleId")) a.bundleId = str(j["bundleId"], where + ".bundleId");
    if (j.contains("bundlePath")) a.bundlePath = str(j["bundlePath"], where + ".bundlePath");
    if (j.contains("executablePath"))
      a.executablePath = str(j["executablePath"], where + ".executablePath");
    // An absent policy means regular, but an unknown word is an error, so a misspelling does not
    // quietly become the default.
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
    if (j.contains("tree")) tree(a, arrayOf(j["tree"], where + ".tree"), where);
    // Queued under node 0 and marked as no element, so finish sets these keys directly as
    // attributes without looking for element keys such as "role". They wait for the second pass
    // because they may refer to elements.
    if (j.contains("attributes"))
      pending_.push_back({&a, 0, &objectOf(j["attributes"], where + ".attributes"), false});
    // Remembered for the second loop of finish, which reads the keys naming elements: focus,
    // windows, shortcuts, wake and browser settings.
    appJson_.push_back({&a, &j});
  }

  // The elements depth first in document order, which numbers those without a "nid". An
  // explicit stack: a scene may nest elements tens of thousands of levels deep.
  void tree(Application& a, const Json& top, const std::string& appWhere) {
    // The position in one list of siblings, with the element that owns the list. Parent 0 is the
    // application.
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
      // Advances before the element is read: the push below may move the stack and leave level
      // dangling, so nothing may touch it afterwards. elementWhere subtracts 1 for the same
      // reason.
      const Json& j = (*level.list)[level.next++];
      const std::string where = elementWhere(appWhere, stack, j);
      const NodeId id = node(a, level.parent, j, where);
      // Pushing the children now makes the next turn read them before the remaining siblings,
      // which gives the depth-first numbering. For A with child B, followed by C, the numbers are
      // A 1, B 2, C 3.
      if (j.contains("children"))
        stack.push_back({&arrayOf(j["children"], where + ".children"), 0, id});
    }
  }

  // How an error names an element being read: by its id, else by its path (shortened when
  // deep). `stack` ends with the list that holds it, just past it.
  template <class Levels>
  static std::string elementWhere(const std::string& appWhere, const Levels& stack, const Json& j) {
    // Runs before the element has been validated, so it tests the type itself and must cope with a
    // j that is no object.
    if (j.is_object() && j.contains("id") && j["id"].is_string())
      return appWhere + " element \"" + j["id"].get<std::string>() + "\"";
    auto step = [&](std::size_t depth) {
      return (depth == 0 ? ".tree[" : ".children[") + std::to_string(stack[depth].next - 1) + "]";
    };
    std::string path = appWhere;
    constexpr std::size_t kShown = 8;
    // Up to eight levels are written in full. At nine, just the first and last steps remain, as in
    // ".tree[0]...children[2] (9 levels deep)". Without this the path of a very deep element would
    // grow with its depth, and it is built anew for each element without an id.
    if (stack.size() <= kShown) {
      for (std::size_t d = 0; d < stack.size(); ++d) path += step(d);
      return path;
    }
    return path + step(0) + ".." + step(stack.size() - 1) + " (" + std::to_string(stack.size()) +
           " levels deep)";
  }

  // Creates or claims the element's slot, links it to its parent and reads its plain keys. The
  // node's index in a.nodes is always its id. The parent must already exist, which tree ensures by
  // reading parents before children.
  NodeId node(Application& a, NodeId parent, const Json& j, const std::string& where) {
    if (!j.is_object()) fail(where, "expected an element object");
    NodeId id;
    if (j.contains("nid")) {
      if (!j["nid"].is_number_integer() || j["nid"].get<std::int64_t>() <= 0)
        fail(where + ".nid", "expected a positive integer");
      id = j["nid"].get<NodeId>();
      if (id > 10'000'000) fail(where + ".nid", "too large");
    } else {
      // Continues after the highest number so far, not in the first gap: after "nid" 5 the next
      // unnumbered element gets 6, even if 2 to 4 are unused.
      id = a.nodes.size();
    }
    // Grows the list until index id exists. With two nodes and "nid" 5, slots 2 to 5 are added as
    // placeholders; 5 is filled right away, and 2 to 4 stay placeholders unless a later "nid"
    // claims them.
    while (a.nodes.size() <= id) {
      a.nodes.emplace_back();
      a.nodes.back().id = a.nodes.size() - 1;
      a.nodes.back().destroyed = true;  // a gap in the numbering: no element
      a.nodes.back().hidden = true;
    }
    Node& n = a.nodes[id];
    // A slot is free while it carries both placeholder flags and has no attributes. Anything else
    // means the number is already taken.
    if (!n.destroyed || !n.hidden || !n.attributes.empty())
      fail(where + ".nid", "duplicate element number");
    n.id = id;
    n.parent = parent;
    a.nodes[parent].children.push_back(id);
    nodeFields(a, n, j, where);
    return id;
  }

  // An element's own keys (not where it sits in the tree).
  void nodeFields(Application& a, Node& n, const Json& j, const std::string& where) {
    // Absent flags are written as false, and that is what turns a placeholder slot into a present
    // element.
    n.destroyed = boolAt(j, "destroyed", false, where);
    n.hidden = boolAt(j, "hidden", false, where);
    if (j.contains("id")) n.name = str(j["id"], where + ".id");
    n.secure = boolAt(j, "secure", false, where);
    if (j.contains("lazy")) n.lazyDelaySeconds = num(j["lazy"], where + ".lazy");
    if (j.contains("vanishAfterReads"))
      n.vanishAfterReads = intOf<int>(j["vanishAfterReads"], where + ".vanishAfterReads");
    if (j.contains("charWidth")) n.charWidth = num(j["charWidth"], where + ".charWidth");
    // The three lists share one check and one loop. Actions are appended, keeping document order
    // and repeats; the other two are inserted as names.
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
    // Values, attributes and "on" handlers are left for finish, when the elements they may refer
    // to have been read.
    pending_.push_back({&a, n.id, &j});
  }

  // --- Journal records (changes laid over a stored world) ---

  // The applications in a new order: those kept move, new ones start empty (a patch fills them).
  void reorderApps(const Json& order) {
    // Built aside and swapped in at the end. An application whose pid is not in the order is
    // dropped: with 1, 2, 3 stored and [3, 1, 9] given, the result is 3, 1 and an empty 9, which a
    // later patch can fill.
    std::vector<Application> apps;
    for (const auto& pid : arrayOf(order, "appOrder")) {
      const Pid p = intOf<Pid>(pid, "appOrder");
      Application* old = s_.app(p);
      if (old) {
        apps.push_back(std::move(*old));
        old->pid = 0;  // moved
      } else {
        Application& a = apps.emplace_back();
        a.pid = p;
        // Node 0 for the application itself, as in app; patchApp and the parent links count on
        // index 0 being there.
        a.nodes.emplace_back();
      }
    }
    s_.apps = std::move(apps);
  }

  // Applies one change record to an application that already exists, so a new one must first be
  // created by "apps" or "appOrder". "app" replaces everything and ends the patch. Otherwise
  // "header", "nodeCount" and "nodes" are applied in that order, each optional.
  void patchApp(const Json& p, const std::string& where) {
    objectOf(p, where);
    Application* a = s_.app(intAt<Pid>(p, "pid", 0, where));
    if (!a) fail(where + ".pid", "no application with that pid");
    if (p.contains("app")) {
      *a = Application();
      a->nodes.emplace_back();
      appFields(*a, p["app"], where + ".app");
      return;
    }
    // Keeps the elements and resets the rest to defaults before reading, so the header has to
    // carry every application field that should survive, including its pid. A field left out does
    // not keep its old value.
    if (p.contains("header")) {
      Application fresh;
      fresh.nodes = std::move(a->nodes);
      *a = std::move(fresh);
      appFields(*a, objectOf(p["header"], where + ".header"), where + ".header");
    }
    // Comes before "nodes" because those records may address only slots that exist. The upper
    // bound matches the largest "nid" of 10,000,000 plus node 0, and a count of 0 is refused
    // because node 0 must remain.
    if (p.contains("nodeCount")) {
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
        Node& n = a->nodes[id];
        // The record replaces the element whole: flags, lists or attributes it leaves out are
        // gone, not kept. Elements without a record stay as stored.
        n = Node();
        n.id = id;
        // The tree position comes from explicit "parent" and "kids" numbers, not from nesting.
        // Nothing here updates the other end of a link, so a record for a moved element needs
        // records for its old and new parents as well.
        n.parent = intAt<NodeId>(j, "parent", 0, item);
        if (j.contains("kids"))
          for (const auto& k : arrayOf(j["kids"], item + ".kids"))
            n.children.push_back(intOf<NodeId>(k, item + ".kids"));
        nodeFields(*a, n, j, item);
      }
    }
  }

  // Adds an empty slot with the same two flags that node gives to gaps, so both kinds read as "no
  // element here".
  static void placeholder(Application& a) {
    Node& n = a.nodes.emplace_back();
    n.id = a.nodes.size() - 1;
    n.destroyed = true;
    n.hidden = true;
  }

  // Turns an element's written name into its number: "@app" is 0, "#12" is 12, and anything else
  // is looked up by id. An id that is itself "@app" or starts with "#" therefore cannot be reached
  // by name.
  NodeId ref(const Application& a, const std::string& name, const std::string& where) {
    if (name == "@app") return 0;
    if (!name.empty() && name[0] == '#') {
      // stoull throws its own exceptions for text without digits or a number too large; they are
      // replaced by an error that says where in the document the name stands.
      try {
        return std::stoull(name.substr(1));
      } catch (const std::exception&) {
        fail(where, "bad element number " + name);
      }
    }
    NodeId id = a.find(name);
    // 0 from find means no match. It cannot be confused with a real hit on an element, since
    // element numbers start at 1.
    if (id == 0) fail(where, "no element with id " + name);
    return id;
  }

  // A value's JSON with its {"array": ...} wrappers taken off.
  static const Json& unwrapped(const Json& value) {
    const Json* j = &value;
    // Repeats for wrappers inside wrappers: {"array": {"array": [1]}} gives [1]. An object that
    // also has one of the listed keys is left as it is, so "point" beside "array" is read as a
    // point.
    while (j->is_object() && j->contains("array")) {
      for (const char* form : {"attributed", "point", "size", "rect", "range", "element"})
        if (j->contains(form)) return *j;
      j = &(*j)["array"];
    }
    return *j;
  }

  // Arrays are built with an explicit stack, innermost first.
  ax::Value value(const Application& a, const Json& root, const std::string& where) {
    // The same scheme as in cfOf, with an index for the position. Children are unwrapped as they
    // are reached, so [1, {"array": [2]}] and [1, [2]] build the same value.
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
          // Counted after unwrapping: {"array": [...]} takes one level, not two.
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
    // The JSON type decides first, then the object's key. Integers are tested before numbers in
    // general, so 2 is an integer and 2.5 a real; {"real": 2} exists to get the real 2.0. When an
    // object has several known keys, the first one tested here wins.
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
      // Without "pid" the reference stays within the application being read. With another pid the
      // name is looked up in that application, so its elements must already have been read; this
      // is why values wait for finish.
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

  // Resolves the names in an effect to element numbers at once, so it may run only after the
  // elements are in place: from finish, or through effectOf for fields read after the
  // applications.
  Effect effect(const Application& a, const Json& j, const std::string& where) {
    if (!j.is_object() || !j.contains("do")) fail(where, "expected an effect with \"do\"");
    Effect e;
    std::string kind = str(j["do"], where + ".do");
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
    const Application* owner = &a;
    // Names are looked up in the application the effect acts on, which may differ from the one
    // that declares it. An unknown pid leaves owner null, and that is an error only if "target" or
    // "valueFrom" needs a lookup; "value" then falls back to the declaring application.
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

  // The second pass. Elements and application attributes come first, in the order they were
  // queued, then the keys of each application that name elements. It must run once, after the last
  // application has been read, reordered or patched.
  void finish() {
    for (const auto& p : pending_) {
      Node& n = p.app->nodes[p.node];
      const Json& j = *p.json;
      std::string where = "app " + std::to_string(p.app->pid) + " element " +
                          (n.name.empty() ? "#" + std::to_string(n.id) : n.name);
      if (!p.element) {  // the application's "attributes"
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
      // Shorthand keys are plain strings, not general values: "title": 5 fails here, while the
      // same number under "attributes" is accepted as an integer.
      for (const auto& [key, attr] : shorthands)
        if (j.contains(key)) n.set(attr, ax::Value::string(str(j[key], where + "." + key)));
      if (j.contains("value")) n.set("AXValue", value(*p.app, j["value"], where + ".value"));
      if (j.contains("frame")) n.frame(rectOf(j["frame"], where + ".frame"));
      for (const auto& [key, attr] :
           {std::pair{"enabled", "AXEnabled"}, std::pair{"focusedAttr", "AXFocused"},
            std::pair{"selected", "AXSelected"}, std::pair{"modal", "AXModal"}})
        if (j.contains(key)) n.set(attr, ax::Value::boolean(boolOf(j[key], where + "." + key)));
      // Read after the shorthands. With "title": "A" and "AXTitle": "B" in here, the last call to
      // set carries B.
      if (j.contains("attributes")) {
        if (!j["attributes"].is_object()) fail(where + ".attributes", "expected an object");
        for (const auto& [k, v] : j["attributes"].items())
          n.set(k, value(*p.app, v, where + ".attributes." + k));
      }
      if (j.contains("on")) {
        if (!j["on"].is_object()) fail(where + ".on", "expected an object");
        for (const auto& [k, v] : j["on"].items()) {
          auto list = effects(*p.app, v, where + ".on." + k);
          // Four names are input events with lists of their own. Any other key is taken as the
          // name of an action and stored under it unchecked against "actions", so a misspelt
          // "click" becomes an action and not an error.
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
          // Checked up front because m.value below throws a general library error, without this
          // path, when m is no object.
          objectOf(m, item);
          MenuShortcut ms;
          // A numeric "keyCode" wins over "key", which is then not read at all.
          if (m.contains("keyCode"))
            ms.keyCode = intOf<std::uint16_t>(m["keyCode"], item + ".keyCode");
          else
            ms.keyCode =
                keyCodeFor(str(m.value("key", Json("")), where + ".menuShortcuts.key"), where);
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
        // "attribute" is required, since it is what the effects are tied to; "effects" may be left
        // out and then leaves onWake as it was.
        if (!w.is_object() || !w.contains("attribute"))
          fail(where + ".wake", "expected an object with an attribute");
        a->wakeAttribute = str(w["attribute"], where + ".wake.attribute");
        if (w.contains("effects")) a->onWake = effects(*a, w["effects"], where + ".wake.effects");
      }
      if (j->contains("browser")) {
        // An empty object is enough to give the application browser scripting, with JavaScript
        // enabled and an empty default result. Answers keep their document order.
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
    // A key name that brings its own modifiers is refused. In a shortcut they belong in the
    // separate "modifiers" list, so each has one place.
    if (combination == nullptr || !combination->modifiers.empty())
      fail(where, "unknown key " + key);
    return combination->keyCode;
  }
  static std::uint64_t modifierFlag(const std::string& m, const std::string& where) {
    // Modifier names are ASCII, lowered alike by ICU and by hand; every program that reads
    // the desktop would otherwise pay for setting ICU up.
    const bool ascii = std::all_of(m.begin(), m.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lowered = m;
    if (ascii) {
      // Shifts A to Z alone: 'C' is 67, and 67 - 65 + 97 is 99, 'c'. Digits and signs are left
      // unchanged.
      for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
      lowered = base::text::lowercased(m);
    }
    if (std::optional<keys::Modifier> modifier = keys::modifier(lowered)) {
      return modifier->flag;
    }
    fail(where, "unknown modifier " + m);
  }

 private:
  WorldState& s_;
  std::vector<Pending> pending_;
  // Each application with the object its fields came from: its entry in "apps", or the "app" or
  // "header" of a patch.
  std::vector<std::pair<Application*, const Json*>> appJson_;
};

// Reads the fields in the order of the worldFields table and slips the applications in before the
// first field marked afterApps. Such fields may name elements or applications, so they would find
// nothing if read earlier. Keys that are absent leave the state as it was.
void parseInto(WorldState& s, const Json& doc) {
  if (!doc.is_object()) fail("scene", "expected an object");
  Parser parser(s);
  bool appsRead = false;
  auto readApps = [&] {
    appsRead = true;
    if (doc.contains("apps")) {
      if (!doc["apps"].is_array()) fail("apps", "expected an array");
      s.apps.reserve(doc["apps"].size());  // the parser keeps pointers to the applications
      std::size_t i = 0;
      for (const auto& j : doc["apps"]) parser.app(j, i++);
    }
    // The order of these steps is fixed. Reordering replaces the vector of applications, and
    // patches queue pointers into it, so patches must follow. A patch also needs the empty
    // applications that reordering creates. finish comes last, when the numbers of elements are
    // settled.
    if (doc.contains("appOrder")) parser.reorderApps(doc["appOrder"]);
    if (doc.contains("appPatches")) {
      std::size_t i = 0;
      for (const auto& p : arrayOf(doc["appPatches"], "appPatches"))
        parser.patchApp(p, indexed("appPatches", i++));
    }
    parser.finish();
  };
  for (const WorldField& f : worldFields()) {
    if (f.afterApps && !appsRead) readApps();
    if (auto it = doc.find(f.key); it != doc.end()) f.read(s, *it, f.key, parser);
  }
  // Covers a table in which no field asked for the applications; the flag keeps them from being
  // read twice.
  if (!appsRead) readApps();
}

// Parser is defined in this source file alone, so field readers that receive a Parser& elsewhere
// reach its methods through this function and effectOf.
NodeId elementRef(Parser& parser, const Application& a, const std::string& name,
                  const std::string& where) {
  return parser.ref(a, name, where);
}
Effect effectOf(Parser& parser, const Application& a, const Json& j, const std::string& where) {
  return parser.effect(a, j, where);
}

}  // namespace scene

namespace {
using scene::Json;

// Reads the text in two stages, each with its own error wording: JSON syntax first, then the
// meaning of the keys. Exceptions derived from std::exception end here as an empty result. error
// may be null, and so may journal when the caller has no use for the number.
std::optional<WorldState> parseDocument(std::string_view json, std::string* error,
                                        std::uint64_t* journal) {
  Json doc;
  try {
    doc = Json::parse(json.begin(), json.end());
  } catch (const Json::exception& e) {
    // Where it went wrong ("parse error at line 3, column 7: ..."), without the library's tag.
    std::string what = e.what();
    // The library's text looks like "[json.exception.parse_error.101] parse error at ...". Here "]
    // " is found at 31, so the first 33 characters go and the message starts at "parse error".
    // Text without such a tag is kept whole.
    if (auto tag = what.find("] "); what.starts_with("[json.exception") && tag != std::string::npos)
      what.erase(0, tag + 2);
    if (error) *error = "the scene is not valid JSON: " + what;
    return std::nullopt;
  }
  try {
    // Set before the world is read, so the caller gets the number even when a later key fails;
    // after a syntax error it is left untouched. A missing, negative or non-integer "journal"
    // gives 0 and is not an error.
    if (journal)
      *journal = doc.is_object() && doc.contains("journal") && doc["journal"].is_number_unsigned()
                     ? doc["journal"].get<std::uint64_t>()
                     : 0;
    WorldState s;
    scene::parseInto(s, doc);
    return s;
  } catch (const std::exception& e) {
    if (error) *error = std::string("scene: ") + e.what();
    return std::nullopt;
  }
}
}  // namespace

// Takes the same keys as a stored world, the journal records included; the one difference is that
// "journal" is not reported.
std::optional<WorldState> parseScene(std::string_view json, std::string* error) {
  return parseDocument(json, error, nullptr);
}

std::optional<WorldState> parseStoredWorld(std::string_view json, std::uint64_t& journal,
                                           std::string* error) {
  return parseDocument(json, error, &journal);
}

}  // namespace platform::sim

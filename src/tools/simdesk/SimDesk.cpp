/*
 * Carries out one simdesk command per call and turns its outcome into text and an exit code. `run`
 * answers a request for help itself; otherwise `dispatch` looks the first argument up in
 * `kCommands`, opens the desktop if the entry says so and calls the handler with a `Context`.
 * Handlers that name an application look it up in a snapshot of the world, then hand the pid,
 * element id or window number they found to the live world, which makes the change. Handlers
 * report trouble by throwing, and the exception's type decides in `run` whether the usage text
 * follows the message and which exit code results.
 */
#include "tools/simdesk/SimDesk.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "base/json.h"
#include "base/number.h"
#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/Keys.h"
#include "platform/appkit/Input.h"
#include "platform/cg.h"
#include "platform/render/DesktopPainter.h"
#include "platform/render/WorldPicture.h"
#include "platform/sim/World.h"
#include "tools/simdesk/ProgramCommands.h"

namespace simdesk {

// One literal joined by the compiler from adjacent pieces, so SIMDESK_PROGRAM_COMMANDS_USAGE has
// to stay a string literal macro. `run` prints it to the output when help is asked for and to the
// error stream after a usage error.
const char* const kUsage =
    "usage: simdesk <command> [arguments]\n"
    "  init [scene.json]                  make the desktop from a scene (default: the built-in "
    "demo)\n"
    "  show                               screens, pointer, applications and windows\n"
    "  show <app>                         an application's accessibility tree\n"
    "  set <app> <element> <attribute> <value>\n"
    "                                     set an attribute; the value is JSON as in scenes:\n"
    "                                     \"text\", 3, 0.5, true, {\"point\": [x, y]}, {\"range\": "
    "[0, 2]}\n"
    "  focus <app> <element>              focus an element (a window becomes the focused window)\n"
    "  activate <app>                     bring an application to the front\n"
    "  move-window <number> <x,y,w,h>     move a window\n"
    "  type <text>                        type text, a key press per character\n"
    "  click <x,y> [--count N]            click at a point (global points)\n"
    "  right-click <x,y>                  click the right button at a point\n"
    "  drag <x,y> <x,y> [--steps N]       press at the first point, move in N steps (default "
    "10)\n"
    "                                     to the second and release\n"
    "  scroll <x,y> <dx,dy>               turn the wheel at a point by whole points (dy > 0 "
    "shows\n"
    "                                     what lies above, dx > 0 what lies left)\n"
    "  key <key>                          press a key: a, return, tab, escape, cmd+n, shift+tab, "
    "...\n"
    "  mouse <x,y>                        move the pointer as the hand does: programs see it come\n"
    "                                     and go (hover); the other pointer commands put it in\n"
    "                                     place without that\n"
    "  screens                            the screens, primary first\n"
    "  add-screen <x,y,w,h> [--scale S] [--notch W,H]\n"
    "                                     add a screen touching another one along an edge;\n"
    "                                     --notch: a notch W points wide and H high, centred on\n"
    "                                     its top edge\n"
    "  remove-screen <number>             remove a screen (not the primary one); its windows\n"
    "                                     and the pointer come onto the primary screen\n"
    "  move-screen <number> <x,y>         move a screen's top-left corner (not the primary "
    "one);\n"
    "                                     its windows move with it\n"
    "  events [--clear]                   the event log, one JSON object per "
    "line\n"
    "  pasteboard [--set <text> | --clear]\n"
    "                                     the text on the general pasteboard, or replace "
    "it\n" SIMDESK_PROGRAM_COMMANDS_USAGE
    "  screenshot <out.png> [--rect x,y,w,h | --window N | --screen N] [--no-pointer]\n"
    "                                     a PNG at the screen's backing scale\n"
    "<app> is a pid, a name or a bundle identifier; <element> is an element id of the scene\n"
    "or #<number>. Keys go to the program window under the pointer, else to the front\n"
    "application. The desktop directory is $NEROLET_SIM_DESKTOP (or the per-user default).\n";

namespace {

using platform::sim::Application;
using platform::sim::Node;
using platform::sim::NodeId;
using platform::sim::World;
using platform::sim::WorldState;
using Json = base::json::Json;

// A command that cannot be carried out; its text is printed after "simdesk: ".
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Kept apart from Failure because `run` prints the whole usage text after this one and returns
// kExitUsage, while a Failure prints its message alone and returns kExitFailed.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Works byte by byte, which is enough for the case-insensitive comparison of names in `findApp`
// and for key names in `parseKey`.
std::string lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // plain char can hold for bytes outside ASCII.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string num(double v) {
  return base::formatDouble(v);
}

// Gives "x,y WxH", a form for reading only: `rectArg` expects four numbers separated by commas, so
// a printed rectangle has to be rewritten before it is passed back as an argument.
std::string rectText(const base::Rect& r) {
  return num(r.x()) + "," + num(r.y()) + " " + num(r.width()) + "x" + num(r.height());
}

// Returns exactly `count` finite numbers or throws, so callers index the result without a check of
// their own. `what` names the kind of argument in the message.
std::vector<double> numbers(const std::string& text, std::size_t count, const char* what) {
  std::vector<double> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    // With "10,20" the first pass takes "10" and moves `start` to 3; the second finds no comma,
    // takes the rest, "20", and ends the loop.
    auto piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto value = base::parseDoubleWhole(piece);
    // Infinity and NaN are refused here because no later step tests for them before the numbers
    // become coordinates and sizes.
    if (!value || !std::isfinite(*value)) {
      throw Failure(std::string("bad ") + what + " \"" + text + "\": expected " +
                    std::to_string(count) + " numbers separated by commas");
    }
    out.push_back(*value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The count is compared only after the whole text has been read, so "1,2,3" given as a point
  // fails instead of losing its last number.
  if (out.size() != count) {
    throw Failure(std::string("bad ") + what + " \"" + text + "\": expected " +
                  std::to_string(count) + " numbers separated by commas");
  }
  return out;
}

base::Point pointArg(const std::string& text) {
  auto v = numbers(text, 2, "point");
  return {v[0], v[1]};
}

base::Rect rectArg(const std::string& text) {
  auto v = numbers(text, 4, "rectangle");
  // A position may be negative, since screens and windows can lie left of or above the origin, but
  // an empty or inverted rectangle is refused.
  if (v[2] <= 0 || v[3] <= 0)
    throw Failure("bad rectangle \"" + text + "\": width and height must be positive");
  return {v[0], v[1], v[2], v[3]};
}

// The desktop is opened, not installed: simdesk changes it through the world itself and calls
// no platform service.
std::shared_ptr<World> openDesktop(const platform::Settings& settings) {
  std::string error;
  auto world = platform::openDefaultDesktop(settings, &error);
  if (!world) throw Failure(error);
  return world;
}

// The result refers into `s`, so the snapshot must outlive it; callers keep theirs in a local
// variable. When several applications share a name or bundle identifier, the first in the
// snapshot's list wins.
const Application& findApp(const WorldState& s, const std::string& query) {
  if (auto pid = base::parseInt32(query)) {
    // A number that is no application's pid is not an error yet: the search goes on by name, so an
    // application called "2048" is still found when no pid 2048 exists.
    if (const Application* a = s.app(*pid)) return *a;
  }
  std::string q = lower(query);
  for (const Application& a : s.apps) {
    if ((a.name && lower(*a.name) == q) || (a.bundleId && lower(*a.bundleId) == q)) return a;
  }
  throw Failure("no application \"" + query + "\" (give a pid, a name or a bundle identifier)");
}

// Returns an id that exists in `app`, or throws. A query such as "#12" is taken only as a number
// and never tried as a scene id, while a lone "#" goes to `app.find`, whose 0 means nothing was
// found.
NodeId findNode(const Application& app, const std::string& query) {
  if (query.size() > 1 && query[0] == '#') {
    if (auto id = base::parseUInt64(query.substr(1)); id && app.node(*id)) return *id;
  } else if (NodeId id = app.find(query); id != 0) {
    return id;
  }
  throw Failure("no element \"" + query + "\" in " + app.name.value_or(std::to_string(app.pid)));
}

// Keeps a text on one output line by escaping line feeds and double quotes. Backslashes pass
// through as they are, so the result is for people to read and cannot be parsed back reliably.
std::string quotedText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  // The length counts bytes after escaping, with the opening quote included. 82 bytes are kept
  // whole; 83 become the first 78 plus three dots, which with the closing quote makes 82.
  if (out.size() > 82) out = out.substr(0, 78) + "...";
  return out + "\"";
}

// A missing attribute and one without a plain text both give an empty string, which `printNode`
// takes as nothing to print.
std::string attrText(const Node& n, std::string_view name) {
  const platform::ax::Value* v = n.find(name);
  return v ? v->plainText().value_or("") : std::string();
}

// Prints the node's line and then its children, each level two spaces further in. An id without a
// node is skipped silently together with whatever would be below it.
void printNode(std::ostream& out, const Application& app, NodeId id, int depth) {
  const Node* n = app.node(id);
  if (!n) return;
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  line += "[" + std::to_string(n->id) + "] " + attrText(*n, "AXRole");
  if (auto sub = attrText(*n, "AXSubrole"); !sub.empty()) line += ":" + sub;
  if (auto title = attrText(*n, "AXTitle"); !title.empty()) line += " " + quotedText(title);
  if (auto desc = attrText(*n, "AXDescription"); !desc.empty()) line += " desc=" + quotedText(desc);
  // Tested before AXValue is looked up, so the content of a secure element never reaches the
  // output.
  if (n->secure) {
    line += " value=<secure>";
  } else if (const platform::ax::Value* v = n->find("AXValue")) {
    line += " value=" + (v->isString() ? quotedText(*v->asString()) : v->description());
  }
  if (!n->name.empty()) line += " #" + n->name;
  // The frame is printed only if both attributes exist and hold a point and a size; otherwise it
  // is left out and the rest of the line still appears.
  if (auto pos = n->find("AXPosition"), size = n->find("AXSize"); pos && size) {
    auto p = pos->asPoint();
    auto s = size->asSize();
    if (p && s) line += " (" + rectText({*p, *s}) + ")";
  }
  std::vector<std::string> flags;
  if (n->hidden) flags.push_back("hidden");
  if (n->destroyed) flags.push_back("destroyed");
  if (app.focused == n->id) flags.push_back("focused");
  // Absent or non-boolean attributes count as the ordinary state: not selected here and, with the
  // opposite default below, enabled. Only an explicit true or false adds a flag.
  if (const auto* sel = n->find("AXSelected"); sel && sel->asBoolean().value_or(false))
    flags.push_back("selected");
  if (const auto* en = n->find("AXEnabled"); en && !en->asBoolean().value_or(true))
    flags.push_back("disabled");
  if (!flags.empty()) {
    line += " {";
    for (std::size_t i = 0; i < flags.size(); ++i) line += (i ? "," : "") + flags[i];
    line += "}";
  }
  if (!n->actions.empty()) {
    line += " actions=";
    for (std::size_t i = 0; i < n->actions.size(); ++i) line += (i ? "," : "") + n->actions[i];
  }
  out << line << "\n";
  // Bounds the recursion even if child ids lead back to an ancestor. A node at depth 65 still gets
  // its own line, but its children are not visited.
  if (depth > 64) return;
  for (NodeId child : n->children) printNode(out, app, child, depth + 1);
}

std::string policyName(platform::ws::ActivationPolicy p) {
  switch (p) {
    case platform::ws::ActivationPolicy::kRegular:
      return "regular";
    case platform::ws::ActivationPolicy::kAccessory:
      return "accessory";
    case platform::ws::ActivationPolicy::kProhibited:
      return "prohibited";
  }
  // Reached only by a value outside the three enumerators; the switch has no default, so compilers
  // that check enum switches can point out a new enumerator.
  return "?";
}

// Serves both `show` and `screens`, so a change to the format shows in both. Notch details appear
// only for screens that have them.
void printScreens(std::ostream& out, const WorldState& s) {
  for (const auto& sc : s.screens) {
    out << "screen " << sc.screenNumber << ": " << rectText(sc.frame) << " scale "
        << num(sc.backingScaleFactor) << " visible " << rectText(sc.visibleFrame);
    if (sc.safeAreaTopInset > 0) out << " notch " << num(sc.safeAreaTopInset);
    if (sc.auxiliaryTopLeftArea && sc.auxiliaryTopRightArea) {
      out << " beside the notch " << rectText(*sc.auxiliaryTopLeftArea) << " and "
          << rectText(*sc.auxiliaryTopRightArea);
    }
    out << "\n";
  }
}

// Nearly everything comes from the snapshot `s`; `world` is needed only for the directory and for
// the hot keys, which are read separately by `showHotKeys`.
void showDesktop(std::ostream& out, const World& world, const WorldState& s) {
  out << "desktop " << world.directory() << "\n";
  printScreens(out, s);
  out << "mouse " << num(s.mouse.x) << "," << num(s.mouse.y) << "  cursor " << s.cursor.standard
      << "\n";
  // Null when the frontmost pid belongs to no application in the snapshot, which prints as "none".
  const Application* front = s.app(s.frontmost);
  out << "frontmost "
      << (front ? front->name.value_or("?") + " (" + std::to_string(front->pid) + ")" : "none")
      << "\n";
  out << "applications:\n";
  for (const Application& a : s.apps) {
    out << "  " << (a.pid == s.frontmost ? "* " : "  ") << a.pid << "  " << a.name.value_or("-")
        << "  " << a.bundleId.value_or("-") << "  " << policyName(a.policy);
    if (a.program) out << "  program";
    if (a.terminated) out << "  terminated";
    if (a.hidden) out << "  hidden";
    out << "\n";
  }
  out << "windows (front to back):\n";
  for (const auto& w : s.windows) {
    out << "  " << w.number << "  pid " << w.ownerPid << " " << quotedText(w.ownerName) << "  "
        << quotedText(w.name.value_or("")) << "  layer " << w.layer << "  " << rectText(w.bounds);
    if (w.alpha != 1) out << "  alpha " << num(w.alpha);
    out << (w.onScreen ? "" : "  off-screen");
    if (!w.surface.empty()) out << "  surface " << w.surface;
    out << "\n";
  }
  showHotKeys(out, world);
}

// Typed values as scenes write them.
platform::ax::Value valueFromJson(const Json& j, const Application& app) {
  using platform::ax::Value;
  // Checks the length before reading, so the callers below may index up to `n` - 1. Integers are
  // accepted as well and become doubles.
  auto nums = [&](const Json& a, std::size_t n) {
    if (!a.is_array() || a.size() != n)
      throw Failure("expected an array of " + std::to_string(n) + " numbers");
    std::vector<double> v;
    for (const Json& x : a) {
      if (!x.is_number()) throw Failure("expected numbers");
      v.push_back(x.get<double>());
    }
    return v;
  };
  if (j.is_string()) return Value::string(j.get<std::string>());
  if (j.is_boolean()) return Value::boolean(j.get<bool>());
  // Has to come before the is_number test, which is true for integers too. Thus 3 becomes an
  // integer value and 3.0 a real one.
  if (j.is_number_integer()) return Value::integer(j.get<std::int64_t>());
  if (j.is_number()) return Value::real(j.get<double>());
  if (j.is_array()) {
    std::vector<Value> items;
    for (const Json& x : j) items.push_back(valueFromJson(x, app));
    return Value::array(std::move(items));
  }
  if (j.is_object() && j.size() == 1) {
    const auto& [key, v] = *j.items().begin();
    if (key == "point") {
      auto n = nums(v, 2);
      return Value::point({n[0], n[1]});
    }
    if (key == "size") {
      auto n = nums(v, 2);
      return Value::size({n[0], n[1]});
    }
    if (key == "rect") {
      auto n = nums(v, 4);
      return Value::rect({n[0], n[1], n[2], n[3]});
    }
    if (key == "range") {
      auto n = nums(v, 2);
      return Value::range(
          {base::saturatingCast<std::int64_t>(n[0]), base::saturatingCast<std::int64_t>(n[1])});
    }
    // Lets a whole number be given as a real: {"real": 3} yields a real value where a bare 3 would
    // yield an integer.
    if (key == "real" && v.is_number()) return Value::real(v.get<double>());
    if (key == "attributed" && v.is_string()) return Value::attributedString(v.get<std::string>());
    // The element is looked up in the same application whose attribute is being set, so a value
    // given this way cannot point into another application.
    if (key == "element" && v.is_string()) {
      return Value::element(
          platform::ax::Element::node(app.pid, findNode(app, v.get<std::string>())));
    }
  }
  // Ends here for null, for an object without exactly one key, for an unknown key, and for "real",
  // "attributed" or "element" with a value of the wrong type.
  throw Failure("unsupported value " + j.dump());
}

// What one key press needs: the key code, the modifier flags and the characters a program would
// read. `text` stays empty for keys such as return that `parseKey` gives no characters.
struct Key {
  std::uint16_t code = 0;
  std::uint64_t flags = 0;
  std::string text;
};

// A combination in the platform's grammar (platform/Keys.h), as tandrel reads it.
Key parseKey(const std::string& spec) {
  const auto parsed = platform::keys::parseCombination(spec);
  if (const auto* error = std::get_if<platform::keys::CombinationError>(&parsed)) {
    // Each case throws. A new error kind without a case would fall through to the std::get below,
    // which throws std::bad_variant_access because the variant holds the error.
    switch (error->kind) {
      case platform::keys::CombinationError::Kind::kEmpty:
        throw Failure("no key in \"" + spec + "\"");
      case platform::keys::CombinationError::Kind::kUnknownKey:
        throw Failure("unknown key \"" + error->piece + "\"");
      case platform::keys::CombinationError::Kind::kUnknownModifier:
        throw Failure("unknown modifier \"" + error->piece + "\" in \"" + spec + "\"");
    }
  }
  const auto& combination = std::get<platform::keys::Combination>(parsed);
  Key key;
  key.code = combination.keyCode;
  key.flags = combination.flags();
  // The characters of a letter, digit or space key, as a program reads them.
  std::string name =
      lower(spec.substr(spec.rfind('+') == std::string::npos ? 0 : spec.rfind('+') + 1));
  // `name` is the part after the last plus sign in lower case; dropping its white space makes "cmd
  // + N" give "n", just as "cmd+n" does.
  name.erase(
      std::remove_if(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c); }),
      name.end());
  // "shift+a" gives the text "A" and plain "a" gives "a". Other modifiers do not suppress the
  // text, so "cmd+n" carries "n" along with its flags.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
    key.text =
        (key.flags & platform::cg::kCGEventFlagMaskShift)
            ? std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))))
            : name;
  } else if (name == "space" || name == "spacebar") {
    key.text = " ";
  }
  return key;
}

// A key press as the user's keyboard makes it: a session-wide hot key takes it first, then the
// program window under the pointer, else the front application.
void pressKey(World& world, std::uint16_t code, std::uint64_t flags, const std::string& text) {
  namespace input = platform::appkit::input;
  // Both halves of the press carry the same code, flags and text, and the key down has to be
  // injected first.
  for (auto type : {platform::cg::kCGEventKeyDown, platform::cg::kCGEventKeyUp}) {
    input::InputEvent e;
    e.type = type;
    e.keyCode = code;
    e.flags = flags;
    e.text = text;
    input::inject(world, e);
  }
}

// One key press per character: letters and digits with their own key codes, others carry
// only their text.
void typeText(World& world, const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Takes the length of a UTF-8 character from its first byte, so that a character of several
    // bytes is one press: "é" starts with 0xC3 and takes 2 bytes, "€" starts with 0xE2 and takes
    // 3. At the end of the text substr returns what is left and the loop stops.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::string ch = text.substr(i, len);
    i += len;
    if (ch == "\n") {
      // A line feed is sent as the key it stands for, by code alone and without text; the tab
      // below is handled likewise.
      pressKey(world, 36, 0, {});
      continue;
    }
    if (ch == "\t") {
      pressKey(world, 48, 0, {});
      continue;
    }
    std::uint16_t code = 0;
    std::uint64_t flags = 0;
    if (ch.size() == 1 && std::isalnum(c)) {
      // The key table knows the lower-case name, so "A" is sent with the code of "a", the flag set
      // on the next line and the text "A". The dereference relies on the table having every ASCII
      // letter and digit.
      code = *platform::keys::keyCode(std::string(1, static_cast<char>(std::tolower(c))));
      if (std::isupper(c)) flags = 0x20000;
    } else if (ch == " ") {
      code = 49;
    }
    // Punctuation and characters outside ASCII arrive here with code 0, so a receiver has to go by
    // the text and not by the code.
    pressKey(world, code, flags, ch);
  }
}

// The numbers are those of the platform's CGEventType. A type missing from the table is printed as
// its number, so an unlisted event still shows up in the log.
std::string eventTypeName(std::uint32_t type) {
  static const std::map<std::uint32_t, std::string> names = {
      {1, "leftMouseDown"},     {2, "leftMouseUp"},       {3, "rightMouseDown"},
      {4, "rightMouseUp"},      {5, "mouseMoved"},        {6, "leftMouseDragged"},
      {7, "rightMouseDragged"}, {10, "keyDown"},          {11, "keyUp"},
      {12, "flagsChanged"},     {22, "scrollWheel"},      {25, "otherMouseDown"},
      {26, "otherMouseUp"},     {27, "otherMouseDragged"}};
  auto it = names.find(type);
  return it == names.end() ? std::to_string(type) : it->second;
}

// Writes one compact JSON object per event. Optional members are left out when empty, and a pid,
// window or node of 0 counts as absent, so readers must not expect every key on every line.
void printEvents(std::ostream& out, const World& world) {
  for (const auto& e : world.events()) {
    Json j = {{"seq", e.seq},
              {"time", e.monoSeconds},
              {"route", e.route},
              {"type", eventTypeName(e.type)},
              {"location", {e.location.x, e.location.y}},
              {"flags", e.flags},
              {"senderPid", e.senderPid}};
    if (e.targetPid) j["targetPid"] = e.targetPid;
    if (e.windowLocation) j["windowLocation"] = {e.windowLocation->x, e.windowLocation->y};
    // Decided by event type and not by value, because 0 is a valid key code and must still be
    // printed for keyboard events.
    if (e.type == 10 || e.type == 11 || e.type == 12) j["keyCode"] = e.keyCode;
    if (!e.text.empty()) j["text"] = e.text;
    if (!e.fields.empty()) {
      Json fields = Json::object();
      // JSON object keys are strings, so the numeric field ids are written as decimal text.
      for (const auto& [k, v] : e.fields) fields[std::to_string(k)] = v;
      j["fields"] = fields;
    }
    if (e.authenticated) j["authenticated"] = true;
    if (e.duplicate) j["duplicate"] = true;
    if (e.deliveredPid) j["deliveredPid"] = e.deliveredPid;
    if (e.deliveredWindow) j["deliveredWindow"] = e.deliveredWindow;
    if (e.deliveredNode) j["deliveredNode"] = e.deliveredNode;
    out << base::json::compact(j) << "\n";
  }
}

using Args = std::vector<std::string>;

// What a command works with: its output and where the desktop is. Commands that change or
// show the desktop get it opened before their arguments are looked at.
struct Context {
  std::ostream& out;
  const platform::Settings& settings;
  // Null in commands marked kOwnTime, which must not use it. Under kOpenFirst it is set before the
  // handler runs, since `openDesktop` throws when it has no world to return.
  std::shared_ptr<World> world;
};

// `count` includes the command name, so need(args, 5) demands four arguments and says "takes 4
// argument(s)" when that fails.
void need(const Args& args, std::size_t count) {
  if (args.size() != count)
    throw UsageError(args[0] + " takes " + std::to_string(count - 1) + " argument(s)");
}

// Marked kOwnTime because the desktop it makes need not exist beforehand.
void runInit(const Args& args, Context& c) {
  if (args.size() > 2) throw UsageError("init takes at most one scene file");
  std::string scene = platform::builtInDemoScene();
  if (args.size() == 2) {
    // The scene is read before the directory is touched, so an unreadable file leaves an existing
    // desktop as it was.
    auto text = base::readFile(args[1]);
    if (!text) throw Failure("cannot read " + args[1]);
    scene = *text;
  }
  const std::string& dir = c.settings.desktopDirectory;
  std::string error;
  if (!World::initDirectory(dir, scene, &error)) throw Failure(error);
  c.out << "desktop " << dir << " made from " << (args.size() == 2 ? args[1] : "the demo scene")
        << "\n";
}

void runShow(const Args& args, Context& c) {
  if (args.size() > 2) throw UsageError("show takes at most one application");
  WorldState s = c.world->snapshot();
  if (args.size() == 1) {
    showDesktop(c.out, *c.world, s);
    return;
  }
  const Application& app = findApp(s, args[1]);
  c.out << app.name.value_or("-") << " (pid " << app.pid << ", "
        << app.bundleId.value_or("no bundle id") << ")\n";
  // A program answers with its own live tree; the nodes in the snapshot are printed only for
  // applications without one.
  if (app.program) {
    showProgramTree(c.out, app, c.settings);
  } else if (const Node* root = app.node(platform::ax::kApplicationNode)) {
    // Starts with the children at depth 1, because the heading above already stands for the
    // application element.
    for (NodeId child : root->children) printNode(c.out, app, child, 1);
  }
}

// The application, the element and the value are all resolved before `runEffect`, so an argument
// rejected here changes nothing. The attribute name is passed on as written.
void runSet(const Args& args, Context& c) {
  need(args, 5);
  WorldState s = c.world->snapshot();
  const Application& app = findApp(s, args[1]);
  NodeId node = findNode(app, args[2]);
  // Text needs its own JSON quotes inside the shell's: a bare hello is not JSON, while "hello"
  // with the quotes included is. A bare 3 or true is read as a number or a boolean.
  auto json = base::json::parse(args[4]);
  if (!json)
    throw Failure("the value is not JSON: " + args[4] + " (write text as \"\\\"text\\\"\")");
  platform::sim::Effect effect;
  effect.kind = platform::sim::Effect::Kind::kSetAttribute;
  effect.node = node;
  effect.attribute = args[3];
  effect.value = valueFromJson(*json, app);
  c.world->runEffect(app.pid, node, effect);
}

void runFocus(const Args& args, Context& c) {
  need(args, 3);
  WorldState s = c.world->snapshot();
  const Application& app = findApp(s, args[1]);
  c.world->focus(app.pid, findNode(app, args[2]));
}

void runActivate(const Args& args, Context& c) {
  need(args, 2);
  WorldState s = c.world->snapshot();
  const Application& app = findApp(s, args[1]);
  if (!c.world->activate(app.pid))
    throw Failure(app.name.value_or("the application") + " cannot be activated");
}

void runMoveWindow(const Args& args, Context& c) {
  need(args, 3);
  auto number = base::parseUInt64(args[1]);
  WorldState s = c.world->snapshot();
  // The range is tested before the cast, as 4294967296 would otherwise wrap to window 0. The order
  // of the conditions also keeps an unparsed number from being dereferenced.
  if (!number || *number > UINT32_MAX || !s.window(static_cast<std::uint32_t>(*number))) {
    throw Failure("no window " + args[1]);
  }
  c.world->moveWindow(static_cast<std::uint32_t>(*number), rectArg(args[2]));
}

void runType(const Args& args, Context& c) {
  need(args, 2);
  typeText(*c.world, args[1]);
}

void runClick(const Args& args, Context& c) {
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--count")) {
    throw UsageError("click takes a point and an optional --count N");
  }
  int count = 1;
  if (args.size() == 4) {
    auto n = base::parseInt32(args[3]);
    if (!n || *n < 1 || *n > 3) throw Failure("the click count must be 1, 2 or 3");
    count = *n;
  }
  base::Point p = pointArg(args[1]);
  // The pointer is put in place first and stays there afterwards, which also decides which program
  // window gets the keys of a later `key` or `type`.
  c.world->moveMouse(p);
  c.world->click(p, count);
}

void runRightClick(const Args& args, Context& c) {
  need(args, 2);
  base::Point p = pointArg(args[1]);
  c.world->moveMouse(p);
  c.world->postPointer(platform::cg::kCGEventRightMouseDown, p);
  c.world->postPointer(platform::cg::kCGEventRightMouseUp, p);
}

void runDrag(const Args& args, Context& c) {
  if (args.size() != 3 && !(args.size() == 5 && args[3] == "--steps")) {
    throw UsageError("drag takes two points and an optional --steps N");
  }
  int steps = 10;
  if (args.size() == 5) {
    auto n = base::parseInt32(args[4]);
    if (!n || *n < 1 || *n > 1000) throw Failure("the number of steps must be 1 to 1000");
    steps = *n;
  }
  const base::Point from = pointArg(args[1]), to = pointArg(args[2]);
  // All arguments have been read by now, so a malformed second point cannot leave the button
  // pressed. Press, moves and release must stay in this order to form one drag.
  c.world->moveMouse(from);
  c.world->postPointer(platform::cg::kCGEventLeftMouseDown, from);
  // Starts at 1 because the press already happened at the first point. From 0,0 to 100,0 in 10
  // steps the moves go to x = 10, 20 and so on up to 100, and the release then uses `to` itself.
  for (int i = 1; i <= steps; ++i) {
    // Without the cast the division would be between integers and give 0 for every step but the
    // last.
    const double t = static_cast<double>(i) / steps;
    c.world->postPointer(platform::cg::kCGEventLeftMouseDragged,
                         {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
  }
  c.world->postPointer(platform::cg::kCGEventLeftMouseUp, to);
}

void runScroll(const Args& args, Context& c) {
  need(args, 3);
  const base::Point p = pointArg(args[1]);
  const auto d = numbers(args[2], 2, "scroll amount");
  auto whole = [&](double v) {
    auto n = base::exactIntegerCast<std::int32_t>(v);
    if (!n || std::abs(*n) > 100000)
      throw Failure("bad scroll amount \"" + args[2] + "\": whole points up to 100000");
    return *n;
  };
  // Both amounts are converted before the pointer moves, so a fraction such as 2.5 is refused
  // while the desktop is still unchanged.
  const std::int32_t dx = whole(d[0]), dy = whole(d[1]);
  c.world->moveMouse(p);
  c.world->scrollWheel(p, dx, dy);
}

void runKey(const Args& args, Context& c) {
  need(args, 2);
  Key key = parseKey(args[1]);
  pressKey(*c.world, key.code, key.flags, key.text);
}

void runMouse(const Args& args, Context& c) {
  need(args, 2);
  // Posts a mouseMoved event where the other pointer commands call `moveMouse`; this is what lets
  // programs react to hovering.
  c.world->postPointer(platform::cg::kCGEventMouseMoved, pointArg(args[1]));
}

void runScreens(const Args& args, Context& c) {
  need(args, 1);
  printScreens(c.out, c.world->snapshot());
}

// The menu bar's height on a screen without a notch.
constexpr double kMenuBarHeight = 24;

// Works out the visible frame and the areas beside a notch from the options, then leaves it to
// `addScreen` to accept or refuse the screen.
void runAddScreen(const Args& args, Context& c) {
  if (args.size() < 2) throw UsageError("add-screen needs a frame x,y,w,h");
  platform::screens::Screen screen;
  screen.frame = rectArg(args[1]);
  screen.backingScaleFactor = 1;
  std::optional<std::vector<double>> notch;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every option takes a value, so this test comes before the name is known: an unknown option
    // in last place is reported as lacking a value. If an option is repeated, the last one counts.
    if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
    const std::string& value = args[++i];
    if (a == "--scale") {
      auto v = base::parseDoubleWhole(value);
      if (!v) throw Failure("bad scale \"" + value + "\"");
      screen.backingScaleFactor = *v;
    } else if (a == "--notch") {
      notch = numbers(value, 2, "notch");
    } else {
      throw UsageError("unknown add-screen option " + a);
    }
  }
  const base::Rect& f = screen.frame;
  double top = kMenuBarHeight;
  if (notch) {
    const double w = (*notch)[0], h = (*notch)[1];
    // The notch must be strictly narrower and lower than the screen, which leaves room on both
    // sides of it and some visible height below.
    if (!(w > 0 && h > 0 && w < f.width() && h < f.height())) {
      throw Failure("bad notch: its width and height must be positive and less than the screen's");
    }
    // For a screen 0,0,1000,600 with a notch of 200,32, `side` is 400: the left area covers x 0 to
    // 400, the right one 600 to 1000, and the visible frame starts at y 32 with a height of 568.
    const double side = (f.width() - w) / 2;
    screen.safeAreaTopInset = h;
    screen.auxiliaryTopLeftArea = base::Rect{f.x(), f.y(), side, h};
    screen.auxiliaryTopRightArea = base::Rect{f.x() + side + w, f.y(), side, h};
    // The notch's height replaces the usual menu bar height, even when the notch is lower than 24
    // points.
    top = h;
  }
  // On a screen 20 points high the bar of 24 would give a negative visible height; limited to 20,
  // it leaves a height of 0.
  top = std::min(top, f.height());
  screen.visibleFrame = {f.x(), f.y() + top, f.width(), f.height() - top};
  std::string error;
  std::uint32_t number = 0;
  if (!c.world->addScreen(screen, &error, &number)) throw Failure(error);
  c.out << "added screen " << number << "\n";
}

// Checks only that the text is a number that fits in 32 bits. Whether such a screen exists is for
// the world to say, through the error text of the call that uses it.
std::uint32_t screenNumberArg(const std::string& text) {
  auto n = base::parseUInt64(text);
  if (!n || *n > UINT32_MAX) throw Failure("bad screen number \"" + text + "\"");
  return static_cast<std::uint32_t>(*n);
}

void runRemoveScreen(const Args& args, Context& c) {
  need(args, 2);
  std::string error;
  if (!c.world->removeScreen(screenNumberArg(args[1]), &error)) throw Failure(error);
}

void runMoveScreen(const Args& args, Context& c) {
  need(args, 3);
  const std::uint32_t number = screenNumberArg(args[1]);
  std::string error;
  if (!c.world->moveScreen(number, pointArg(args[2]), &error)) throw Failure(error);
}

void runEvents(const Args& args, Context& c) {
  if (args.size() == 2 && args[1] == "--clear") {
    c.world->clearEvents();
    return;
  }
  // Any other second argument ends here as a usage error, so a mistyped --clear prints no log and
  // clears nothing.
  need(args, 1);
  printEvents(c.out, *c.world);
}

// The general pasteboard: its text as it is (nothing when empty), or set from the argument.
void runPasteboard(const Args& args, Context& c) {
  if (args.size() == 3 && args[1] == "--set") {
    if (!c.world->setPasteboard(args[2])) throw Failure("the pasteboard cannot hold that text");
    return;
  }
  if (args.size() == 2 && args[1] == "--clear") {
    // Passing no value empties the pasteboard, as distinct from storing a text.
    c.world->setPasteboard(std::nullopt);
    return;
  }
  if (args.size() != 1) throw UsageError("pasteboard takes --set <text>, --clear or nothing");
  // No line feed is added, so redirected output holds exactly the text on the pasteboard.
  if (auto text = c.world->pasteboard().text) c.out << *text;
}

// Opens the desktop itself, once its options have been checked.
void runScreenshot(const Args& args, Context& c) {
  if (args.size() < 2) throw UsageError("screenshot needs an output path");
  // The second argument is the path whatever it looks like; options are recognised only after it.
  std::string path = args[1];
  std::optional<base::Rect> rect;
  std::optional<std::int64_t> windowNumber;
  std::optional<std::int64_t> screenNumber;
  bool pointer = true;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves `i` on to the option's value, so `args[i]` in the messages below is that value, while
    // `a` still refers to the option's name.
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--rect") {
      rect = rectArg(next());
    } else if (a == "--window") {
      auto n = base::parseInt64(next());
      if (!n) throw Failure("bad window number \"" + args[i] + "\"");
      windowNumber = *n;
    } else if (a == "--screen") {
      auto n = base::parseInt64(next());
      if (!n) throw Failure("bad screen number \"" + args[i] + "\"");
      screenNumber = *n;
    } else if (a == "--no-pointer") {
      pointer = false;
    } else {
      throw UsageError("unknown screenshot option " + a);
    }
  }
  // The three options choose the same thing, the area to draw, so a combination is refused before
  // the desktop is opened or anything is written.
  if ((rect ? 1 : 0) + (windowNumber ? 1 : 0) + (screenNumber ? 1 : 0) > 1) {
    throw UsageError("give at most one of --rect, --window and --screen");
  }
  auto world = openDesktop(c.settings);
  WorldState state = world->snapshot();
  desktop_render::DesktopPicture picture = desktop_render::pictureOfWorld(state, world.get());
  std::optional<desktop_render::SurfacePtr> surface;
  // The window is looked for in the picture and not in the snapshot, so one that exists but is not
  // drawn is reported as not on screen. This branch has no use for `pointer`, so --no-pointer
  // changes nothing here.
  if (windowNumber) {
    auto it = std::find_if(picture.windows.begin(), picture.windows.end(),
                           [&](const auto& w) { return w.number == *windowNumber; });
    if (it == picture.windows.end())
      throw Failure("no window " + std::to_string(*windowNumber) + " on screen");
    surface = desktop_render::renderWindow(*it, desktop_render::backingScaleFor(state, it->bounds));
  } else {
    base::Rect area;
    if (rect) {
      area = *rect;
    } else {
      if (state.screens.empty()) throw Failure("the desktop has no screens");
      // Without --rect or --screen the first screen, the primary one, is drawn.
      const platform::screens::Screen* chosen = &state.screens.front();
      if (screenNumber) {
        // Cleared before the search so that an unknown number fails and does not silently fall
        // back to the primary screen.
        chosen = nullptr;
        for (const auto& s : state.screens) {
          if (s.screenNumber == *screenNumber) chosen = &s;
        }
        if (!chosen) throw Failure("no screen " + std::to_string(*screenNumber));
      }
      area = chosen->frame;
    }
    surface = desktop_render::renderArea(
        picture, area, desktop_render::backingScaleFor(state, area),
        pointer ? desktop_render::PointerMode::kDrawn : desktop_render::PointerMode::kHidden);
  }
  if (!surface) throw Failure("nothing to draw (the area is empty or too large)");
  // `writePng` returns a message on failure and nothing on success, so a value here means the file
  // was not written properly.
  if (auto error = desktop_render::writePng(surface->get(), path)) throw Failure(*error);
  // The size is read from the finished surface and is in pixels, so it can differ from the points
  // given to --rect.
  c.out << "wrote " << path << " (" << cairo_image_surface_get_width(surface->get()) << "x"
        << cairo_image_surface_get_height(surface->get()) << " pixels)\n";
}

// The program commands talk to the desktop's programs through accessibility, so they install
// the desktop themselves.
void runPerform(const Args& args, Context& c) {
  // This and the three wrappers below only fit the program commands to the table's signature. What
  // those throw passes through to `run`, which treats CommandUsage like UsageError and
  // CommandError like Failure.
  performCommand(args, c.out, c.settings);
}
void runPickMenu(const Args& args, Context& c) {
  pickMenuCommand(args, c.out, c.settings);
}
void runDismissMenu(const Args& args, Context& c) {
  dismissMenuCommand(args, c.out, c.settings);
}
void runOpenPanel(const Args& args, Context& c) {
  openPanelCommand(args, c.out, c.settings);
}

// kOpenFirst makes `dispatch` open the desktop before the handler sees its arguments, so a desktop
// that cannot be opened is reported ahead of a wrong argument. kOwnTime leaves the opening, if one
// is needed, to the handler.
enum class Desktop { kOpenFirst, kOwnTime };

// A table entry; adding a command means adding its handler, an entry in `kCommands` and its lines
// in the usage text, which nothing ties together automatically.
struct Command {
  const char* name;
  void (*run)(const Args&, Context&);
  Desktop desktop;
};

// The usage's commands, in its order; the first exact match runs.
constexpr Command kCommands[] = {
    {"init", runInit, Desktop::kOwnTime},
    {"show", runShow, Desktop::kOpenFirst},
    {"set", runSet, Desktop::kOpenFirst},
    {"focus", runFocus, Desktop::kOpenFirst},
    {"activate", runActivate, Desktop::kOpenFirst},
    {"move-window", runMoveWindow, Desktop::kOpenFirst},
    {"type", runType, Desktop::kOpenFirst},
    {"click", runClick, Desktop::kOpenFirst},
    {"right-click", runRightClick, Desktop::kOpenFirst},
    {"drag", runDrag, Desktop::kOpenFirst},
    {"scroll", runScroll, Desktop::kOpenFirst},
    {"key", runKey, Desktop::kOpenFirst},
    {"mouse", runMouse, Desktop::kOpenFirst},
    {"screens", runScreens, Desktop::kOpenFirst},
    {"add-screen", runAddScreen, Desktop::kOpenFirst},
    {"remove-screen", runRemoveScreen, Desktop::kOpenFirst},
    {"move-screen", runMoveScreen, Desktop::kOpenFirst},
    {"events", runEvents, Desktop::kOpenFirst},
    {"pasteboard", runPasteboard, Desktop::kOpenFirst},
    {"perform", runPerform, Desktop::kOwnTime},
    {"pick-menu", runPickMenu, Desktop::kOwnTime},
    {"dismiss-menu", runDismissMenu, Desktop::kOwnTime},
    {"open-panel", runOpenPanel, Desktop::kOwnTime},
    {"screenshot", runScreenshot, Desktop::kOwnTime},
};

// Needs at least one argument, which `run` makes sure of. Names must match exactly, including
// case.
void dispatch(const Args& args, std::ostream& out, const platform::Settings& settings) {
  for (const Command& command : kCommands) {
    if (args[0] != command.name) continue;
    Context context{out, settings, nullptr};
    if (command.desktop == Desktop::kOpenFirst) context.world = openDesktop(settings);
    command.run(args, context);
    return;
  }
  // Unknown commands open the desktop first too, as every changing command does.
  (void)openDesktop(settings);
  // Reached only when the desktop opened; otherwise the Failure from `openDesktop` is reported and
  // the usage text is not shown.
  throw UsageError("unknown command " + args[0]);
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const platform::Settings& settings) {
  // Handled before `dispatch`, so help works without a desktop. No arguments at all counts as
  // misuse: the same text goes to `err` with kExitUsage, whereas a request for help goes to `out`
  // with kExitDone.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? kExitUsage : kExitDone;
  }
  // The two usage types must be caught before std::exception, from which they derive; placed after
  // it they would never be reached and the usage text would not be printed. The last handler also
  // takes exceptions from the libraries, so they end as a message and kExitFailed.
  try {
    dispatch(args, out, settings);
    return kExitDone;
  } catch (const UsageError& e) {
    err << "simdesk: " << e.what() << "\n" << kUsage;
    return kExitUsage;
  } catch (const CommandUsage& e) {
    err << "simdesk: " << e.what() << "\n" << kUsage;
    return kExitUsage;
  } catch (const std::exception& e) {
    err << "simdesk: " << e.what() << "\n";
    return kExitFailed;
  }
}

}  // namespace simdesk

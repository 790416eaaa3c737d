#include "tools/simdesk/SimDesk.h"

#include <algorithm>
#include <cctype>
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
#include "platform/sim/World.h"
#include "platform/render/DesktopPainter.h"
#include "platform/render/WorldPicture.h"

namespace simdesk {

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
    "  type <text>                        type text into the frontmost application\n"
    "  click <x,y> [--count N]            click at a point (global points)\n"
    "  key <key>                          press a key: a, return, tab, escape, cmd+n, shift+tab, "
    "...\n"
    "  mouse <x,y>                        move the pointer\n"
    "  events [--clear]                   the event log, one JSON object per line\n"
    "  screenshot <out.png> [--rect x,y,w,h | --window N | --screen N] [--no-pointer]\n"
    "                                     a PNG at the screen's backing scale\n"
    "<app> is a pid, a name or a bundle identifier; <element> is an element id of the scene\n"
    "or #<number>. The desktop directory is $NEROLET_SIM_DESKTOP (or the per-user default).\n";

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
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string num(double v) {
  return base::formatDouble(v);
}

std::string rectText(const base::Rect& r) {
  return num(r.x()) + "," + num(r.y()) + " " + num(r.width()) + "x" + num(r.height());
}

std::vector<double> numbers(const std::string& text, std::size_t count, const char* what) {
  std::vector<double> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    auto piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto value = base::parseDoubleWhole(piece);
    if (!value || !std::isfinite(*value)) {
      throw Failure(std::string("bad ") + what + " \"" + text + "\": expected " +
                    std::to_string(count) + " numbers separated by commas");
    }
    out.push_back(*value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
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

const Application& findApp(const WorldState& s, const std::string& query) {
  if (auto pid = base::parseInt32(query)) {
    if (const Application* a = s.app(*pid)) return *a;
  }
  std::string q = lower(query);
  for (const Application& a : s.apps) {
    if ((a.name && lower(*a.name) == q) || (a.bundleId && lower(*a.bundleId) == q)) return a;
  }
  throw Failure("no application \"" + query + "\" (give a pid, a name or a bundle identifier)");
}

NodeId findNode(const Application& app, const std::string& query) {
  if (query.size() > 1 && query[0] == '#') {
    if (auto id = base::parseUInt64(query.substr(1)); id && app.node(*id)) return *id;
  } else if (NodeId id = app.find(query); id != 0) {
    return id;
  }
  throw Failure("no element \"" + query + "\" in " + app.name.value_or(std::to_string(app.pid)));
}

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
  if (out.size() > 82) out = out.substr(0, 78) + "...";
  return out + "\"";
}

std::string attrText(const Node& n, std::string_view name) {
  const platform::ax::Value* v = n.find(name);
  return v ? v->plainText().value_or("") : std::string();
}

void printNode(std::ostream& out, const Application& app, NodeId id, int depth) {
  const Node* n = app.node(id);
  if (!n) return;
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  line += "[" + std::to_string(n->id) + "] " + attrText(*n, "AXRole");
  if (auto sub = attrText(*n, "AXSubrole"); !sub.empty()) line += ":" + sub;
  if (auto title = attrText(*n, "AXTitle"); !title.empty()) line += " " + quotedText(title);
  if (auto desc = attrText(*n, "AXDescription"); !desc.empty()) line += " desc=" + quotedText(desc);
  if (n->secure) {
    line += " value=<secure>";
  } else if (const platform::ax::Value* v = n->find("AXValue")) {
    line += " value=" + (v->isString() ? quotedText(*v->asString()) : v->description());
  }
  if (!n->name.empty()) line += " #" + n->name;
  if (auto pos = n->find("AXPosition"), size = n->find("AXSize"); pos && size) {
    auto p = pos->asPoint();
    auto s = size->asSize();
    if (p && s) line += " (" + rectText({*p, *s}) + ")";
  }
  std::vector<std::string> flags;
  if (n->hidden) flags.push_back("hidden");
  if (n->destroyed) flags.push_back("destroyed");
  if (app.focused == n->id) flags.push_back("focused");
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
  return "?";
}

void showDesktop(std::ostream& out, const World& world, const WorldState& s) {
  out << "desktop " << world.directory() << "\n";
  for (std::size_t i = 0; i < s.screens.size(); ++i) {
    const auto& sc = s.screens[i];
    out << "screen " << sc.screenNumber << ": " << rectText(sc.frame) << " scale "
        << num(sc.backingScaleFactor) << " visible " << rectText(sc.visibleFrame);
    if (sc.safeAreaTopInset > 0) out << " notch " << num(sc.safeAreaTopInset);
    out << "\n";
  }
  out << "mouse " << num(s.mouse.x) << "," << num(s.mouse.y) << "  cursor " << s.cursor.standard
      << "\n";
  const Application* front = s.app(s.frontmost);
  out << "frontmost "
      << (front ? front->name.value_or("?") + " (" + std::to_string(front->pid) + ")" : "none")
      << "\n";
  out << "applications:\n";
  for (const Application& a : s.apps) {
    out << "  " << (a.pid == s.frontmost ? "* " : "  ") << a.pid << "  " << a.name.value_or("-")
        << "  " << a.bundleId.value_or("-") << "  " << policyName(a.policy);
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
}

// Typed values as scenes write them.
platform::ax::Value valueFromJson(const Json& j, const Application& app) {
  using platform::ax::Value;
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
    if (key == "real" && v.is_number()) return Value::real(v.get<double>());
    if (key == "attributed" && v.is_string()) return Value::attributedString(v.get<std::string>());
    if (key == "element" && v.is_string()) {
      return Value::element(
          platform::ax::Element::node(app.pid, findNode(app, v.get<std::string>())));
    }
  }
  throw Failure("unsupported value " + j.dump());
}

struct Key {
  std::uint16_t code = 0;
  std::uint64_t flags = 0;
  std::string text;
};

// A combination in the platform's grammar (platform/Keys.h), as tandrel reads it.
Key parseKey(const std::string& spec) {
  const auto parsed = platform::keys::parseCombination(spec);
  if (const auto* error = std::get_if<platform::keys::CombinationError>(&parsed)) {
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
  return key;
}

// One key press per character: letters and digits with their own key codes, others carry
// only their text.
void typeText(World& world, const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::string ch = text.substr(i, len);
    i += len;
    if (ch == "\n") {
      world.pressKey(36, 0);
      continue;
    }
    if (ch == "\t") {
      world.pressKey(48, 0);
      continue;
    }
    std::uint16_t code = 0;
    std::uint64_t flags = 0;
    if (ch.size() == 1 && std::isalnum(c)) {
      code = *platform::keys::keyCode(std::string(1, static_cast<char>(std::tolower(c))));
      if (std::isupper(c)) flags = 0x20000;
    } else if (ch == " ") {
      code = 49;
    }
    world.pressKey(code, flags, ch);
  }
}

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
    if (e.type == 10 || e.type == 11 || e.type == 12) j["keyCode"] = e.keyCode;
    if (!e.text.empty()) j["text"] = e.text;
    if (!e.fields.empty()) {
      Json fields = Json::object();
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
  std::shared_ptr<World> world;
};

void need(const Args& args, std::size_t count) {
  if (args.size() != count)
    throw UsageError(args[0] + " takes " + std::to_string(count - 1) + " argument(s)");
}

void runInit(const Args& args, Context& c) {
  if (args.size() > 2) throw UsageError("init takes at most one scene file");
  std::string scene = platform::builtInDemoScene();
  if (args.size() == 2) {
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
  if (const Node* root = app.node(platform::ax::kApplicationNode)) {
    for (NodeId child : root->children) printNode(c.out, app, child, 1);
  }
}

void runSet(const Args& args, Context& c) {
  need(args, 5);
  WorldState s = c.world->snapshot();
  const Application& app = findApp(s, args[1]);
  NodeId node = findNode(app, args[2]);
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
  c.world->moveMouse(p);
  c.world->click(p, count);
}

void runKey(const Args& args, Context& c) {
  need(args, 2);
  Key key = parseKey(args[1]);
  c.world->pressKey(key.code, key.flags, key.text);
}

void runMouse(const Args& args, Context& c) {
  need(args, 2);
  c.world->moveMouse(pointArg(args[1]));
}

void runEvents(const Args& args, Context& c) {
  if (args.size() == 2 && args[1] == "--clear") {
    c.world->clearEvents();
    return;
  }
  need(args, 1);
  printEvents(c.out, *c.world);
}

// Opens the desktop itself, once its options have been checked.
void runScreenshot(const Args& args, Context& c) {
  if (args.size() < 2) throw UsageError("screenshot needs an output path");
  std::string path = args[1];
  std::optional<base::Rect> rect;
  std::optional<std::int64_t> windowNumber;
  std::optional<std::int64_t> screenNumber;
  bool pointer = true;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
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
  if ((rect ? 1 : 0) + (windowNumber ? 1 : 0) + (screenNumber ? 1 : 0) > 1) {
    throw UsageError("give at most one of --rect, --window and --screen");
  }
  auto world = openDesktop(c.settings);
  WorldState state = world->snapshot();
  desktop_render::DesktopPicture picture = desktop_render::pictureOfWorld(state, world.get());
  std::optional<desktop_render::SurfacePtr> surface;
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
      const platform::screens::Screen* chosen = &state.screens.front();
      if (screenNumber) {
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
  if (auto error = desktop_render::writePng(surface->get(), path)) throw Failure(*error);
  c.out << "wrote " << path << " (" << cairo_image_surface_get_width(surface->get()) << "x"
        << cairo_image_surface_get_height(surface->get()) << " pixels)\n";
}

enum class Desktop { kOpenFirst, kOwnTime };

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
    {"key", runKey, Desktop::kOpenFirst},
    {"mouse", runMouse, Desktop::kOpenFirst},
    {"events", runEvents, Desktop::kOpenFirst},
    {"screenshot", runScreenshot, Desktop::kOwnTime},
};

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
  throw UsageError("unknown command " + args[0]);
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const platform::Settings& settings) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? kExitUsage : kExitDone;
  }
  try {
    dispatch(args, out, settings);
    return kExitDone;
  } catch (const UsageError& e) {
    err << "simdesk: " << e.what() << "\n" << kUsage;
    return kExitUsage;
  } catch (const std::exception& e) {
    err << "simdesk: " << e.what() << "\n";
    return kExitFailed;
  }
}

}  // namespace simdesk

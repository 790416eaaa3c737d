/*
 * Carries out the commands that act on a simulated program through its accessibility elements:
 * working its menus and open panels, performing an action, and listing its element tree and hot
 * keys. A command with arguments checks their count, installs the desktop, looks the application
 * up in a snapshot and then finds elements by role, title or id. The desktop has to be installed
 * before installedDesktop() or an element is used. Wrong usage is thrown as CommandUsage and other
 * failures as CommandError, so a success line is written only after the action went through.
 */
#include "tools/simdesk/ProgramCommands.h"

#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>

#include "base/number.h"
#include "platform/Desktop.h"
#include "platform/ax.h"
#include "platform/sim/HotKeys.h"
#include "platform/sim/World.h"

namespace simdesk {
namespace {

namespace ax = platform::ax;

// Both limits bound the tree walks, so a very deep or endless tree still comes to an end. The
// application counts as depth 0 and elements at depth 64 are still expanded, so the deepest one
// reached is at 65.
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxElements = 5000;

// A failed read and a missing value both give an empty string, so callers cannot tell them from an
// empty text. Values that are not text come back as their description.
std::string attribute(const ax::Element& e, const char* name) {
  ax::Value v;
  if (ax::copyAttributeValue(e, name, v) != ax::kAXErrorSuccess) return {};
  if (auto text = v.plainText()) return *text;
  return v.isNone() ? std::string() : v.description();
}

std::string quotedText(const std::string& text) {
  std::string out = "\"";
  for (char c : text)
    out += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
  // The size is counted after escaping and includes the opening quote: 81 characters pass whole,
  // while 82 are cut to the first 77 and three dots.
  if (out.size() > 82) out = out.substr(0, 78) + "...";
  return out + "\"";
}

// A custom action's name as clients list it ("Name:<name>\nTarget:...").
std::string customActionName(const std::string& listed) {
  // "Name:" takes 5 characters: in "Name:Archive\nTarget:x" the newline is at 12, so 7 characters,
  // "Archive", are taken. Without a newline the rest is the name. A plain action such as AXPress
  // gives an empty string, which callers read as "not custom".
  if (listed.rfind("Name:", 0) != 0) return {};
  return listed.substr(
      5, listed.find('\n') == std::string::npos ? std::string::npos : listed.find('\n') - 5);
}

std::vector<std::string> actionsOf(const ax::Element& e) {
  ax::Value names;
  if (ax::copyActionNames(e, names) != ax::kAXErrorSuccess) return {};
  return names.asStringArray().value_or(std::vector<std::string>{});
}

// An element whose children cannot be read looks like one without children, so a walk goes on past
// it.
std::vector<ax::Element> childrenOf(const ax::Element& e) {
  ax::Value v;
  if (ax::copyAttributeValue(e, "AXChildren", v) != ax::kAXErrorSuccess) return {};
  return v.asElementArray().value_or(std::vector<ax::Element>{});
}

// Writes one line for the element and then its children, two spaces deeper per level, for example:
// [#12] AXButton "Save" {disabled} actions=AXPress. `printed` is shared by the whole walk and
// counts elements, not levels.
void printElement(std::ostream& out, const ax::Element& e, int depth, std::size_t& printed) {
  // The count keeps rising past the limit, so the remaining siblings and their subtrees return
  // here as well.
  if (++printed > kMaxElements) return;
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  line += "[#" + std::to_string(e.nodeId()) + "] " + attribute(e, "AXRole");
  if (auto sub = attribute(e, "AXSubrole"); !sub.empty()) line += ":" + sub;
  if (auto title = attribute(e, "AXTitle"); !title.empty()) line += " " + quotedText(title);
  if (auto desc = attribute(e, "AXDescription"); !desc.empty()) line += " desc=" + quotedText(desc);
  ax::Value value;
  // Read directly rather than through attribute(), so that a value which is present but empty
  // still gets its "value=" part. Text is quoted, other kinds are not.
  if (ax::copyAttributeValue(e, "AXValue", value) == ax::kAXErrorSuccess) {
    line += " value=" + (value.plainText() ? quotedText(*value.plainText()) : value.description());
  }
  ax::Value position, size;
  if (ax::copyAttributeValue(e, "AXPosition", position) == ax::kAXErrorSuccess &&
      ax::copyAttributeValue(e, "AXSize", size) == ax::kAXErrorSuccess && position.asPoint() &&
      size.asSize()) {
    line += " (" + base::formatDouble(position.asPoint()->x) + "," +
            base::formatDouble(position.asPoint()->y) + " " +
            base::formatDouble(size.asSize()->width) + "x" +
            base::formatDouble(size.asSize()->height) + ")";
  }
  ax::Value focused, enabled;
  std::vector<std::string> flags;
  // Only the unusual states are flagged: focused when it is true, disabled when AXEnabled is
  // expressly false. An element lacking either attribute gets no flag.
  if (ax::copyAttributeValue(e, "AXFocused", focused) == ax::kAXErrorSuccess &&
      focused.asBoolean().value_or(false)) {
    flags.push_back("focused");
  }
  if (ax::copyAttributeValue(e, "AXEnabled", enabled) == ax::kAXErrorSuccess &&
      !enabled.asBoolean().value_or(true)) {
    flags.push_back("disabled");
  }
  if (!flags.empty()) {
    line += " {";
    for (std::size_t i = 0; i < flags.size(); ++i) line += (i ? "," : "") + flags[i];
    line += "}";
  }
  const auto actions = actionsOf(e);
  if (!actions.empty()) {
    line += " actions=";
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const std::string custom = customActionName(actions[i]);
      line += (i ? "," : "") + (custom.empty() ? actions[i] : quotedText(custom));
    }
  }
  out << line << "\n";
  if (depth > kMaxDepth) return;
  for (const auto& c : childrenOf(e)) printElement(out, c, depth + 1, printed);
}

// A number is tried as a pid first and falls through to the names when no such process exists. The
// first application with a matching name or bundle identifier wins. The result refers into `s`, so
// the snapshot must outlive it.
const platform::sim::Application& findApplication(const platform::sim::WorldState& s,
                                                  const std::string& query) {
  if (auto pid = base::parseInt32(query)) {
    if (const auto* a = s.app(*pid)) return *a;
  }
  for (const auto& a : s.apps) {
    if ((a.name && *a.name == query) || (a.bundleId && *a.bundleId == query)) return a;
  }
  throw CommandError("no application \"" + query +
                     "\" (give a pid, a name or a bundle identifier)");
}

// Depth-first, the first element whose title or description is `text`.
std::optional<ax::Element> findByText(const ax::Element& root, const std::string& text) {
  std::vector<std::pair<ax::Element, int>> stack{{root, 0}};
  std::size_t seen = 0;
  while (!stack.empty() && ++seen < kMaxElements) {
    // Copied, not referenced, because pop_back destroys the entry on the next line.
    auto [e, depth] = stack.back();
    stack.pop_back();
    // The application element is passed over, since its own title could equal the text and hide
    // the element that is meant.
    if (!e.isApplication() &&
        (attribute(e, "AXTitle") == text || attribute(e, "AXDescription") == text))
      return e;
    if (depth > kMaxDepth) continue;
    auto kids = childrenOf(e);
    // Pushed in reverse so that the first child is popped first, which visits elements in the
    // order printElement lists them.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return std::nullopt;
}

std::string role(const ax::Element& e) {
  return attribute(e, "AXRole");
}

void installDesktop(const platform::Settings& settings) {
  std::string error;
  if (!platform::installDefaultDesktop(settings, &error)) throw CommandError(error);
}

// Returns a copy because the snapshot ends with this function. The caller must have checked that
// args[1] exists.
platform::sim::Application programApplication(const Args& args,
                                              const platform::Settings& settings) {
  installDesktop(settings);
  const auto state = platform::installedDesktop()->snapshot();
  return findApplication(state, args[1]);
}

// The application's top-level element of `wantedRole` (and subrole, when given).
std::optional<ax::Element> topLevel(const platform::sim::Application& app, const char* wantedRole,
                                    const char* wantedSubrole = nullptr) {
  for (const auto& c : childrenOf(ax::createApplication(app.pid))) {
    if (role(c) != wantedRole) continue;
    if (wantedSubrole && attribute(c, "AXSubrole") != wantedSubrole) continue;
    return c;
  }
  return std::nullopt;
}

std::optional<ax::Element> childTitled(const ax::Element& parent, const std::string& title) {
  for (const auto& c : childrenOf(parent)) {
    if (attribute(c, "AXTitle") == title) return c;
  }
  return std::nullopt;
}

// `what` only names the target in the error message.
void perform(const ax::Element& e, const char* action, const std::string& what) {
  const ax::AXError result = ax::performAction(e, action);
  if (result != ax::kAXErrorSuccess) {
    throw CommandError(what + ": " + action + " failed with error " + std::to_string(result));
  }
}

// Waits (real time, at most 2 s) until the element is gone.
bool waitUntilGone(const ax::Element& e) {
  // 100 rounds of 20 ms make the 2 s. Any error on reading the role counts as gone.
  for (int i = 0; i < 100; ++i) {
    ax::Value v;
    if (ax::copyAttributeValue(e, "AXRole", v) != ax::kAXErrorSuccess) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

void pickMenuCommand(const Args& args, std::ostream& out, const platform::Settings& settings) {
  if (args.size() < 3)
    throw CommandUsage("pick-menu takes an application and the titles of an item");
  const auto app = programApplication(args, settings);
  auto menu = topLevel(app, "AXMenu");
  if (!menu) throw CommandError(app.name.value_or("the application") + " shows no menu");
  // Each title is looked up in the menu the previous one opened: for "Share" "Mail", Share is
  // pressed, its submenu becomes `menu`, and Mail is then sought there.
  for (std::size_t i = 2; i < args.size(); ++i) {
    auto item = childTitled(*menu, args[i]);
    if (!item) throw CommandError("no item \"" + args[i] + "\" in the menu");
    perform(*item, "AXPress", args[i]);
    // The last item is not asked for a submenu, as it may have none and its press may already have
    // closed the menu.
    if (i + 1 == args.size()) break;
    // Cleared so that an item without a submenu is noticed, instead of the next title being sought
    // in the old menu.
    menu.reset();
    for (const auto& c : childrenOf(*item)) {
      if (role(c) == "AXMenu") menu = c;
    }
    if (!menu) throw CommandError("\"" + args[i] + "\" opens no submenu");
  }
  out << "picked " << args.back() << "\n";
}

void dismissMenuCommand(const Args& args, std::ostream& out, const platform::Settings& settings) {
  if (args.size() != 2) throw CommandUsage("dismiss-menu takes an application");
  const auto app = programApplication(args, settings);
  auto menu = topLevel(app, "AXMenu");
  if (!menu) throw CommandError(app.name.value_or("the application") + " shows no menu");
  perform(*menu, "AXCancel", "the menu");
  out << "dismissed the menu\n";
}

void openPanelCommand(const Args& args, std::ostream& out, const platform::Settings& settings) {
  if (args.size() < 3) throw CommandUsage("open-panel takes an application and paths, or --cancel");
  const auto app = programApplication(args, settings);
  auto dialog = topLevel(app, "AXWindow", "AXDialog");
  if (!dialog) throw CommandError(app.name.value_or("the application") + " shows no open panel");
  std::optional<ax::Element> field, cancel, ok;
  for (const auto& c : childrenOf(*dialog)) {
    const std::string r = role(c);
    if (r == "AXTextField") field = c;
    // Any button other than Cancel and the close button is taken as the confirming one, so its
    // title may vary. If there are several, the last one wins.
    if (r != "AXButton" || attribute(c, "AXSubrole") == "AXCloseButton") continue;
    if (attribute(c, "AXTitle") == "Cancel") {
      cancel = c;
    } else {
      ok = c;
    }
  }
  // Only a lone --cancel cancels; beside other arguments it is treated as a path.
  if (args.size() == 3 && args[2] == "--cancel") {
    if (!cancel) throw CommandError("the open panel has no Cancel button");
    perform(*cancel, "AXPress", "Cancel");
    out << "cancelled the open panel\n";
    return;
  }
  if (!field || !ok) throw CommandError("the open panel has no path field or no button to open");
  std::string paths;
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::error_code ec;
    // Relative paths are resolved against this tool's working directory, which the program need
    // not share. If that fails the path goes in as typed. Several paths are joined by newlines
    // into the one field.
    const auto absolute = std::filesystem::absolute(args[i], ec);
    paths += (i > 2 ? "\n" : "") + (ec ? args[i] : absolute.string());
  }
  const ax::AXError set = ax::setAttributeValue(*field, "AXValue", ax::Value::string(paths));
  if (set != ax::kAXErrorSuccess)
    throw CommandError("setting the paths failed with error " + std::to_string(set));
  perform(*ok, "AXPress", attribute(*ok, "AXTitle"));
  // The press succeeding does not show that the paths were accepted; the dialog's disappearance
  // does.
  if (!waitUntilGone(*dialog)) throw CommandError("the open panel took none of the paths");
  out << "answered the open panel\n";
}

void showProgramTree(std::ostream& out, const platform::sim::Application& app,
                     const platform::Settings& settings) {
  installDesktop(settings);
  std::size_t printed = 0;
  // The application's own element is not printed. One counter runs across its top-level elements,
  // so the limit holds for the program as a whole.
  for (const auto& c : childrenOf(ax::createApplication(app.pid))) printElement(out, c, 1, printed);
}

void showHotKeys(std::ostream& out, const platform::sim::World& world) {
  const auto keys = platform::sim::hotkeys::registrations(world);
  if (keys.empty()) return;
  out << "hot keys:\n";
  for (const auto& k : keys) {
    // std::hex stays in force on the stream, so std::dec must follow before the id and pid are
    // written.
    out << "  key " << k.keyCode << "  modifiers 0x" << std::hex << k.modifiers << std::dec
        << "  id " << k.id << "  pid " << k.pid << "\n";
  }
}

void performCommand(const Args& args, std::ostream& out, const platform::Settings& settings) {
  if (args.size() != 4)
    throw CommandUsage("perform takes an application, an element and an action");
  installDesktop(settings);
  auto world = platform::installedDesktop();
  // Must stay alive to the end of the command, because `app` refers into it.
  const auto state = world->snapshot();
  const auto& app = findApplication(state, args[1]);
  std::optional<ax::Element> element;
  // "#12" means node 12. With a "#" and more text there is no fallback to the other lookups, so
  // "#abc" ends as "no element". Otherwise app.find is tried, where 0 means not found, and then
  // the search by title or description.
  if (args[2].size() > 1 && args[2][0] == '#') {
    if (auto id = base::parseUInt64(args[2].substr(1))) element = ax::Element::node(app.pid, *id);
  } else if (auto id = app.find(args[2]); id != 0) {
    element = ax::Element::node(app.pid, id);
  } else {
    element = findByText(ax::createApplication(app.pid), args[2]);
  }
  if (!element)
    throw CommandError("no element \"" + args[2] + "\" in " +
                       app.name.value_or(std::to_string(app.pid)));
  std::string action = args[3];
  // A custom action may be given by its bare name: "Archive" is replaced by the full listed string
  // starting "Name:Archive", which is what gets performed. An unmatched name is passed on as
  // typed, so AXPress works directly.
  for (const auto& listed : actionsOf(*element)) {
    if (customActionName(listed) == args[3]) action = listed;
  }
  const ax::AXError result = ax::performAction(*element, action);
  if (result != ax::kAXErrorSuccess) {
    throw CommandError("performing " + args[3] + " failed with error " + std::to_string(result));
  }
  out << "performed " << args[3] << "\n";
}

}  // namespace simdesk

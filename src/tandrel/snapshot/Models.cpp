/*
 * Writes the snapshot and application records as JSON in two ways. The toJSON functions build a
 * Json object, each nesting the results of the others, while appendCompactJSON sends a snapshot
 * through CompactWriter, which appends text straight to the caller's string without building that
 * object. Both leave out an absent optional field instead of writing null. A field added to a
 * snapshot record therefore has to be added in both places, under the same key and the same
 * condition.
 */
#include "tandrel/snapshot/Models.h"

#include <string_view>
#include <utility>

#include "base/json.h"

namespace tandrel {

using base::json::Json;

namespace {

// The test is on the optional, not on its value, so enabled set to false is still written and only
// an unknown state drops the key.
template <typename T>
void putIfPresent(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Rectangles have their own helper because they must pass through toJSON, while the template
// assigns the value directly.
void putRectIfPresent(Json& object, const char* key, const std::optional<RectJSON>& rect) {
  if (rect) object[key] = toJSON(*rect);
}

}  // namespace

Json toJSON(const RectJSON& rect) {
  Json out = Json::object();
  out["x"] = rect.x;
  out["y"] = rect.y;
  out["width"] = rect.width;
  out["height"] = rect.height;
  return out;
}

// Recurses once per level of the tree. The renderer keeps nodes at depths 0 to 64, so a tree it
// built takes at most 65 nested calls.
Json toJSON(const NodeJSON& node) {
  Json out = Json::object();
  out["id"] = node.id;
  out["index"] = node.index;
  out["elementIndex"] = node.elementIndex;
  out["role"] = node.role;
  out["displayRole"] = node.displayRole;
  out["traits"] = node.traits;
  putIfPresent(out, "name", node.name);
  putIfPresent(out, "value", node.value);
  putIfPresent(out, "selectedText", node.selectedText);
  putIfPresent(out, "placeholder", node.placeholder);
  putIfPresent(out, "enabled", node.enabled);
  putIfPresent(out, "focused", node.focused);
  out["settable"] = node.settable;
  putRectIfPresent(out, "bounds", node.bounds);
  out["actions"] = node.actions;
  // Present even for a leaf, as an empty array, so readers need not test for the key. The array is
  // filled first and then moved in.
  Json children = Json::array();
  for (const NodeJSON& child : node.children) children.push_back(toJSON(child));
  out["children"] = std::move(children);
  return out;
}

Json toJSON(const WindowJSON& window) {
  Json out = Json::object();
  putIfPresent(out, "title", window.title);
  putRectIfPresent(out, "bounds", window.bounds);
  out["tree"] = toJSON(window.tree);
  return out;
}

Json toJSON(const SnapshotStatsJSON& stats) {
  Json out = Json::object();
  out["nodeCount"] = stats.nodeCount;
  out["textCount"] = stats.textCount;
  out["actionableCount"] = stats.actionableCount;
  out["maxDepthVisited"] = stats.maxDepthVisited;
  out["truncated"] = stats.truncated;
  out["timedOut"] = stats.timedOut;
  out["emptyWebAreaCount"] = stats.emptyWebAreaCount;
  out["collapsedRowCount"] = stats.collapsedRowCount;
  return out;
}

Json toJSON(const SnapshotJSON& snapshot) {
  Json out = Json::object();
  out["app"] = snapshot.app;
  putIfPresent(out, "bundleIdentifier", snapshot.bundleIdentifier);
  out["pid"] = snapshot.pid;
  // Without a window the key is missing altogether, and the tree goes with it, since it is stored
  // inside the window.
  if (snapshot.window) out["window"] = toJSON(*snapshot.window);
  putIfPresent(out, "windowId", snapshot.windowId);
  putIfPresent(out, "windowOwnerPid", snapshot.windowOwnerPid);
  putRectIfPresent(out, "windowServerBounds", snapshot.windowServerBounds);
  putIfPresent(out, "screenshotPngBase64", snapshot.screenshotPngBase64);
  putIfPresent(out, "screenshotPixelWidth", snapshot.screenshotPixelWidth);
  putIfPresent(out, "screenshotPixelHeight", snapshot.screenshotPixelHeight);
  putIfPresent(out, "appStateText", snapshot.appStateText);
  putIfPresent(out, "treeText", snapshot.treeText);
  out["stats"] = toJSON(snapshot.stats);
  return out;
}

// The name and the three flags are written for every application; the remaining keys depend on
// what is known about it.
Json toJSON(const RunningAppJSON& app) {
  Json out = Json::object();
  out["name"] = app.name;
  putIfPresent(out, "bundleIdentifier", app.bundleIdentifier);
  putIfPresent(out, "pid", app.pid);
  putIfPresent(out, "path", app.path);
  out["active"] = app.active;
  out["running"] = app.running;
  putIfPresent(out, "lastUsed", app.lastUsed);
  putIfPresent(out, "uses", app.uses);
  out["hasWindow"] = app.hasWindow;
  return out;
}

// No applications gives an empty array, not null.
Json toJSON(const std::vector<RunningAppJSON>& apps) {
  Json out = Json::array();
  for (const RunningAppJSON& app : apps) out.push_back(toJSON(app));
  return out;
}

namespace {

// The compact writer's text, member by member. Keys are written in the order a Json object
// keeps them (sorted), so each record's writer lists its keys sorted.
class CompactWriter {
 public:
  // Both members refer to the caller's string, so punctuation added here and values written
  // through text_ land in call order. The string must outlive the writer.
  explicit CompactWriter(std::string& out) : out_(out), text_(out) {}

  // Each object keeps its own flag, which places the commas: the first member comes out as "app":
  // and the next as ,"pid": with the comma in front.
  void key(std::string_view name, bool& first) {
    if (!first) out_ += ',';
    first = false;
    out_ += '"';
    out_ += name;  // the record's own keys: plain ASCII, nothing to escape
    out_ += "\":";
  }

  // No quotes or escapes are added here; text_ has to supply them.
  void string(const std::string& text) { text_.string(text); }
  void integer(std::int64_t value) { text_.integer(value); }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void number(double value) { text_.number(value); }

  void strings(const std::vector<std::string>& list) {
    out_ += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out_ += ',';
      string(list[i]);
    }
    out_ += ']';
  }

  // All four keys are always present, so the commas are part of the fixed text and no flag is
  // needed.
  void rect(const RectJSON& rect) {
    out_ += "{\"height\":";
    number(rect.height);
    out_ += ",\"width\":";
    number(rect.width);
    out_ += ",\"x\":";
    number(rect.x);
    out_ += ",\"y\":";
    number(rect.y);
    out_ += '}';
  }

  // An absent value leaves the flag untouched, so the next member still knows whether it is the
  // first: a window without bounds and title starts with {"tree": and has no stray comma.
  template <typename T, typename Write>
  void optional(std::string_view name, const std::optional<T>& value, bool& first, Write write) {
    if (!value) return;
    key(name, first);
    write(*value);
  }

  // A new field goes at its sorted place, not at the end. Sorting is by character, so id comes
  // before index and selectedText before settable.
  void node(const NodeJSON& node) {
    bool first = true;
    out_ += '{';
    key("actions", first);
    strings(node.actions);
    optional("bounds", node.bounds, first, [this](const RectJSON& r) { rect(r); });
    key("children", first);
    out_ += '[';
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      if (i > 0) out_ += ',';
      // The parameter hides the method of the same name, so the recursive call needs this.
      this->node(node.children[i]);
    }
    out_ += ']';
    key("displayRole", first);
    string(node.displayRole);
    key("elementIndex", first);
    string(node.elementIndex);
    optional("enabled", node.enabled, first, [this](bool b) { boolean(b); });
    optional("focused", node.focused, first, [this](bool b) { boolean(b); });
    key("id", first);
    string(node.id);
    key("index", first);
    integer(node.index);
    optional("name", node.name, first, [this](const std::string& s) { string(s); });
    optional("placeholder", node.placeholder, first, [this](const std::string& s) { string(s); });
    key("role", first);
    string(node.role);
    optional("selectedText", node.selectedText, first, [this](const std::string& s) { string(s); });
    key("settable", first);
    boolean(node.settable);
    key("traits", first);
    strings(node.traits);
    optional("value", node.value, first, [this](const std::string& s) { string(s); });
    out_ += '}';
  }

  void window(const WindowJSON& window) {
    bool first = true;
    out_ += '{';
    optional("bounds", window.bounds, first, [this](const RectJSON& r) { rect(r); });
    optional("title", window.title, first, [this](const std::string& s) { string(s); });
    key("tree", first);
    node(window.tree);
    out_ += '}';
  }

  void stats(const SnapshotStatsJSON& stats) {
    bool first = true;
    out_ += '{';
    key("actionableCount", first);
    integer(stats.actionableCount);
    key("collapsedRowCount", first);
    integer(stats.collapsedRowCount);
    key("emptyWebAreaCount", first);
    integer(stats.emptyWebAreaCount);
    key("maxDepthVisited", first);
    integer(stats.maxDepthVisited);
    key("nodeCount", first);
    integer(stats.nodeCount);
    key("textCount", first);
    integer(stats.textCount);
    key("timedOut", first);
    boolean(stats.timedOut);
    key("truncated", first);
    boolean(stats.truncated);
    out_ += '}';
  }

  void snapshot(const SnapshotJSON& snapshot) {
    // Shared by the optional members below; integer fields are converted to std::int64_t when
    // passed on.
    const auto text = [this](const std::string& s) { string(s); };
    const auto whole = [this](std::int64_t n) { integer(n); };
    bool first = true;
    out_ += '{';
    key("app", first);
    string(snapshot.app);
    optional("appStateText", snapshot.appStateText, first, text);
    optional("bundleIdentifier", snapshot.bundleIdentifier, first, text);
    key("pid", first);
    integer(snapshot.pid);
    optional("screenshotPixelHeight", snapshot.screenshotPixelHeight, first, whole);
    optional("screenshotPixelWidth", snapshot.screenshotPixelWidth, first, whole);
    optional("screenshotPngBase64", snapshot.screenshotPngBase64, first, text);
    key("stats", first);
    stats(snapshot.stats);
    optional("treeText", snapshot.treeText, first, text);
    // A key that is the start of another sorts first, so window precedes windowId, just as app
    // precedes appStateText.
    optional("window", snapshot.window, first, [this](const WindowJSON& w) { window(w); });
    optional("windowId", snapshot.windowId, first, whole);
    optional("windowOwnerPid", snapshot.windowOwnerPid, first, whole);
    optional("windowServerBounds", snapshot.windowServerBounds, first,
             [this](const RectJSON& r) { rect(r); });
    out_ += '}';
  }

 private:
  std::string& out_;
  base::json::CompactText text_;
};

}  // namespace

// Appends and leaves what the string already holds in place. If writing throws, for instance
// because memory runs out, the string is cut back to its old length and the exception passes on:
// with 10 bytes before the call, the caller finds 10 again and never half a record.
void appendCompactJSON(std::string& out, const SnapshotJSON& snapshot) {
  const std::size_t start = out.size();
  try {
    CompactWriter writer(out);
    writer.snapshot(snapshot);
  } catch (...) {
    out.resize(start);
    throw;
  }
}

}  // namespace tandrel

#include "tandrel/snapshot/Models.h"

#include <utility>

#include "base/json.h"

namespace tandrel {

using base::json::Json;

namespace {

template <typename T>
void putIfPresent(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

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

Json toJSON(const std::vector<RunningAppJSON>& apps) {
  Json out = Json::array();
  for (const RunningAppJSON& app : apps) out.push_back(toJSON(app));
  return out;
}

}  // namespace tandrel

// The journal: what changed between two states as one record, and a record laid over a state
// whole or not at all.
#include <optional>
#include <vector>

#include "platform/sim/SceneFormat.h"
#include "platform/sim/WorldImpl.h"

namespace platform::sim {

using scene::appendMember;
using scene::appHeaderJson;
using scene::appText;
using scene::dumped;
using scene::flatNodeJson;
using scene::headerOf;
using scene::Json;
using scene::WorldField;
using scene::worldFields;

std::string journalRecord(WorldState& stored, const WorldState& now) {
  Json record = Json::object();
  for (const WorldField& f : worldFields()) {
    if (f.change) {
      f.change(record, f.key, stored, now);
    } else if (!f.same(stored, now)) {
      record[f.key] = f.write(now);
      f.copy(stored, now);
    }
  }

  bool sameOrder = stored.apps.size() == now.apps.size();
  for (std::size_t i = 0; sameOrder && i < now.apps.size(); ++i)
    sameOrder = stored.apps[i].pid == now.apps[i].pid;
  std::string patches;
  if (!sameOrder) {
    Json order = Json::array();
    for (const auto& a : now.apps) order.push_back(a.pid);
    record["appOrder"] = std::move(order);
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
  for (std::size_t i = 0; i < now.apps.size(); ++i) {
    const Application& a = now.apps[i];
    Application& old = stored.apps[i];
    std::string patch;
    if (old.nodes.empty()) {
      patch = dumped(Json{{"pid", a.pid}});
      appendMember(patch, "app", appText(a));
      old = a;
    } else {
      Json p = {{"pid", a.pid}};
      if (headerOf(old) != headerOf(a)) {
        p["header"] = appHeaderJson(a);
        headerOf(old) = headerOf(a);
      }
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
      if (p.size() == 1) continue;
      patch = dumped(p);
    }
    if (!patches.empty()) patches += ',';
    patches += patch;
  }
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
    if (!record.is_object()) return;
    for (const WorldField& f : worldFields())
      if (record.contains(f.key)) {
        f.copy(top_, s);
        fields_.push_back(&f);
      }
    const auto patches = record.find("appPatches");
    if (record.contains("apps") || record.contains("appOrder")) {
      allApps_ = s.apps;
    } else if (patches != record.end() && patches->is_array()) {
      for (const Json& p : *patches)
        if (!keepPatched(s, p)) {
          allApps_ = s.apps;
          parts_.clear();
          break;
        }
    }
  }

  void restore(WorldState& s) {
    for (const WorldField* f : fields_) f->copy(s, top_);
    if (allApps_) {
      s.apps = std::move(*allApps_);
      return;
    }
    for (auto part = parts_.rbegin(); part != parts_.rend(); ++part) {
      Application& a = s.apps[part->index];
      if (part->whole) {
        a = std::move(*part->whole);
        continue;
      }
      headerOf(a) = headerOf(part->header);
      a.nodes.resize(part->nodeCount);
      for (auto& [id, node] : part->nodes) a.nodes[id] = std::move(node);
    }
  }

 private:
  struct AppPart {
    std::size_t index;
    std::optional<Application> whole;  // the application replaced, or rebuilt from a tree
    Application header;                // its own keys
    std::size_t nodeCount = 0;
    std::vector<std::pair<NodeId, Node>> nodes;  // the elements the patch rewrites or drops
  };

  // Keeps what one patch may change; false when it may change more than one application (it
  // renames one), so that all are kept.
  bool keepPatched(const WorldState& s, const Json& p) {
    const auto pid = unsignedAt(p, "pid");
    if (!pid) return true;  // refused before anything changes
    const Application* a = s.app(static_cast<Pid>(*pid));
    if (!a) return true;
    for (const char* key : {"app", "header"}) {
      if (p.contains(key) && (!p[key].is_object() || unsignedAt(p[key], "pid") != pid))
        return false;
    }
    AppPart& part = parts_.emplace_back();
    part.index = static_cast<std::size_t>(a - s.apps.data());
    if (p.contains("app") || (p.contains("header") && p["header"].contains("tree"))) {
      part.whole = *a;
      return true;
    }
    headerOf(part.header) = headerOf(*a);
    part.nodeCount = a->nodes.size();
    if (const auto count = unsignedAt(p, "nodeCount"))
      for (std::size_t id = *count; id < a->nodes.size(); ++id)
        part.nodes.emplace_back(id, a->nodes[id]);
    if (p.contains("nodes") && p["nodes"].is_array())
      for (const Json& n : p["nodes"]) {
        // A node without a number rewrites the application element.
        const auto id = n.is_object() && !n.contains("nid") ? 0 : unsignedAt(n, "nid");
        if (id && *id < a->nodes.size()) part.nodes.emplace_back(*id, a->nodes[*id]);
      }
    return true;
  }

  static std::optional<std::uint64_t> unsignedAt(const Json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  }

  WorldState top_;
  std::vector<const WorldField*> fields_;
  std::optional<std::vector<Application>> allApps_;
  std::vector<AppPart> parts_;
};

}  // namespace

bool applyJournalRecord(WorldState& s, std::string_view record, std::string* error) {
  Json doc;
  try {
    doc = Json::parse(record.begin(), record.end());
  } catch (const std::exception& e) {
    if (error) *error = std::string("journal record: ") + e.what();
    return false;
  }
  RecordUndo undo(s, doc);
  try {
    scene::parseInto(s, doc);
    return true;
  } catch (const std::exception& e) {
    undo.restore(s);
    if (error) *error = std::string("journal record: ") + e.what();
    return false;
  }
}

}  // namespace platform::sim

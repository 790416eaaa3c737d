// The format of the world's documents (scenes, the stored world and its journal records),
// shared by the reader (SceneReader.cpp), the writer (SceneWriter.cpp) and the journal
// (Journal.cpp). The keys of a world besides its applications are one table (SceneFields.cpp):
// each field's reading, writing, comparing and copying side by side. Internal to sim/.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/json.h"
#include "platform/sim/World.h"

namespace platform::sim::scene {

using base::json::Json;

// --- Reading: every refusal names where it happened ---

struct SceneError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& where, const std::string& what);

double num(const Json& j, const std::string& where);
base::Rect rectOf(const Json& j, const std::string& where);
base::Point pointOf(const Json& j, const std::string& where);
std::string str(const Json& j, const std::string& where);
bool boolOf(const Json& j, const std::string& where);
const Json& objectOf(const Json& j, const std::string& where);
const Json& arrayOf(const Json& j, const std::string& where);
std::string indexed(const std::string& where, std::size_t i);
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
// Optional members of an object `j` (checked to be one): `fallback` when absent.
bool boolAt(const Json& j, const char* key, bool fallback, const std::string& where);
template <class T>
T intAt(const Json& j, const char* key, T fallback, const std::string& where) {
  auto it = j.find(key);
  return it == j.end() ? fallback : intOf<T>(*it, where + "." + key);
}
double numAt(const Json& j, const char* key, double fallback, const std::string& where);
std::string strAt(const Json& j, const char* key, const std::string& fallback,
                  const std::string& where);
cf::Value cfOf(const Json& root, const std::string& where);

// Reads the applications and their elements; the fields that refer to elements (windows,
// scheduled changes) read them through it.
class Parser;
NodeId elementRef(Parser& parser, const Application& a, const std::string& name,
                  const std::string& where);
Effect effectOf(Parser& parser, const Application& a, const Json& j, const std::string& where);

// Reads the keys `doc` holds into `s`, leaving the others as they are: a whole scene into a
// fresh state, or a journal record over a stored one.
void parseInto(WorldState& s, const Json& doc);

// --- Writing ---

Json rectJson(base::Rect r);
Json pointJson(base::Point p);
Json cfJson(const cf::Value& v);
Json effectJson(const Effect& e, Pid ownPid);
std::string dumped(const Json& j);
// An object's text with `key` and its (already written) value added last.
void appendMember(std::string& objectText, std::string_view key, std::string_view valueText);
// An application's own keys (everything but its elements).
Json appHeaderJson(const Application& a);
// An application as a scene holds it, its elements nested in "tree".
std::string appText(const Application& a);
// An element as a journal record holds it: its own keys, its parent and its children's numbers.
Json flatNodeJson(const Application& a, const Node& n);
// Everything of an application but its elements; keep in step with appHeaderJson.
template <class App>
auto headerOf(App& a) {
  return std::tie(a.pid, a.name, a.bundleId, a.bundlePath, a.executablePath, a.policy, a.terminated,
                  a.hidden, a.responseDelaySeconds, a.hung, a.activatesOnClick, a.wakeAttribute,
                  a.onWake, a.program, a.focused, a.focusedWindow, a.mainWindow, a.menuShortcuts,
                  a.browser);
}

// --- The keys of a world besides its applications ---

// One key: read from a document into a state, written from a state, compared and copied on its
// own, so that a journal record carries only the keys that changed.
struct WorldField {
  const char* key;
  // `key` names the key in errors.
  void (*read)(WorldState& s, const Json& value, const std::string& key, Parser& parser);
  Json (*write)(const WorldState& s);
  bool (*same)(const WorldState& a, const WorldState& b);
  void (*copy)(WorldState& to, const WorldState& from);
  // How a journal record carries a change of the key; null: its whole value.
  void (*change)(Json& record, const char* key, WorldState& stored, const WorldState& now);
  // Read once the applications are: its value refers to them.
  bool afterApps;
};
// In the order they are read.
std::span<const WorldField> worldFields();

}  // namespace platform::sim::scene

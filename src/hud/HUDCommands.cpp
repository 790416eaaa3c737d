#include "hud/HUDCommands.h"

#include "base/json.h"

namespace hud {
namespace {

using Json = base::json::Json;

const Json* member(const Json& message, const char* key) {
  auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

std::string stringOr(const Json& message, const char* key, std::string fallback) {
  const Json* v = member(message, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : fallback;
}

std::optional<std::string> optionalString(const Json& message, const char* key) {
  const Json* v = member(message, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool boolOr(const Json& message, const char* key, bool fallback) {
  const Json* v = member(message, key);
  return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

// The numbers of an array, in order; anything else gives none. Booleans are not numbers here:
// a host that sends [true, 100, 200, 300, 40] means no rectangle at (1, 100).
std::vector<double> nums(const Json& message, const char* key) {
  std::vector<double> out;
  const Json* v = member(message, key);
  if (v == nullptr || !v->is_array()) return out;
  for (const Json& e : *v) {
    if (e.is_number()) out.push_back(e.get<double>());
  }
  return out;
}

Command decodeField(const Json& m) {
  return FieldCommand{nums(m, "bounds"), stringOr(m, "label", "")};
}
Command decodeBounds(const Json& m) {
  return BoundsCommand{nums(m, "bounds")};
}
Command decodeThinking(const Json& m) {
  return ThinkingCommand{boolOr(m, "on", false), optionalString(m, "label"),
                         stringOr(m, "outcome_label", "")};
}
Command decodeMonitor(const Json& m) {
  return MonitorCommand{boolOr(m, "on", false), stringOr(m, "badge", "")};
}
Command decodeHide(const Json&) {
  return HideCommand{};
}

struct CommandEntry {
  std::string_view name;
  Command (*decode)(const Json& message);
};

// The host link's verbs; every other key of a message is ignored.
constexpr CommandEntry kCommands[] = {
    {"field", decodeField},     {"bounds", decodeBounds}, {"thinking", decodeThinking},
    {"monitor", decodeMonitor}, {"hide", decodeHide},
};

}  // namespace

std::optional<Command> decodeLine(std::string_view line) {
  if (line.empty()) return std::nullopt;
  const std::optional<Json> message = base::json::parse(line);
  if (!message || !message->is_object()) return std::nullopt;
  const Json* cmd = member(*message, "cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::nullopt;
  const std::string& verb = cmd->get_ref<const std::string&>();
  for (const CommandEntry& entry : kCommands) {
    if (verb == entry.name) return entry.decode(*message);
  }
  return std::nullopt;
}

}  // namespace hud

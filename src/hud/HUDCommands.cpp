#include "hud/HUDCommands.h"

#include "base/json.h"

namespace hud {
namespace {

using Json = base::json::Json;

using base::json::boolMember;
using base::json::member;
using base::json::stringMember;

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
  return FieldCommand{nums(m, "bounds"), stringMember(m, "label").value_or("")};
}
Command decodeBounds(const Json& m) {
  return BoundsCommand{nums(m, "bounds")};
}
Command decodeThinking(const Json& m) {
  return ThinkingCommand{boolMember(m, "on").value_or(false), stringMember(m, "label"),
                         stringMember(m, "outcome_label").value_or("")};
}
Command decodeMonitor(const Json& m) {
  return MonitorCommand{boolMember(m, "on").value_or(false), stringMember(m, "badge").value_or("")};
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
  const std::optional<Json> message = base::json::parseHostObject(line);
  if (!message) return std::nullopt;
  const Json* cmd = member(*message, "cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::nullopt;
  const std::string& verb = cmd->get_ref<const std::string&>();
  for (const CommandEntry& entry : kCommands) {
    if (verb == entry.name) return entry.decode(*message);
  }
  return std::nullopt;
}

}  // namespace hud

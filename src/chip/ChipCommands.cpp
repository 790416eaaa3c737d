/*
 * Turns one line from the host into a typed command and builds the JSON lines that go back. A line
 * is trimmed and parsed as an object, its verb is looked up in a table, and the entry's decoder
 * reads the members it knows. A fault in a single member falls back to a default or to none, while
 * a fault in the line or its verb yields no command. Nothing is kept between calls.
 */
#include "chip/ChipCommands.h"

#include <cmath>

#include "base/json.h"
#include "base/number.h"
#include "base/text.h"

namespace chip {
namespace {

using Json = base::json::Json;

using base::json::boolMember;
using base::json::member;
using base::json::stringMember;

// Booleans are their own JSON type here, never the numbers 1 and 0: a host that sends
// [true, 300, 2, 20] has not given a caret at x 1.
bool isNumber(const Json& v) {
  return v.is_number();
}

// The limit itself still counts, on both sides of zero: 100000 and -100000 pass, 100000.5 does
// not.
bool withinReach(double v) {
  return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate;
}

// A rectangle array, or none.
std::optional<base::Rect> parseAnchor(const Json* v) {
  if (v == nullptr || !v->is_array() || v->size() != 4) return std::nullopt;
  double n[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& e = (*v)[i];
    if (!isNumber(e)) return std::nullopt;
    n[i] = e.get<double>();
    if (!withinReach(n[i])) return std::nullopt;
  }
  return base::Rect(n[0], n[1], n[2], n[3]);
}

// Any number of numbers; none when one element is not a number or not within reach.
std::optional<std::vector<double>> numbers(const Json* v) {
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<double> out;
  for (const Json& e : *v) {
    if (!isNumber(e)) return std::nullopt;
    const double d = e.get<double>();
    if (!withinReach(d)) return std::nullopt;
    out.push_back(d);
  }
  // An empty array gives an empty list, which is not the same as none.
  return out;
}

std::optional<std::vector<std::string>> strings(const Json* v) {
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& e : *v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Whole milliseconds towards zero, at most a day; anything below 1 means no expiry.
std::int64_t ttlOf(const Json* v) {
  if (v == nullptr || !isNumber(*v)) return kDefaultTtlMs;
  // 1500.9 becomes 1500 and 0.9 becomes 0, so that chip gets no timer; 90000000 is cut to
  // 86400000. Negative values pass through, as only the upper end is capped here.
  const std::int64_t ms = base::saturatingCast<std::int64_t>(std::trunc(v->get<double>()));
  return std::min(ms, kMaxTtlMs);
}

Command decodeShow(const Json& m) {
  ShowCommand c;
  c.id = stringMember(m, "id").value_or("");
  c.text = stringMember(m, "text").value_or("");
  c.hint = stringMember(m, "hint").value_or(kDefaultHint);
  c.anchor = parseAnchor(member(m, "anchor"));
  c.ttlMs = ttlOf(member(m, "ttl_ms"));
  c.mode = stringMember(m, "mode").value_or("card");
  c.corner = boolMember(m, "corner").value_or(false);
  c.field = numbers(member(m, "field"));
  c.backed = boolMember(m, "backed").value_or(false);
  c.options = strings(member(m, "options"));
  c.fallback = parseAnchor(member(m, "fallback"));
  return c;
}

// The message goes unread; the parameter is there to fit the table's function type.
Command decodeHide(const Json&) {
  return HideCommand{};
}

Command decodeStatus(const Json& m) {
  // A missing state reads as "idle", which matches neither case below and so hides the orb, as
  // does an unknown word.
  const std::string state = stringMember(m, "state").value_or("idle");
  if (state == "working") return StatusCommand{OrbRequest::kWorking};
  if (state == "done") return StatusCommand{OrbRequest::kDone};
  return StatusCommand{OrbRequest::kHide};
}

struct CommandEntry {
  std::string_view name;
  Command (*decode)(const Json& message);
};

// The host link's verbs; every other key of a message is ignored.
constexpr CommandEntry kCommands[] = {
    {"show", decodeShow},
    {"hide", decodeHide},
    {"status", decodeStatus},
};

std::string line(const Json& message) {
  return base::json::compact(message);
}

}  // namespace

std::optional<Command> decodeLine(std::string_view text) {
  const std::string trimmed = base::text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return std::nullopt;
  const std::optional<Json> message = base::json::parseHostObject(trimmed);
  if (!message) return std::nullopt;
  const Json* cmd = member(*message, "cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::nullopt;
  // Refers into `message`, which outlives the loop. The string check above must come first, since
  // get_ref needs a matching type.
  const std::string& verb = cmd->get_ref<const std::string&>();
  for (const CommandEntry& entry : kCommands) {
    if (verb == entry.name) return entry.decode(*message);
  }
  return std::nullopt;
}

std::string readyLine() {
  return line(Json{{"type", "ready"}});
}
std::string acceptedLine(const std::string& id) {
  return line(Json{{"type", "accepted"}, {"id", id}});
}
// The index counts from 0: a chip with three options can report 0, 1 or 2.
std::string chosenLine(const std::string& id, int index) {
  return line(Json{{"type", "chosen"}, {"id", id}, {"index", index}});
}
std::string dismissedLine(const std::string& id) {
  return line(Json{{"type", "dismissed"}, {"id", id}});
}
std::string expiredLine(const std::string& id) {
  return line(Json{{"type", "expired"}, {"id", id}});
}

}  // namespace chip

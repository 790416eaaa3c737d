/*
 * Turns a line of JSON from the host into a typed message, and outgoing replies back into compact
 * JSON lines. Decoding has two stages: decodeObject reads the shared keys strictly, so one wrongly
 * typed key rejects the line, then a table lookup by verb picks the decoder that builds the final
 * message. Nested block and label data is read leniently by those decoders, from the same parsed
 * object. Encoding gives none on failure, and the writer then sends nothing. The functions keep no
 * mutable state between calls.
 */
#include "island/JsonProtocol.h"

#include <limits>

#include "base/json.h"
#include "base/number.h"

namespace island {
namespace {

using base::json::Json;

// A whole number of the integer type, or none (fractional, out of range, not a number).
template <typename Int>
std::optional<Int> wholeNumber(const Json& v) {
  // Unsigned values are tested first, so that one above the signed 64-bit maximum is compared at
  // its full size and not read through a signed type. For a 32-bit unsigned Int, 4294967295 passes
  // and 4294967296 gives none.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      // The sign is checked before the cast: -1 cast to 64-bit unsigned becomes the largest value,
      // which a 64-bit unsigned Int would accept.
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<Int>::max())
        return std::nullopt;
    } else {
      if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max())
        return std::nullopt;
    }
    return static_cast<Int>(i);
  }
  if (v.is_number_float()) return base::exactIntegerCast<Int>(v.get<double>());
  return std::nullopt;
}

// A member as a string: absent when missing or null, false when of another type.
bool readString(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The numeric counterpart of readString: a missing or null key succeeds and leaves `out`
// untouched, while a value wholeNumber refuses clears `out` and returns false.
template <typename Int>
bool readWhole(const Json& object, const char* key, std::optional<Int>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  out = wholeNumber<Int>(*it);
  return out.has_value();
}

std::optional<IncomingMessage> decodeObject(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  IncomingMessage m;
  std::optional<std::string> type;
  // The verb is the one mandatory key. readString succeeds on a missing or null key, so the second
  // test is what rejects a line without a type.
  if (!readString(object, "type", type) || !type) return std::nullopt;
  m.type = std::move(*type);
  // These keys are checked whatever the verb is, so an "animate" line whose `steps` is 1.5 is
  // refused even though decodeAnimate never reads `steps`.
  if (!readString(object, "state", m.state) || !readString(object, "toolName", m.toolName) ||
      !readWhole(object, "steps", m.steps) || !readString(object, "content", m.content) ||
      !readString(object, "contentHtml", m.contentHtml) ||
      !readString(object, "direction", m.direction) || !readString(object, "action", m.action) ||
      !readWhole(object, "screenId", m.screenId)) {
    return std::nullopt;
  }
  return m;
}

// Lenient readers of the state-update and labels members: a wrong type counts as absent.
using base::json::member;
using base::json::stringMember;

BlockToolCall toolCallFromJSON(const Json& object) {
  BlockToolCall call;
  call.id = stringMember(object, "id").value_or("");
  std::optional<std::string> name = stringMember(object, "name");
  call.name = name.value_or("");
  // Falls back from the display name to the name, then to an empty string.
  call.displayName = stringMember(object, "displayName").value_or(name.value_or(""));
  return call;
}

BlockData blockDataFromJSON(const Json& object) {
  BlockData b;
  const std::optional<std::string> type = stringMember(object, "type");
  if (type) b.type = *type;
  b.id = stringMember(object, "id").value_or("");
  // An absent type compares unequal to the literal, so a block with neither title nor type is
  // titled "Confirm".
  b.title = stringMember(object, "title").value_or(type == "nel-question" ? "Question" : "Confirm");
  b.message =
      stringMember(object, "message").value_or(stringMember(object, "question").value_or(""));
  // From here on, a key that is absent or of the wrong type leaves the default that BlockData
  // gives the field.
  if (auto v = stringMember(object, "confirmLabel")) b.confirmLabel = *v;
  if (auto v = stringMember(object, "cancelLabel")) b.cancelLabel = *v;
  // Any other severity, including one in different letter case, is dropped and the default stays.
  if (auto v = stringMember(object, "severity");
      v && (*v == "info" || *v == "warning" || *v == "danger")) {
    b.severity = *v;
  }
  // An empty object stands in when `options` is missing or not an object, so the lookups below
  // need no null check of their own.
  static const Json kNoOptions = Json::object();
  const Json* options = member(object, "options");
  if (!options || !options->is_object()) options = &kNoOptions;
  if (auto v = stringMember(*options, "alwaysAllowLabel")) b.alwaysAllowLabel = *v;
  if (const Json* v = member(*options, "alwaysAllow"); v && v->is_boolean())
    b.alwaysAllowAvailable = v->get<bool>();
  // An array with one element of the wrong kind counts as absent as a whole.
  if (const Json* calls = member(object, "toolCalls"); calls && calls->is_array()) {
    // Checking the whole array before copying keeps a partial list from being built. In the same
    // way below, choices of ["Yes", 2] give no choices, not one.
    bool allObjects = true;
    for (const Json& c : *calls) allObjects = allObjects && c.is_object();
    if (allObjects) {
      for (const Json& c : *calls) b.toolCalls.push_back(toolCallFromJSON(c));
    }
  }
  if (const Json* choices = member(object, "choices"); choices && choices->is_array()) {
    bool allStrings = true;
    for (const Json& c : *choices) allStrings = allStrings && c.is_string();
    if (allStrings) {
      for (const Json& c : *choices) b.choices.push_back(c.get<std::string>());
    }
  }
  b.suggested = stringMember(object, "suggested");
  b.sessionId = stringMember(object, "sessionId");
  return b;
}

// Starts from the built-in labels and overwrites only those found as strings. Each row of
// kLabelKeys names a group, a key inside it and the member of IslandLabels to fill, so a missing
// group merely skips its rows.
IslandLabels labelsFromJSON(const Json& object) {
  IslandLabels labels;
  for (const LabelKey& k : kLabelKeys) {
    const Json* group = member(object, k.group);
    if (!group || !group->is_object()) continue;
    if (auto text = stringMember(*group, k.key)) labels.*k.field = std::move(*text);
  }
  return labels;
}

// The plain fields were already type-checked by decodeObject. Only the block comes from the raw
// object, and one that isn't an object is ignored without rejecting the update.
HostMessage decodeStateUpdate(const IncomingMessage& m, const Json& object) {
  StateUpdate u;
  u.state = m.state;
  u.toolName = m.toolName;
  u.steps = m.steps;
  u.content = m.content;
  u.contentHtml = m.contentHtml;
  if (const Json* block = member(object, "blockData"); block && block->is_object()) {
    u.blockData = blockDataFromJSON(*block);
  }
  return u;
}

HostMessage decodeAnimate(const IncomingMessage& m, const Json&) {
  return AnimateMessage{m.direction};
}
HostMessage decodeResetMode(const IncomingMessage&, const Json&) {
  return ResetModeMessage{};
}
HostMessage decodeComputerUseMode(const IncomingMessage& m, const Json&) {
  return ComputerUseModeMessage{m.action};
}
HostMessage decodeSetScreen(const IncomingMessage& m, const Json&) {
  return SetScreenMessage{m.screenId};
}
HostMessage decodeLabels(const IncomingMessage&, const Json& object) {
  LabelsMessage message;
  if (const Json* labels = member(object, "labels"); labels && labels->is_object()) {
    message.labels = labelsFromJSON(*labels);
  }
  return message;
}
HostMessage decodeQuit(const IncomingMessage&, const Json&) {
  return QuitMessage{};
}

// The host's vocabulary; the verb is compared exactly.
struct MessageType {
  std::string_view type;
  HostMessage (*decode)(const IncomingMessage&, const Json&);
};
constexpr MessageType kMessageTypes[] = {
    {"state-update", decodeStateUpdate},
    {"animate", decodeAnimate},
    {"reset-mode", decodeResetMode},
    {"computer-use-mode", decodeComputerUseMode},
    {"set-screen", decodeSetScreen},
    {"labels", decodeLabels},
    {"quit", decodeQuit},
};

// Turns an exception thrown during serialisation into none, which the send methods of HostWriter
// take as nothing to write.
std::optional<std::string> compactOrNothing(const Json& value) {
  try {
    return base::json::compact(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<IncomingMessage> decodeIncomingMessage(std::string_view line) {
  std::optional<Json> doc = base::json::parseHostObject(line);
  if (!doc) return std::nullopt;
  return decodeObject(*doc);
}

DecodedLine decodeHostLine(std::string_view line) {
  std::optional<Json> doc = base::json::parseHostObject(line);
  // A default DecodedLine has the kind parseError, so the empty braces here and below report an
  // undecodable line.
  if (!doc) return {};
  std::optional<IncomingMessage> m = decodeObject(*doc);
  if (!m) return {};
  for (const MessageType& t : kMessageTypes) {
    if (t.type == m->type) return {DecodedLine::Kind::message, t.decode(*m, *doc)};
  }
  return {DecodedLine::Kind::ignored, std::nullopt};
}

std::optional<std::string> encodeOutgoingMessage(const OutgoingMessage& message) {
  Json j = Json::object();
  j["type"] = message.type;
  if (message.responseType) j["responseType"] = *message.responseType;
  if (message.id) j["id"] = *message.id;
  if (message.decision) j["decision"] = *message.decision;
  if (message.message) j["message"] = *message.message;
  return compactOrNothing(j);
}

std::optional<std::string> encodeBlockResponse(const BlockResponse& response) {
  Json j = Json::object();
  // Assigning by key means that if a key occurs twice in the response, the later value wins.
  for (const auto& [key, value] : response) j[key] = value;
  return compactOrNothing(j);
}

BlockResponse blockResp(const BlockData& block, std::string_view decision) {
  BlockResponse r{{"type", "block-response"}};
  if (block.type == "confirmation") {
    r.emplace_back("responseType", "confirmation");
    r.emplace_back("id", block.id);
    r.emplace_back("decision", std::string(decision));
  } else {
    r.emplace_back("responseType", "nel-confirm");
    r.emplace_back("id", block.id);
    // Only "denied" selects the cancel label; any other decision, "always_allow" included, answers
    // with the confirm label. With a cancel label of "No", "denied" sends "No" as the message.
    r.emplace_back("message", decision == "denied" ? block.cancelLabel : block.confirmLabel);
  }
  if (block.sessionId) r.emplace_back("sessionId", *block.sessionId);
  return r;
}

void HostWriter::sendToElectron(const OutgoingMessage& message) {
  if (std::optional<std::string> line = encodeOutgoingMessage(message)) out_.writeLine(*line);
}

void HostWriter::sendBlockResponse(const BlockResponse& response) {
  if (std::optional<std::string> line = encodeBlockResponse(response)) out_.writeLine(*line);
}

void HostWriter::sendParseError() {
  out_.writeLine(kParseErrorReply);
}

std::optional<HostMessage> readHostLine(std::string_view line, HostWriter& writer) {
  DecodedLine decoded = decodeHostLine(line);
  if (decoded.kind == DecodedLine::Kind::parseError) writer.sendParseError();
  // Both an ignored and an undecodable line return none here, so the caller can't tell them apart;
  // the reply has already been sent by then. The move is explicit because returning a member of a
  // local would otherwise copy it.
  return std::move(decoded.message);
}

}  // namespace island

// The island's link to the host: one JSON object per line on standard input and output.
// Host lines are decoded here into typed messages; nothing past this file sees JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/line_io.h"
#include "island/IslandState.h"

namespace island {

// One host line as the link decodes it: the verb and the keys whose types are enforced. A key
// whose value is JSON null counts as absent; a key with another type makes the line
// undecodable. `steps` must be a whole number within a signed 64-bit integer and `screenId` a
// whole number from 0 to 4,294,967,295: any other number (fractional, out of range) is
// refused, never cast.
struct IncomingMessage {
  std::string type;
  std::optional<std::string> state;
  std::optional<std::string> toolName;
  std::optional<std::int64_t> steps;
  std::optional<std::string> content;
  std::optional<std::string> contentHtml;
  std::optional<std::string> direction;
  std::optional<std::string> action;
  std::optional<std::uint32_t> screenId;
};

// The messages the island acts on, one type per row of the host's vocabulary.
struct AnimateMessage {
  std::optional<std::string> direction;  // absent means "show"
};
struct ResetModeMessage {};
struct ComputerUseModeMessage {
  std::optional<std::string> action;  // absent means "enter"
};
struct SetScreenMessage {
  std::optional<std::uint32_t> screenId;
};
struct LabelsMessage {
  // Present when the line's `labels` member is an object; then every text the object does
  // not give correctly is the built-in one.
  std::optional<IslandLabels> labels;
};
struct QuitMessage {};
using HostMessage =
    std::variant<StateUpdate, AnimateMessage, ResetModeMessage, ComputerUseModeMessage,
                 SetScreenMessage, LabelsMessage, QuitMessage>;

struct DecodedLine {
  enum class Kind {
    message,     // `message` holds it
    ignored,     // decodable, but its type is not one the island knows: no reply
    parseError,  // answer with the parse-error reply
  };
  Kind kind = Kind::parseError;
  std::optional<HostMessage> message;
};

// Decodes one line (without its terminator). A line holding a NUL byte or nesting deeper than
// the host link allows is undecodable. Never throws.
DecodedLine decodeHostLine(std::string_view line);
// The line's enforced keys alone; none when the line is undecodable.
std::optional<IncomingMessage> decodeIncomingMessage(std::string_view line);

// The reply to an undecodable line, byte for byte.
inline constexpr std::string_view kParseErrorReply = R"({"type":"error","message":"parse error"})";

// Compact JSON of a message, the absent keys left out; none when it cannot be encoded.
std::optional<std::string> encodeOutgoingMessage(const OutgoingMessage& message);
std::optional<std::string> encodeBlockResponse(const BlockResponse& response);

// The "block-response" answer to a block: `decision` ("approved", "denied" or
// "always_allow") for a confirmation; for any other type the block's own label for it.
BlockResponse blockResp(const BlockData& block, std::string_view decision);

// Every line the island writes goes through here, whole and flushed, from any thread.
class HostWriter {
 public:
  explicit HostWriter(base::LineWriter& out) : out_(out) {}
  // `sendToElectron`: nothing is written when the message cannot be encoded.
  void sendToElectron(const OutgoingMessage& message);
  void sendBlockResponse(const BlockResponse& response);
  void sendParseError();

 private:
  base::LineWriter& out_;
};

// One host line as the reader takes it (the host link has already removed the line terminator
// and skipped empty lines): an undecodable line is answered at once with the parse-error reply,
// a decodable one of a type the island does not know is dropped, and every other gives its
// message for the main thread. Runs on the reader's thread.
std::optional<HostMessage> readHostLine(std::string_view line, HostWriter& writer);

}  // namespace island

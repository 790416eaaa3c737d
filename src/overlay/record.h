// The cursor command record as the overlay reads it from the socket and the command files,
// and the line that acknowledges it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace overlay {

struct VirtualCursorCommand {
  std::string id;
  std::string kind;
  std::optional<double> x, y;
  std::optional<double> fromX, fromY, toX, toY;
  std::optional<double> w, h;
  std::optional<std::uint64_t> windowID;

  friend bool operator==(const VirtualCursorCommand&, const VirtualCursorCommand&) = default;
};

// Reads one JSON text: an object with the record's keys (others are skipped whatever they
// hold) or an array of exactly eleven values in field order. Nothing when the text is not a
// record: bad JSON, a missing or non-string id or kind, a known key given twice, a field's
// number out of range or of the wrong kind, nesting deeper than 128 levels, a BOM, a NUL
// anywhere, or anything but JSON white space (space, tab, line feed, carriage return) around.
std::optional<VirtualCursorCommand> read_record(std::string_view text);

// `{"id":<id>,"done":true}` and a line feed, the id escaped as a JSON string.
std::string reply_line(std::string_view id);

// The JSON string form of `text` used in replies: quote, backslash and control characters
// escaped, everything else (solidus and non-ASCII included) as it is.
std::string json_string(std::string_view text);

}  // namespace overlay

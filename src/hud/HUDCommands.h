// The commands the host sends the heads-up display, one JSON object per line with the verb
// under "cmd". Lines are decoded here, at the edge, into typed values; the display itself
// never sees JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hud {

// Highlights a field: `bounds` is the host's rectangle array (x, y, width, height in screen
// coordinates), its numbers in order; `label` names the field.
struct FieldCommand {
  std::vector<double> bounds;
  std::string label;
  friend bool operator==(const FieldCommand&, const FieldCommand&) = default;
};

// Moves the current field highlight, keeping its label.
struct BoundsCommand {
  std::vector<double> bounds;
  friend bool operator==(const BoundsCommand&, const BoundsCommand&) = default;
};

// Starts or ends the thinking label. `label` is none when absent or not a string;
// `outcomeLabel` is what to show briefly when thinking ends.
struct ThinkingCommand {
  bool on = false;
  std::optional<std::string> label;
  std::string outcomeLabel;
  friend bool operator==(const ThinkingCommand&, const ThinkingCommand&) = default;
};

// Turns the frame around the frontmost application's focused window on or off.
struct MonitorCommand {
  bool on = false;
  std::string badge;
  friend bool operator==(const MonitorCommand&, const MonitorCommand&) = default;
};

// Takes everything off the screen.
struct HideCommand {
  friend bool operator==(const HideCommand&, const HideCommand&) = default;
};

using Command =
    std::variant<FieldCommand, BoundsCommand, ThinkingCommand, MonitorCommand, HideCommand>;

// One line of standard input without its line feed. Nothing for an empty line, a line that is
// not a JSON object (a NUL byte anywhere and nesting past the host link's depth included), an
// object without a string "cmd", or a verb the display does not know
// (verbs compare exactly). A key of another JSON type than its own takes its default; a
// rectangle array keeps only its numbers, and a JSON true or false is not a number.
std::optional<Command> decodeLine(std::string_view line);

}  // namespace hud

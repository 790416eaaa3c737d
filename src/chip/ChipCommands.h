// The host link of the chip: the commands the host sends, one JSON object per line with the verb
// under "cmd", decoded here into typed values, and the lines the chip writes back. The chip
// itself never sees JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/geometry.h"

namespace chip {

// The hint shown when the host gives none.
inline constexpr const char* kDefaultHint = "Tab to insert \u00B7 Esc to dismiss";
inline constexpr std::int64_t kDefaultTtlMs = 12000;
// The longest time to live a chip gets: a day. Longer values (up to the largest JSON number)
// would overflow the timer's arithmetic.
inline constexpr std::int64_t kMaxTtlMs = 24LL * 60 * 60 * 1000;
// Farther than any arrangement of screens reaches. A rectangle with a coordinate or side beyond
// it, or one that is not finite, is bad input and is not used.
inline constexpr double kMaxCoordinate = 100000;

// A suggestion to show.
struct ShowCommand {
  std::string id;    // echoed in every message about this chip
  std::string text;  // the suggestion
  std::string hint = kDefaultHint;
  // The caret, in screen coordinates (top-left origin).
  std::optional<base::Rect> anchor;
  // Below 1: the chip never expires.
  std::int64_t ttlMs = kDefaultTtlMs;
  // "card" or "ghost"; any other mode is placed like a card but drawn without its background.
  std::string mode = "card";
  // In the top-right corner of a screen instead of at the caret.
  bool corner = false;
  // The focused text field's numbers (x, y, width, height when there are four).
  std::optional<std::vector<double>> field;
  // On a background of its own, one line below the caret.
  bool backed = false;
  // Alternatives picked with 1, 2 and 3 (only the first three get a key).
  std::optional<std::vector<std::string>> options;
  // Where to put the chip when there is no usable caret, in screen coordinates.
  std::optional<base::Rect> fallback;
  friend bool operator==(const ShowCommand&, const ShowCommand&) = default;
};

// Takes the current chip down and reports it dismissed.
struct HideCommand {
  friend bool operator==(const HideCommand&, const HideCommand&) = default;
};

// What the status orb is asked to do.
enum class OrbRequest { kWorking, kDone, kHide };
struct StatusCommand {
  OrbRequest request = OrbRequest::kHide;
  friend bool operator==(const StatusCommand&, const StatusCommand&) = default;
};

using Command = std::variant<ShowCommand, HideCommand, StatusCommand>;

// One line of standard input without its line feed. White space at both ends is ignored.
// Nothing for an empty line, a line that is not a JSON object (a NUL byte anywhere and nesting
// past the host link's depth included), an object without a string
// "cmd", or a verb the chip does not know (verbs compare exactly). A key of another JSON type
// than its own takes its default; a show command is never refused as a whole. Rectangle
// arrays (anchor, fallback) are exactly four JSON numbers, each finite and within
// kMaxCoordinate; true and false are not numbers. A field is any number of such numbers.
std::optional<Command> decodeLine(std::string_view line);

// --- Lines to the host (without their line feed) ---
std::string readyLine();
std::string acceptedLine(const std::string& id);
std::string chosenLine(const std::string& id, int index);
std::string dismissedLine(const std::string& id);
std::string expiredLine(const std::string& id);

}  // namespace chip

/*
 * Turns key and modifier names into key codes and event flags, and splits a written combination
 * into them. parseCombination normalises each piece, looks up the last through keyCode and the
 * earlier ones through modifier, and returns either the combination or a single error. The two
 * lookups compare names exactly, so direct callers must pass them already in lower case.
 */
#include "platform/Keys.h"

#include <utility>

#include "base/text.h"

namespace platform::keys {

namespace {

// Several names may share a code, as return and enter share 36, so a code does not lead back to
// one name. "delete" is the backspace key, 51; forward delete is 117.
constexpr std::pair<const char*, std::uint16_t> kKeyCodes[] = {
    // Letters and digits.
    {"a", 0},
    {"b", 11},
    {"c", 8},
    {"d", 2},
    {"e", 14},
    {"f", 3},
    {"g", 5},
    {"h", 4},
    {"i", 34},
    {"j", 38},
    {"k", 40},
    {"l", 37},
    {"m", 46},
    {"n", 45},
    {"o", 31},
    {"p", 35},
    {"q", 12},
    {"r", 15},
    {"s", 1},
    {"t", 17},
    {"u", 32},
    {"v", 9},
    {"w", 13},
    {"x", 7},
    {"y", 16},
    {"z", 6},
    {"0", 29},
    {"1", 18},
    {"2", 19},
    {"3", 20},
    {"4", 21},
    {"5", 23},
    {"6", 22},
    {"7", 26},
    {"8", 28},
    {"9", 25},
    // Named keys.
    {"return", 36},
    {"enter", 36},
    {"tab", 48},
    {"space", 49},
    {"spacebar", 49},
    {"escape", 53},
    {"esc", 53},
    {"backspace", 51},
    {"delete", 51},
    {"del", 117},
    {"forwarddelete", 117},
    {"insert", 114},
    {"up", 126},
    {"down", 125},
    {"left", 123},
    {"right", 124},
    {"home", 115},
    {"end", 119},
    {"pageup", 116},
    {"page_up", 116},
    {"prior", 116},
    {"pagedown", 121},
    {"page_down", 121},
    {"next", 121},
    {"caps_lock", 57},
    {"f1", 122},
    {"f2", 120},
    {"f3", 99},
    {"f4", 118},
    {"f5", 96},
    {"f6", 97},
    {"f7", 98},
    {"f8", 100},
    {"f9", 101},
    {"f10", 109},
    {"f11", 103},
    {"f12", 111},
    {"kp_0", 82},
    {"kp_1", 83},
    {"kp_2", 84},
    {"kp_3", 85},
    {"kp_4", 86},
    {"kp_5", 87},
    {"kp_6", 88},
    {"kp_7", 89},
    {"kp_8", 91},
    {"kp_9", 92},
    {"kp_enter", 76},
    {"kp_equal", 81},
    {"kp_multiply", 67},
    {"kp_add", 69},
    {"kp_subtract", 78},
    {"kp_divide", 75},
    // Both send the keypad's decimal key; 71 would be the keypad clear key.
    {"kp_decimal", 65},
    {"kp_delete", 65},
};

// Only plain spaces inside the piece are removed; underscores stay, so page_up needs an entry of
// its own beside pageup.
std::string normalisedPiece(std::string_view piece) {
  std::string out = base::text::lowercased(base::text::trimWhitespaceAndNewlines(piece));
  std::erase(out, ' ');
  return out;
}

}  // namespace

const std::map<std::string, std::uint16_t, std::less<>>& keyCodes() {
  // Built once, safely from any thread, and never changed.
  static const std::map<std::string, std::uint16_t, std::less<>> table = [] {
    std::map<std::string, std::uint16_t, std::less<>> map;
    for (const auto& [name, code] : kKeyCodes) map.emplace(name, code);
    return map;
  }();
  return table;
}

std::optional<std::uint16_t> keyCode(std::string_view name) {
  const auto& table = keyCodes();
  // The map's transparent comparison lets a string_view be looked up without building a string.
  auto found = table.find(name);
  if (found == table.end()) return std::nullopt;
  // 0 is a real code (the a key), so callers must test the optional and not the number.
  return found->second;
}

std::optional<Modifier> modifier(std::string_view name) {
  if (name == "cmd" || name == "command" || name == "super" || name == "meta") {
    return Modifier{cg::kCGEventFlagMaskCommand, 55};
  }
  if (name == "shift") return Modifier{cg::kCGEventFlagMaskShift, 56};
  if (name == "option" || name == "alt") return Modifier{cg::kCGEventFlagMaskAlternate, 58};
  if (name == "control" || name == "ctrl") return Modifier{cg::kCGEventFlagMaskControl, 59};
  return std::nullopt;
}

cg::CGEventFlags Combination::flags() const {
  cg::CGEventFlags all = 0;
  for (const Modifier& m : modifiers) all |= m.flag;
  return all;
}

std::variant<Combination, CombinationError> parseCombination(std::string_view specification) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // start may equal the size, for the empty piece after a trailing plus. With no plus left, plus
  // becomes the size, so the last step sets start to size + 1 and ends the loop.
  while (start <= specification.size()) {
    std::size_t plus = specification.find('+', start);
    if (plus == std::string_view::npos) plus = specification.size();
    std::string piece = normalisedPiece(specification.substr(start, plus - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    start = plus + 1;
  }
  if (pieces.empty()) return CombinationError{CombinationError::Kind::kEmpty, ""};

  Combination combination;
  // For "Cmd + Shift + A" the pieces are cmd, shift and a, giving key code 0 and modifiers 55 and
  // 56. "cmd+" leaves only cmd, which is looked up as the key and reported unknown.
  const std::optional<std::uint16_t> key = keyCode(pieces.back());
  if (!key) return CombinationError{CombinationError::Kind::kUnknownKey, pieces.back()};
  combination.keyCode = *key;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::optional<Modifier> found = modifier(pieces[i]);
    if (!found) return CombinationError{CombinationError::Kind::kUnknownModifier, pieces[i]};
    combination.modifiers.push_back(*found);
  }
  return combination;
}

}  // namespace platform::keys

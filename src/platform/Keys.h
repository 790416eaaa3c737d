// The keyboard's vocabulary: key names to the platform's virtual key codes, modifier names to
// event flags (and the key codes of the modifier keys themselves), and the grammar of a key
// combination such as "cmd+shift+a". One table for every program and scene that names keys.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/cg.h"

namespace platform::keys {

struct Modifier {
  cg::CGEventFlags flag = 0;
  std::uint16_t keyCode = 0;  // the modifier key's own key code
  friend bool operator==(const Modifier&, const Modifier&) = default;
};

// Lower-case key names: letters, digits, the named keys (return/enter, tab, space/spacebar,
// escape/esc, backspace/delete, del/forwarddelete, insert, the arrows, home, end,
// pageup/page_up/prior, pagedown/page_down/next, caps_lock), f1 to f12 and the keypad (kp_...).
const std::map<std::string, std::uint16_t, std::less<>>& keyCodes();

// The key code of a lower-case key name; none for an unknown name.
std::optional<std::uint16_t> keyCode(std::string_view name);

// cmd/command/super/meta, shift, option/alt, control/ctrl (lower case); none for others.
std::optional<Modifier> modifier(std::string_view name);

struct Combination {
  using Modifier = keys::Modifier;
  std::uint16_t keyCode = 0;
  // In the order written; a modifier written twice is held twice.
  std::vector<Modifier> modifiers;
  // Every modifier's flag.
  cg::CGEventFlags flags() const;
  friend bool operator==(const Combination&, const Combination&) = default;
};

struct CombinationError {
  enum class Kind {
    kEmpty,            // no key at all
    kUnknownKey,       // the last piece is no key name
    kUnknownModifier,  // a piece before it is no modifier name
  };
  Kind kind = Kind::kEmpty;
  std::string piece;  // the offending piece as normalised
};

// "cmd+shift+a": pieces between plus signs, each trimmed, lower-cased and without inner spaces
// ("Page Up" is "pageup"); empty pieces are skipped. The last piece is the key, the others are
// modifiers; the key is checked first.
std::variant<Combination, CombinationError> parseCombination(std::string_view specification);

}  // namespace platform::keys

// The general pasteboard: text that one program copies and any program of the desktop pastes.
// It holds plain text only, the one type the programs copy; other types are not kept.
//
// Threading: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::appkit {

inline constexpr std::string_view kPasteboardTypeString = "public.utf8-plain-text";

class Pasteboard {
 public:
  // The desktop's general pasteboard.
  static Pasteboard& general();

  // Grows with every change of the contents, by any program.
  std::int64_t changeCount() const;
  // Empties the pasteboard; the new change count.
  std::int64_t clearContents();
  // Replaces the contents with `text`; false for another type, a text too large for the
  // pasteboard, or without a desktop.
  bool setString(std::string_view text, std::string_view type = kPasteboardTypeString);
  // The text on the pasteboard; none when it is empty or for another type.
  std::optional<std::string> stringForType(std::string_view type = kPasteboardTypeString) const;

 private:
  Pasteboard() = default;
};

}  // namespace platform::appkit

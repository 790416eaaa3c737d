// The chip's fixed numbers: distances and sizes in points, the accent colour, and the identity
// of the hot keys it registers.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/appkit/Color.h"

namespace chip {

// Between a caret (or the rectangle the chip is placed near) and the chip.
inline constexpr double kGapPx = 14.0;
// Least distance between a clamped chip and the edges of a screen's visible frame.
inline constexpr double kEdgeMargin = 12.0;
// The panel's width at creation and the widest a measured chip gets.
inline constexpr double kChipWidth = 380.0;
// Text lines of a card without options.
inline constexpr int kMaxLines = 3;
inline constexpr double kHintHeight = 16.0;
inline constexpr double kCornerRadius = 12.0;
inline constexpr platform::appkit::Color kAccentColor =
    platform::appkit::Color::rgba(21 / 255.0, 184 / 255.0, 166 / 255.0, 1);

// The first four bytes of the text, first byte highest ("NRL3" is 0x4E524C33); a shorter text
// packs only the bytes it has.
constexpr std::uint32_t fourCharCode(std::string_view text) {
  std::uint32_t result = 0;
  for (std::size_t i = 0; i < text.size() && i < 4; ++i)
    result = (result << 8) | static_cast<unsigned char>(text[i]);
  return result;
}

inline constexpr std::uint32_t kHotKeySignature = fourCharCode("NRL3");
inline constexpr std::uint32_t kAcceptHotKeyID = 1;     // Tab
inline constexpr std::uint32_t kDismissHotKeyID = 2;    // Esc
inline constexpr std::uint32_t kChoiceHotKeyBase = 10;  // 1, 2 and 3 get 10, 11 and 12

}  // namespace chip

// Colours of the overlay: 32-bit values whose bytes in memory order are red, green, blue and
// alpha, so that written in hexadecimal the least significant byte is red (0xFFFF8C4A is red
// 0x4A, green 0x8C, blue 0xFF, opaque).
#pragma once

#include <cstdint>

namespace overlay::cursor {

using Colour = std::uint32_t;

constexpr std::uint8_t red(Colour c) {
  return static_cast<std::uint8_t>(c & 0xFF);
}
constexpr std::uint8_t green(Colour c) {
  return static_cast<std::uint8_t>((c >> 8) & 0xFF);
}
constexpr std::uint8_t blue(Colour c) {
  return static_cast<std::uint8_t>((c >> 16) & 0xFF);
}
constexpr std::uint8_t alpha(Colour c) {
  return static_cast<std::uint8_t>((c >> 24) & 0xFF);
}

constexpr Colour rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 0xFF) {
  return static_cast<Colour>(r) | (static_cast<Colour>(g) << 8) | (static_cast<Colour>(b) << 16) |
         (static_cast<Colour>(a) << 24);
}

// #RRGGBB as it is usually written, opaque.
constexpr Colour fromHexRgb(std::uint32_t rrggbb) {
  return rgba(static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
              static_cast<std::uint8_t>(rrggbb));
}

}  // namespace overlay::cursor

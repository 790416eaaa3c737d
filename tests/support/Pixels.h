// Comparing premultiplied 0xAARRGGBB pixels drawn two ways.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace support {

// Whether any of the four components of `a` and `b` differs by more than `tolerance` levels.
inline bool pixelsDiffer(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(d) > tolerance) return true;
  }
  return false;
}

}  // namespace support

// Number parsing in the C locale and safe floating-point conversions.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace base {

// The whole text must be a C-locale floating-point number (as strtod reads it, including
// "inf", "nan" and hex forms); no leading or trailing white space, nothing left over.
std::optional<double> parseDoubleWhole(std::string_view text);
// Optional '+' or '-', then decimal digits only, within the type's range.
std::optional<std::int32_t> parseInt32(std::string_view text);
std::optional<std::int64_t> parseInt64(std::string_view text);
// Decimal digits only (no sign), within range.
std::optional<std::uint64_t> parseUInt64(std::string_view text);

// Truncates toward zero and saturates at the type's bounds; NaN gives 0.
template <typename Int>
constexpr Int saturatingCast(double value) {
  static_assert(std::is_integral_v<Int>);
  if (std::isnan(value)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  // max() of 64-bit types is not representable; 2^63 (or 2^64) is the first value out of range.
  constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
  if (value <= lo) return std::numeric_limits<Int>::min();
  if (value >= hiExclusive) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

// Exact conversion only: a finite whole number inside the type's range.
template <typename Int>
constexpr std::optional<Int> exactIntegerCast(double value) {
  static_assert(std::is_integral_v<Int>);
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
  if (value < lo || value >= hiExclusive) return std::nullopt;
  return static_cast<Int>(value);
}

// Shortest text that reads back as the same double ("0.5", "1", "1e+300").
std::string formatDouble(double value);

}  // namespace base

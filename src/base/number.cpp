#include "base/number.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cstdlib>

namespace base {

namespace {

// The C locale, built once, so parsing never depends on the process's LC_NUMERIC.
locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// Magnitude of a run of decimal digits (at least one, nothing else), or none above `limit`.
std::optional<std::uint64_t> parseDigits(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!isAsciiDigit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

template <typename Int>
std::optional<Int> parseSigned(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  using U = std::make_unsigned_t<Int>;
  const auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  const std::uint64_t limit = negative ? maxPositive + 1 : maxPositive;
  auto magnitude = parseDigits(text, limit);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<Int>(*magnitude);
  // Negate in the unsigned domain: well defined, and gives min() for the limit magnitude.
  return static_cast<Int>(static_cast<U>(0) - static_cast<U>(*magnitude));
}

}  // namespace

std::optional<double> parseDoubleWhole(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod would skip these; the whole text must be the number.
  switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\0':
      return std::nullopt;
    default:
      break;
  }
  // strtod needs a terminated string; an embedded NUL then ends the parse early and the
  // length check below rejects the text.
  std::string copy(text);
  char* end = nullptr;
  const locale_t loc = cLocale();
  double value = loc != static_cast<locale_t>(nullptr) ? strtod_l(copy.c_str(), &end, loc)
                                                       : std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> parseInt32(std::string_view text) {
  return parseSigned<std::int32_t>(text);
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  return parseSigned<std::int64_t>(text);
}

std::optional<std::uint64_t> parseUInt64(std::string_view text) {
  return parseDigits(text, std::numeric_limits<std::uint64_t>::max());
}

std::string formatDouble(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return "nan";
  return std::string(buffer, result.ptr);
}

}  // namespace base

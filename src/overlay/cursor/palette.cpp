/*
 * Maps an instance name to one of ten colour sets, so that a name gives the same set each time.
 * Fixed names are matched first. For other names the part after the last separator is tried as a
 * number, then as a letter, and failing both the whole name is hashed over its decoded code
 * points. Each of these rules yields an index into the rotation, whose entry is copied into a
 * Palette that owns its name.
 */
#include "overlay/cursor/palette.h"

#include <cstdint>
#include <optional>

namespace overlay::cursor {
namespace {

struct Entry {
  std::string_view name;
  std::array<std::uint32_t, 5> rgb;
};

// Kept outside the rotation, so no number, letter or hash can lead to this set.
constexpr Entry kDefaultBlue{"default_blue", {0xDBEEFF, 0x5EC0E8, 0x54CDA0, 0xBCE8FC, 0xEEF8FF}};

// The rotation that the suffix and hash rules index into.
constexpr std::array<Entry, 9> kRotation{{
    {"soft_purple", {0xEEE2FF, 0xB284FF, 0x76C2FF, 0xD6BCFF, 0xF6EEFF}},
    {"rose_gold", {0xFFE7EE, 0xF784AA, 0xFFB56C, 0xFFBED3, 0xFFF3E8}},
    {"mint_lime", {0xE2FFF0, 0x60DAAE, 0xB2E548, 0xB2F5D9, 0xF1FFE7}},
    {"amber", {0xFFF4D6, 0xF4B242, 0xFF7E5C, 0xFFDB8C, 0xFFF8E1}},
    {"aqua", {0xDDFCFF, 0x4CCCE0, 0x3FDEA6, 0xACF1F9, 0xECFFFB}},
    {"orchid", {0xFCE4FF, 0xDD71EC, 0xFF8BC4, 0xEDB5F6, 0xFFEFFC}},
    {"crimson", {0xFFE2E2, 0xE85262, 0x965EFF, 0xFFA8B2, 0xFFF0F1}},
    {"chartreuse", {0xF7FFDA, 0xB8DC36, 0x48BE77, 0xE0F780, 0xF9FFE8}},
    {"cobalt", {0xE2EBFF, 0x507EEC, 0x5BDBDE, 0xAAC3FF, 0xEFF6FF}},
}};

Palette make(const Entry& e) {
  Palette p;
  p.name = std::string(e.name);
  for (std::size_t i = 0; i < e.rgb.size(); ++i) p.colors[i] = fromHexRgb(e.rgb[i]);
  return p;
}

// Decodes UTF-8 leniently: a byte that does not start a well-formed sequence counts as U+FFFD,
// so that any key hashes to something stable.
template <typename Fn>
void forEachCodePoint(std::string_view s, Fn fn) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1F;
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0F;
      len = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07;
      len = 4;
    }
    // Tested before the loop reads ahead, so a sequence cut short by the end of the string is not
    // read past it.
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong, surrogate and out-of-range forms.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (!ok) {
      fn(0xFFFDu);
      // Advancing by one byte examines the bytes after a bad lead again: E2 82 at the end of a
      // name gives U+FFFD twice.
      i += 1;
      continue;
    }
    fn(cp);
    i += len;
  }
}

std::uint32_t fnv1a(std::string_view name) {
  std::uint32_t h = 0x811C9DC5u;
  forEachCodePoint(name, [&](std::uint32_t cp) {
    // Mixes in a whole code point at a time, so a non-ASCII name hashes differently from byte-wise
    // FNV-1a.
    h ^= cp;
    h *= 0x01000193u;
  });
  return h;
}

// "+"? digits, value >= 1, fitting 64 bits.
std::optional<std::uint64_t> positiveNumber(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: 18446744073709551615
    // passes, one more is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

Palette Palette::for_instance(std::string_view name) {
  if (name.empty() || name == "default") return make(kDefaultBlue);
  if (name == kDefaultBlue.name) return make(kDefaultBlue);
  // Exact names come before the suffix rule; otherwise "soft_purple" would be split at its
  // underscore and end up hashed.
  for (const auto& e : kRotation) {
    if (name == e.name) return make(e);
  }

  const auto sep = name.find_last_of("-._");
  const std::string_view suffix = sep == std::string_view::npos ? name : name.substr(sep + 1);
  std::size_t index = 0;
  // "agent-12" gives (12 - 1) % 9 = 2, "mint_lime"; "agent-0" and "agent-" fall through to the
  // hash.
  if (auto n = positiveNumber(suffix)) {
    index = static_cast<std::size_t>((*n - 1) % kRotation.size());
  } else if (suffix.size() == 1 &&
             ((suffix[0] >= 'a' && suffix[0] <= 'z') || (suffix[0] >= 'A' && suffix[0] <= 'Z'))) {
    // Setting bit 0x20 lowers an ASCII capital: 'Z' becomes 'z', and 25 % 9 = 7 picks
    // "chartreuse".
    const char lower = static_cast<char>(suffix[0] | 0x20);
    index = static_cast<std::size_t>(lower - 'a') % kRotation.size();
  } else {
    index = fnv1a(name) % kRotation.size();
  }
  return make(kRotation[index]);
}

}  // namespace overlay::cursor

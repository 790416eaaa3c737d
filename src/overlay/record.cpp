#include "overlay/record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/cursor_link.h"
#include "base/text.h"

namespace overlay {
namespace {

constexpr std::size_t kFieldCount = base::cursor_link::kArrayFields.size();
// The record's keys in the order of its array form.
constexpr const auto& kFieldNames = base::cursor_link::kArrayFields;
enum Field : int { kId = 0, kKind = 1, kFirstNumber = 2, kLastNumber = 9, kWindowId = 10 };
// Deeper nesting is refused before it costs anything: no real record nests at all.
constexpr int kMaxDepth = 128;

std::optional<double>* numberField(VirtualCursorCommand& c, int field) {
  switch (field) {
    case 2:
      return &c.x;
    case 3:
      return &c.y;
    case 4:
      return &c.fromX;
    case 5:
      return &c.fromY;
    case 6:
      return &c.toX;
    case 7:
      return &c.toY;
    case 8:
      return &c.w;
    case 9:
      return &c.h;
    default:
      return nullptr;
  }
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A JSON number as the text held it.
struct Number {
  std::string_view text;
  bool negative = false;
  bool integer = true;  // no fraction, no exponent
};

// One JSON text (RFC 8259) read straight from its bytes. Values of keys the record does not
// read are checked for form and skipped without being converted, so a number no double holds
// is refused only where a field takes it.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  std::optional<VirtualCursorCommand> record() {
    space();
    if (at_ == t_.size()) return std::nullopt;
    if (t_[at_] == '{') {
      if (!object()) return std::nullopt;
    } else if (t_[at_] == '[') {
      if (!array()) return std::nullopt;
    } else {
      return std::nullopt;
    }
    space();
    if (at_ != t_.size() || !given_[kId] || !given_[kKind]) return std::nullopt;
    return std::move(record_);
  }

 private:
  // The record as an object: keys it reads once each, others skipped whatever they hold.
  bool object() {
    ++at_;  // {
    space();
    if (peek('}')) return ++at_, true;
    for (;;) {
      std::string key;
      if (!peek('"') || !string(&key)) return false;
      space();
      if (!peek(':')) return false;
      ++at_;
      space();
      int field = -1;
      for (std::size_t i = 0; i < kFieldCount; ++i)
        if (kFieldNames[i] == key) field = static_cast<int>(i);
      if (field >= 0) {
        if (given_[field]) return false;  // a known key twice
        given_[field] = true;
        if (!fieldValue(field)) return false;
      } else if (!skip(1)) {
        return false;
      }
      space();
      if (peek(',')) {
        ++at_;
        space();
        continue;
      }
      if (peek('}')) return ++at_, true;
      return false;
    }
  }

  // The record as an array: exactly the eleven fields in order.
  bool array() {
    ++at_;  // [
    space();
    std::size_t count = 0;
    if (peek(']')) return false;
    for (;;) {
      if (count == kFieldCount) return false;
      given_[count] = true;
      if (!fieldValue(static_cast<int>(count++))) return false;
      space();
      if (peek(',')) {
        ++at_;
        space();
        continue;
      }
      if (peek(']')) {
        ++at_;
        return count == kFieldCount;
      }
      return false;
    }
  }

  bool fieldValue(int field) {
    if (field == kId || field == kKind)
      return peek('"') && string(field == kId ? &record_.id : &record_.kind);
    if (literal("null")) return true;  // not given
    Number n;
    if (!number(n)) return false;
    if (field == kWindowId) {
      // Only a plain non-negative integer that fits 64 bits.
      if (n.negative || !n.integer) return false;
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
      if (ec != std::errc() || end != n.text.data() + n.text.size()) return false;
      record_.windowID = v;
      return true;
    }
    double v = 0;
    auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (ec == std::errc::result_out_of_range) {
      if (!underflows(n.text)) return false;  // beyond the range of a double
      v = n.negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != n.text.data() + n.text.size() || !std::isfinite(v)) {
      return false;
    }
    *numberField(record_, field) = v;
    return true;
  }

  // Whether a number out of range is too small (rather than too large) for a double: the
  // power of ten of its first significant digit is negative.
  static bool underflows(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    const std::size_t e = std::min(text.find_first_of("eE"), text.size());
    const std::string_view mantissa = text.substr(0, e);
    const std::size_t dot = std::min(mantissa.find('.'), mantissa.size());
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction =
        dot < mantissa.size() ? mantissa.substr(dot + 1) : std::string_view();
    long long power = 0;
    if (const std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
      power = static_cast<long long>(whole.size() - first) - 1;
    } else if (const std::size_t f = fraction.find_first_not_of('0'); f != std::string_view::npos) {
      power = -static_cast<long long>(f) - 1;
    } else {
      return true;  // zero
    }
    if (e == text.size()) return power < 0;
    std::string_view exponent = text.substr(e + 1);
    if (exponent.starts_with('+')) exponent.remove_prefix(1);
    long long value = 0;
    auto [end, ec] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
    if (ec == std::errc::result_out_of_range) return exponent.starts_with('-');
    return power + value < 0;
  }

  // Any value, checked and thrown away; `depth` counts the containers it lies in.
  bool skip(int depth) {
    if (at_ == t_.size()) return false;
    const char c = t_[at_];
    if (c == '"') return string(nullptr);
    if (c == '{' || c == '[') {
      if (depth + 1 > kMaxDepth) return false;
      const char close = c == '{' ? '}' : ']';
      ++at_;
      space();
      if (peek(close)) return ++at_, true;
      for (;;) {
        if (c == '{') {
          if (!peek('"') || !string(nullptr)) return false;
          space();
          if (!peek(':')) return false;
          ++at_;
          space();
        }
        if (!skip(depth + 1)) return false;
        space();
        if (peek(',')) {
          ++at_;
          space();
          continue;
        }
        if (peek(close)) return ++at_, true;
        return false;
      }
    }
    if (literal("null") || literal("true") || literal("false")) return true;
    Number n;
    return number(n);
  }

  bool number(Number& n) {
    const std::size_t start = at_;
    if (peek('-')) {
      n.negative = true;
      ++at_;
    }
    if (peek('0')) {
      ++at_;
    } else if (digits() == 0) {
      return false;
    }
    if (peek('.')) {
      ++at_;
      n.integer = false;
      if (digits() == 0) return false;
    }
    if (peek('e') || peek('E')) {
      ++at_;
      n.integer = false;
      if (peek('+') || peek('-')) ++at_;
      if (digits() == 0) return false;
    }
    n.text = t_.substr(start, at_ - start);
    return true;
  }

  std::size_t digits() {
    std::size_t n = 0;
    while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') ++at_, ++n;
    return n;
  }

  // A string at '"'; its decoded text into `out` when given.
  bool string(std::string* out) {
    ++at_;
    for (;;) {
      if (at_ == t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // control characters must be escaped
      if (c != '\\') {
        if (out) *out += static_cast<char>(c);
        continue;
      }
      if (at_ == t_.size()) return false;
      const char e = t_[at_++];
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out) appendUtf8(*out, cp);
          continue;
        }
        default:
          return false;
      }
      if (out) *out += plain;
    }
  }

  bool hex4(std::uint32_t& v) {
    if (t_.size() - at_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = t_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (t_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool peek(char c) const { return at_ < t_.size() && t_[at_] == c; }
  // JSON white space only: space, tab, line feed and carriage return.
  void space() {
    while (at_ < t_.size() &&
           (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r'))
      ++at_;
  }

  std::string_view t_;
  std::size_t at_ = 0;
  VirtualCursorCommand record_;
  bool given_[kFieldCount] = {};
};

}  // namespace

std::optional<VirtualCursorCommand> read_record(std::string_view text) {
  // A NUL ends no record: what follows it belongs to the text as much as what precedes it, and
  // no JSON text holds one. Text that is not UTF-8 is no JSON text either.
  if (text.find('\0') != std::string_view::npos || !base::text::isValidUtf8(text))
    return std::nullopt;
  return Reader(text).record();
}

std::string json_string(std::string_view text) {
  return base::cursor_link::jsonString(text);
}

std::string reply_line(std::string_view id) {
  return base::cursor_link::acknowledgementLine(id);
}

}  // namespace overlay

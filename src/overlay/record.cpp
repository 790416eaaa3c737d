#include "overlay/record.h"

#include <array>
#include <bitset>

#include "base/cursor_link.h"
#include "base/json.h"

namespace overlay {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kFieldCount = base::cursor_link::kArrayFields.size();
// The record's keys in the order of its array form.
constexpr const auto& kFieldNames = base::cursor_link::kArrayFields;
enum Field : int { kId = 0, kKind = 1, kFirstNumber = 2, kLastNumber = 9, kWindowId = 10 };
constexpr int kSkip = -1;
// Deeper nesting is refused before it costs anything: no real record nests at all.
constexpr int kMaxDepth = 128;

std::optional<double>* numberField(VirtualCursorCommand& c, int field) {
  switch (field) {
    case 2: return &c.x;
    case 3: return &c.y;
    case 4: return &c.fromX;
    case 5: return &c.fromY;
    case 6: return &c.toX;
    case 7: return &c.toY;
    case 8: return &c.w;
    case 9: return &c.h;
    default: return nullptr;
  }
}

// Reads the record while nlohmann scans the text, so that duplicate keys, nesting depth and the
// exact kind of every number are seen before any value is built; skipped values cost nothing.
class RecordSax {
 public:
  VirtualCursorCommand record;
  std::bitset<kFieldCount> given;

  bool null() { return scalar(Scalar::kNull, {}); }
  bool boolean(bool) { return scalar(Scalar::kOther, {}); }
  bool number_integer(Json::number_integer_t v) {
    Value value;
    value.number = static_cast<double>(v);
    return scalar(Scalar::kSignedInteger, value);
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    Value value;
    value.number = static_cast<double>(v);
    value.unsignedInteger = v;
    return scalar(Scalar::kUnsignedInteger, value);
  }
  bool number_float(Json::number_float_t v, const Json::string_t&) {
    // nlohmann refuses non-finite numbers itself; kept here so the rule does not depend on it.
    if (!std::isfinite(v)) return false;
    Value value;
    value.number = v;
    return scalar(Scalar::kFloat, value);
  }
  bool string(Json::string_t& s) {
    Value value;
    value.text = &s;
    return scalar(Scalar::kString, value);
  }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return openContainer(Mode::kObject); }
  bool start_array(std::size_t) { return openContainer(Mode::kArray); }
  bool end_object() { return closeContainer(); }
  bool end_array() { return closeContainer(); }

  bool key(Json::string_t& k) {
    if (depth_ != 1) return true;
    current_ = kSkip;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (kFieldNames[i] == k) {
        if (given.test(i)) return false;  // a known key twice
        given.set(i);
        current_ = static_cast<int>(i);
        break;
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool complete() const {
    if (mode_ == Mode::kArray && arrayIndex_ != kFieldCount) return false;
    return mode_ != Mode::kNone && given.test(kId) && given.test(kKind);
  }

 private:
  enum class Mode { kNone, kObject, kArray };
  enum class Scalar { kNull, kOther, kSignedInteger, kUnsignedInteger, kFloat, kString };
  struct Value {
    double number = 0;
    std::uint64_t unsignedInteger = 0;
    Json::string_t* text = nullptr;
  };

  // The field that the value about to start at depth 1 belongs to, or kSkip; false when an
  // array record has more than eleven elements.
  bool nextField(int& field) {
    if (mode_ == Mode::kObject) {
      field = current_;
      current_ = kSkip;
      return true;
    }
    if (arrayIndex_ >= kFieldCount) return false;
    field = static_cast<int>(arrayIndex_++);
    given.set(static_cast<std::size_t>(field));
    return true;
  }

  bool openContainer(Mode mode) {
    if (depth_ == 0) {
      mode_ = mode;
    } else if (depth_ == 1) {
      int field = kSkip;
      if (!nextField(field)) return false;
      if (field != kSkip) return false;  // no field holds an array or an object
    }
    return ++depth_ <= kMaxDepth;
  }

  bool closeContainer() {
    --depth_;
    return true;
  }

  bool scalar(Scalar kind, const Value& value) {
    if (depth_ == 0) return false;  // the record must be an object or an array
    if (depth_ > 1) return true;    // inside a skipped value
    int field = kSkip;
    if (!nextField(field)) return false;
    if (field == kSkip) return true;
    if (field == kId || field == kKind) {
      if (kind != Scalar::kString) return false;
      (field == kId ? record.id : record.kind) = std::move(*value.text);
      if (mode_ == Mode::kArray) given.set(static_cast<std::size_t>(field));
      return true;
    }
    if (kind == Scalar::kNull) {
      return true;  // not given
    }
    if (field == kWindowId) {
      // Only a plain non-negative integer that fits 64 bits; nlohmann hands out larger ones
      // and those with a fraction or exponent as floats, and negative ones as signed.
      if (kind != Scalar::kUnsignedInteger) return false;
      record.windowID = value.unsignedInteger;
      return true;
    }
    if (kind != Scalar::kSignedInteger && kind != Scalar::kUnsignedInteger &&
        kind != Scalar::kFloat) {
      return false;
    }
    *numberField(record, field) = value.number;
    return true;
  }

  Mode mode_ = Mode::kNone;
  int depth_ = 0;
  int current_ = kSkip;
  std::size_t arrayIndex_ = 0;
};

}  // namespace

std::optional<VirtualCursorCommand> read_record(std::string_view text) {
  // nlohmann skips a byte order mark silently; JSON texts here never carry one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  RecordSax sax;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !sax.complete()) return std::nullopt;
  return std::move(sax.record);
}

std::string json_string(std::string_view text) { return base::cursor_link::jsonString(text); }

std::string reply_line(std::string_view id) { return base::cursor_link::acknowledgementLine(id); }

}  // namespace overlay

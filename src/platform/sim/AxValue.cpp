// ax::Element and ax::Value: plain values, no desktop access.
#include <cmath>

#include "base/number.h"
#include "platform/ax.h"

namespace platform::ax {

// Belongs to no process, so pid and node are 0 and the kind identifies it.
Element Element::systemWide() {
  return Element(Kind::kSystemWide, 0, 0);
}

// Mixes pid, node and kind. The pid goes through uint32 first so that a negative one is not
// sign-extended, and the multiplication spreads small pids over the high bits.
std::size_t Element::hash() const {
  std::uint64_t h =
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid_)) * 0x9E3779B97F4A7C15ull;
  h ^= node_ + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
  h ^= static_cast<std::uint64_t>(kind_) << 56;
  return static_cast<std::size_t>(h);
}

// Like the other factories, sets only the kind and the fields that kind uses. Accessors check the
// kind before they read, so a new kind needs its cases in description and operator== as well.
Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}
Value Value::attributedString(std::string s) {
  Value v;
  v.kind_ = Kind::kAttributedString;
  v.text_ = std::move(s);
  return v;
}
// Stores the number twice: exactly in int_, and as a double so that asDouble works for integers
// too. The double rounds beyond 2^53, so 9007199254740993 reads back there as 9007199254740992.
Value Value::integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.integer_ = true;
  v.int_ = i;
  v.d_[0] = static_cast<double>(i);
  return v;
}
Value Value::real(double d) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.d_[0] = d;
  return v;
}
Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::kBoolean;
  v.bool_ = b;
  return v;
}
Value Value::point(base::Point p) {
  Value v;
  v.kind_ = Kind::kPoint;
  v.d_[0] = p.x;
  v.d_[1] = p.y;
  return v;
}
Value Value::size(base::Size s) {
  Value v;
  v.kind_ = Kind::kSize;
  v.d_[0] = s.width;
  v.d_[1] = s.height;
  return v;
}
// The order x, y, width, height is shared with asRect and description.
Value Value::rect(base::Rect r) {
  Value v;
  v.kind_ = Kind::kRect;
  v.d_[0] = r.origin.x;
  v.d_[1] = r.origin.y;
  v.d_[2] = r.size.width;
  v.d_[3] = r.size.height;
  return v;
}
// The location goes into int_ rather than d_, which keeps it exact at any size.
Value Value::range(Range r) {
  Value v;
  v.kind_ = Kind::kRange;
  v.int_ = r.location;
  v.rangeLength_ = r.length;
  return v;
}
Value Value::element(Element e) {
  Value v;
  v.kind_ = Kind::kElement;
  v.element_ = e;
  return v;
}
// Copies of the Value share one vector. It is const, so no copy can change what another sees.
Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kArray;
  v.array_ = std::make_shared<const std::vector<Value>>(std::move(items));
  return v;
}
Value Value::other(std::string d) {
  Value v;
  v.kind_ = Kind::kOther;
  v.text_ = std::move(d);
  return v;
}
Value Value::error(AXError code) {
  Value v;
  v.kind_ = Kind::kError;
  v.int_ = code;
  return v;
}

// These are the kinds that axValueType maps to something other than kIllegal; the two lists have
// to stay in step.
bool Value::isAXValue() const {
  return kind_ == Kind::kPoint || kind_ == Kind::kSize || kind_ == Kind::kRect ||
         kind_ == Kind::kRange || kind_ == Kind::kError;
}
AXValueType Value::axValueType() const {
  switch (kind_) {
    case Kind::kPoint:
      return AXValueType::kCGPoint;
    case Kind::kSize:
      return AXValueType::kCGSize;
    case Kind::kRect:
      return AXValueType::kCGRect;
    case Kind::kRange:
      return AXValueType::kCFRange;
    case Kind::kError:
      return AXValueType::kAXError;
    default:
      return AXValueType::kIllegal;
  }
}
// Null for an attributed string; plainText accepts both. The pointer refers into this Value and
// must not outlive it.
const std::string* Value::asString() const {
  return kind_ == Kind::kString ? &text_ : nullptr;
}
std::optional<std::string> Value::plainText() const {
  if (kind_ == Kind::kString || kind_ == Kind::kAttributedString) return text_;
  return std::nullopt;
}
std::optional<bool> Value::asBoolean() const {
  if (kind_ == Kind::kBoolean) return bool_;
  return std::nullopt;
}
// Integers qualify as well as reals, booleans do not, so a caller that wants both has to ask
// twice.
std::optional<double> Value::asDouble() const {
  if (kind_ == Kind::kNumber) return d_[0];
  return std::nullopt;
}
// Gives none for a number made by real(), even one without a fraction such as 3.0.
std::optional<std::int64_t> Value::asInteger() const {
  if (kind_ == Kind::kNumber && integer_) return int_;
  return std::nullopt;
}
std::optional<base::Point> Value::asPoint() const {
  if (kind_ == Kind::kPoint) return base::Point{d_[0], d_[1]};
  return std::nullopt;
}
std::optional<base::Size> Value::asSize() const {
  if (kind_ == Kind::kSize) return base::Size{d_[0], d_[1]};
  return std::nullopt;
}
std::optional<base::Rect> Value::asRect() const {
  if (kind_ == Kind::kRect) return base::Rect{d_[0], d_[1], d_[2], d_[3]};
  return std::nullopt;
}
std::optional<Range> Value::asRange() const {
  if (kind_ == Kind::kRange) return Range{int_, rangeLength_};
  return std::nullopt;
}
std::optional<AXError> Value::asError() const {
  if (kind_ == Kind::kError) return static_cast<AXError>(int_);
  return std::nullopt;
}
const Element* Value::asElement() const {
  return kind_ == Kind::kElement ? &element_ : nullptr;
}
// The pointer stays valid as long as some copy of this Value still holds the array.
const std::vector<Value>* Value::asArray() const {
  return kind_ == Kind::kArray ? array_.get() : nullptr;
}
// All or nothing: a single item of another kind gives none, while an empty array gives an empty
// list.
std::optional<std::vector<Element>> Value::asElementArray() const {
  if (kind_ != Kind::kArray) return std::nullopt;
  std::vector<Element> out;
  out.reserve(array_->size());
  for (const auto& item : *array_) {
    if (!item.isElement()) return std::nullopt;
    out.push_back(item.element_);
  }
  return out;
}
// Follows the same rule: one item that is not a string discards the whole result.
std::optional<std::vector<std::string>> Value::asStringArray() const {
  if (kind_ != Kind::kArray) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(array_->size());
  for (const auto& item : *array_) {
    if (!item.isString()) return std::nullopt;
    out.push_back(item.text_);
  }
  return out;
}

static std::string num(double d) {
  return base::formatDouble(d);
}

// Integers print exactly, without passing through a double. A range at 3 of length 5 gives
// "{location=3, length=5}", and an array of 1 and 2 gives "(1, 2)". An element shows only its pid,
// so two elements of one process read the same.
std::string Value::description() const {
  switch (kind_) {
    case Kind::kNone:
      return "";
    case Kind::kString:
    case Kind::kAttributedString:
    case Kind::kOther:
      return text_;
    case Kind::kNumber:
      return integer_ ? std::to_string(int_) : num(d_[0]);
    case Kind::kBoolean:
      return bool_ ? "1" : "0";
    case Kind::kPoint:
      return "{x=" + num(d_[0]) + ", y=" + num(d_[1]) + "}";
    case Kind::kSize:
      return "{w=" + num(d_[0]) + ", h=" + num(d_[1]) + "}";
    case Kind::kRect:
      return "{x=" + num(d_[0]) + ", y=" + num(d_[1]) + ", w=" + num(d_[2]) + ", h=" + num(d_[3]) +
             "}";
    case Kind::kRange:
      return "{location=" + std::to_string(int_) + ", length=" + std::to_string(rangeLength_) + "}";
    case Kind::kError:
      return "{error=" + std::to_string(int_) + "}";
    case Kind::kElement:
      return "<AXUIElement pid " + std::to_string(element_.pid()) + ">";
    case Kind::kArray: {
      std::string s = "(";
      for (std::size_t i = 0; i < array_->size(); ++i)
        s += (i ? ", " : "") + (*array_)[i].description();
      return s + ")";
    }
  }
  return {};
}

// Different kinds are never equal: the number 1 differs from true, and a plain string from an
// attributed one with the same text.
bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNone:
      return true;
    case Value::Kind::kString:
    case Value::Kind::kAttributedString:
    case Value::Kind::kOther:
      return a.text_ == b.text_;
    case Value::Kind::kNumber:
      // Two integers compare exactly, which still separates values that round to the same double.
      // If either is a real the doubles decide, so integer 1 equals real 1.0.
      if (a.integer_ && b.integer_) return a.int_ == b.int_;
      return a.d_[0] == b.d_[0];
    case Value::Kind::kBoolean:
      return a.bool_ == b.bool_;
    case Value::Kind::kPoint:
    case Value::Kind::kSize:
      return a.d_[0] == b.d_[0] && a.d_[1] == b.d_[1];
    case Value::Kind::kRect:
      return a.d_[0] == b.d_[0] && a.d_[1] == b.d_[1] && a.d_[2] == b.d_[2] && a.d_[3] == b.d_[3];
    case Value::Kind::kRange:
      return a.int_ == b.int_ && a.rangeLength_ == b.rangeLength_;
    case Value::Kind::kError:
      return a.int_ == b.int_;
    case Value::Kind::kElement:
      return a.element_ == b.element_;
    case Value::Kind::kArray:
      // Compares the items one by one, recursively, not the shared pointers.
      return *a.array_ == *b.array_;
  }
  return false;
}

}  // namespace platform::ax

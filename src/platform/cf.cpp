/*
 * Builds, reads, compares and prints property-list values tagged with a kind. Each factory sets
 * the kind and the one storage field that goes with it, and the readers check the kind before
 * using that field, so a mismatch gives nullopt or nullptr. Strings share a field with data, and
 * reals with dates, so only the kind tells them apart. Arrays and dictionaries sit behind shared
 * pointers to const, and printing and comparing recurse into them.
 */
#include "platform/cf.h"

#include "base/number.h"

namespace platform::cf {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::kBoolean;
  v.bool_ = b;
  return v;
}
Value Value::integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::kInteger;
  v.int_ = i;
  return v;
}
Value Value::real(double d) {
  Value v;
  v.kind_ = Kind::kReal;
  v.real_ = d;
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}
Value Value::data(std::string bytes) {
  Value v;
  v.kind_ = Kind::kData;
  v.text_ = std::move(bytes);
  return v;
}
Value Value::date(double s) {
  Value v;
  v.kind_ = Kind::kDate;
  v.real_ = s;
  return v;
}
Value Value::array(Array items) {
  Value v;
  v.kind_ = Kind::kArray;
  // Copies of the value share this container. Even an empty array gets one, which lets
  // description() and operator== dereference array_ unchecked.
  v.array_ = std::make_shared<const Array>(std::move(items));
  return v;
}
Value Value::dictionary(Dictionary entries) {
  Value v;
  v.kind_ = Kind::kDictionary;
  v.dict_ = std::make_shared<const Dictionary>(std::move(entries));
  return v;
}

std::optional<bool> Value::asBoolean() const {
  if (kind_ == Kind::kBoolean) return bool_;
  return std::nullopt;
}
std::optional<std::int64_t> Value::asInteger() const {
  if (kind_ == Kind::kInteger) return int_;
  return std::nullopt;
}
std::optional<double> Value::asDouble() const {
  // Integers beyond 2^53 may round: 9007199254740993 reads as 9007199254740992.
  if (kind_ == Kind::kInteger) return static_cast<double>(int_);
  if (kind_ == Kind::kReal) return real_;
  return std::nullopt;
}
const std::string* Value::asString() const {
  // Points into this value, so it must not be used after the value is destroyed.
  return kind_ == Kind::kString ? &text_ : nullptr;
}
const std::string* Value::asData() const {
  return kind_ == Kind::kData ? &text_ : nullptr;
}
std::optional<double> Value::asDate() const {
  if (kind_ == Kind::kDate) return real_;
  return std::nullopt;
}
const Array* Value::asArray() const {
  return kind_ == Kind::kArray ? array_.get() : nullptr;
}
const Dictionary* Value::asDictionary() const {
  return kind_ == Kind::kDictionary ? dict_.get() : nullptr;
}
const Value* Value::find(std::string_view key) const {
  // Must come before the lookup, because dict_ is null for the other kinds.
  if (kind_ != Kind::kDictionary) return nullptr;
  auto it = dict_->find(key);
  return it == dict_->end() ? nullptr : &it->second;
}

std::string Value::description() const {
  switch (kind_) {
    case Kind::kNull:
      return "<null>";
    case Kind::kBoolean:
      return bool_ ? "1" : "0";
    case Kind::kInteger:
      return std::to_string(int_);
    case Kind::kReal:
      return base::formatDouble(real_);
    case Kind::kString:
      return text_;
    case Kind::kData:
      return "<data " + std::to_string(text_.size()) + " bytes>";
    case Kind::kDate:
      return "<date " + base::formatDouble(real_) + ">";
    case Kind::kArray: {
      std::string s = "(";
      // Items print without quotes or kind, so integer 1 and boolean true give "(1, 1)".
      for (std::size_t i = 0; i < array_->size(); ++i)
        s += (i ? ", " : "") + (*array_)[i].description();
      return s + ")";
    }
    case Kind::kDictionary: {
      std::string s = "{";
      bool first = true;
      // The map iterates in key order, so insertion order does not affect the text, as in "{a = 1;
      // b = 2}".
      for (const auto& [k, v] : *dict_) {
        s += (first ? "" : "; ") + k + " = " + v.description();
        first = false;
      }
      return s + "}";
    }
  }
  return {};
}

bool operator==(const Value& a, const Value& b) {
  // No numeric conversion here: integer(1) and real(1.0) differ, though asDouble() gives 1 for
  // both.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBoolean:
      return a.bool_ == b.bool_;
    case Value::Kind::kInteger:
      return a.int_ == b.int_;
    case Value::Kind::kReal:
    case Value::Kind::kDate:
      // A NaN is unequal even to itself, and so is an array holding one.
      return a.real_ == b.real_;
    case Value::Kind::kString:
    case Value::Kind::kData:
      return a.text_ == b.text_;
    case Value::Kind::kArray:
      return *a.array_ == *b.array_;
    case Value::Kind::kDictionary:
      return *a.dict_ == *b.dict_;
  }
  return false;
}

}  // namespace platform::cf

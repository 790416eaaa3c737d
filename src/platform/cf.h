// Loosely typed property-list values: what the window server, Spotlight, AppleScript and
// notification user-info dictionaries hand back. Readers must check kinds themselves, so a
// test can give any entry a value of the wrong kind.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::cf {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Kind { kNull, kBoolean, kInteger, kReal, kString, kData, kDate, kArray, kDictionary };

  Value() = default;  // null
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  static Value real(double d);
  static Value string(std::string s);
  static Value data(std::string bytes);
  // A date, as seconds since 1970-01-01 00:00 UTC.
  static Value date(double secondsSince1970);
  static Value array(Array items);
  static Value dictionary(Dictionary entries);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::kNull; }
  // Integers and reals are both numbers (a CFNumber); booleans are not.
  bool isNumber() const { return kind_ == Kind::kInteger || kind_ == Kind::kReal; }

  std::optional<bool> asBoolean() const;
  // Integer kind only.
  std::optional<std::int64_t> asInteger() const;
  // Any number, as a double.
  std::optional<double> asDouble() const;
  const std::string* asString() const;   // kString only
  const std::string* asData() const;     // kData only
  std::optional<double> asDate() const;  // seconds since 1970
  const Array* asArray() const;
  const Dictionary* asDictionary() const;
  // Dictionary lookup; nullptr when this is no dictionary or the key is missing.
  const Value* find(std::string_view key) const;

  // A short description, like the platform's description of a property list.
  std::string description() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::int64_t int_ = 0;
  double real_ = 0;
  std::string text_;  // string, data
  std::shared_ptr<const Array> array_;
  std::shared_ptr<const Dictionary> dict_;
};

}  // namespace platform::cf

/*
 * Coerces single JSON parameters into C++ values. The optional readers start from paramValue or
 * from its result and answer nullopt for what they cannot use; the required ones wrap them and
 * turn that nullopt into the missing-argument error. Integers share integralNumber and
 * truncatedNumber, so whole numbers avoid a detour through double. Nothing is kept between calls.
 */
#include "tandrel/daemon/ParameterReaders.h"

#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "tandrel/daemon/ProviderDaemonError.h"

namespace tandrel {

namespace {

using Json = nlohmann::json;

// Marked noreturn so that callers may dereference their optional right after the check.
[[noreturn]] void missingArgument(std::string_view key) {
  throw ProviderDaemonError(daemon_error_code::kInvalidParams,
                            "Missing required argument: " + std::string(key));
}

[[noreturn]] void invalidNumber(std::string_view key, const char* why) {
  throw ProviderDaemonError(daemon_error_code::kInvalidParams,
                            "Invalid argument: " + std::string(key) + " " + why);
}

// An integral JSON number that fits a signed 64-bit integer exactly.
std::optional<std::int64_t> integralNumber(const Json& value) {
  // The library counts unsigned numbers as integers too, and its parser stores 7 as unsigned and
  // -7 as signed, so the unsigned ones are left to the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  // 7.0 gives 7; 7.5 has no exact integer and gives nullopt.
  if (value.is_number_float()) return base::exactIntegerCast<std::int64_t>(value.get<double>());
  return std::nullopt;
}

// Truncation toward zero of any JSON number, refused when no 64-bit integer holds it.
std::int64_t truncatedNumber(const Json& value, std::string_view key) {
  // Tried first because a double holds integers exactly only up to 2^53; a larger revision would
  // come back altered.
  if (auto exact = integralNumber(value)) return *exact;
  // An unsigned number that gets here exceeds the signed maximum, and truncation cannot help it.
  if (value.is_number_unsigned()) invalidNumber(key, "is out of range");
  const double d = value.get<double>();
  if (!std::isfinite(d)) invalidNumber(key, "must be a finite number");
  // -2.7 becomes -2 and 2.7 becomes 2.
  auto truncated = base::exactIntegerCast<std::int64_t>(std::trunc(d));
  if (!truncated) invalidNumber(key, "is out of range");
  return *truncated;
}

}  // namespace

const Json* paramValue(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(std::string(key));
  if (it == params.end()) return nullptr;
  // Points into `params`, so it is valid only while that document lives and is not changed.
  return &*it;
}

std::optional<std::string> optionalText(const Json& params, std::string_view key) {
  const Json* value = paramValue(params, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> optionalBool(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    auto integral = integralNumber(*value);
    // 0.5 is neither true nor false here: the caller's default applies.
    if (!integral) return std::nullopt;
    return *integral != 0;
  }
  if (value->is_string()) {
    // White space is not trimmed, so " true" with a leading space is false.
    const std::string lowered = base::text::lowercased(value->get<std::string>());
    return lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on";
  }
  return std::nullopt;
}

std::optional<std::int64_t> optionalInt(const Json* value, std::string_view key) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return truncatedNumber(*value, key);
  // Text is not truncated as numbers are: 7.5 gives 7, but "7.5" is absent.
  if (value->is_string()) return base::parseInt64(value->get<std::string>());
  return std::nullopt;
}

std::optional<double> optionalDouble(const Json* value, std::string_view key) {
  if (value == nullptr) return std::nullopt;
  std::optional<double> result;
  if (value->is_number()) {
    result = value->get<double>();
  } else if (value->is_string()) {
    result = base::parseDoubleWhole(value->get<std::string>());
  }
  if (result && !std::isfinite(*result)) invalidNumber(key, "must be a finite number");
  return result;
}

std::optional<std::string> elementIndex(const Json& params) {
  for (const char* key : {"element_index", "elementIndex", "index"}) {
    const Json* value = paramValue(params, key);
    if (value == nullptr) continue;
    // Returned even when empty; requiredElementIndex rejects that case itself.
    if (value->is_string()) return value->get<std::string>();
    // Written out directly, because truncatedNumber would refuse values above the signed maximum.
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number()) return std::to_string(truncatedNumber(*value, key));
    // `{"element_index": null, "index": 3}` ends here with no index.
    return std::nullopt;
  }
  return std::nullopt;
}

std::string requiredString(const Json& params, std::string_view key) {
  auto text = optionalText(params, key);
  if (!text || text->empty()) missingArgument(key);
  return *text;
}

std::string requiredStringAllowingEmpty(const Json& params, std::string_view key) {
  auto text = optionalText(params, key);
  if (!text) missingArgument(key);
  return *text;
}

double requiredDouble(const Json& params, std::string_view key) {
  auto number = optionalDouble(paramValue(params, key), key);
  // Text that is no number, such as "left", is reported as missing too.
  if (!number) missingArgument(key);
  return *number;
}

std::string requiredElementIndex(const Json& params) {
  auto index = elementIndex(params);
  // The error names element_index whichever of the three spellings the host used.
  if (!index || index->empty()) missingArgument("element_index");
  return *index;
}

}  // namespace tandrel

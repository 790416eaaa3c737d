// The daemon's readers of request parameters. Hosts send the same argument as 7, 7.0 or "7",
// a flag as true, 1 or "yes"; each reader turns one parameter into the typed value a method
// needs with fixed, lenient coercions, and only the required readers (and numbers that cannot
// become a usable value at all) fail, always with -32602 and no data.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The value stored under `key`, null included; nullptr when `params` is not an object or
// lacks the key.
const nlohmann::json* paramValue(const nlohmann::json& params, std::string_view key);

// A JSON string value (the empty string included); anything else is absent.
std::optional<std::string> optionalText(const nlohmann::json& params, std::string_view key);

// true/false; an integral number (non-zero is true); a string, lower-cased, that is one of
// 1/true/yes/on (every other string is false). Anything else is absent. Never fails.
std::optional<bool> optionalBool(const nlohmann::json* value);

// An integral number within the signed 64-bit range; another number truncated toward zero; a
// string of an optional sign and decimal digits within range. Other values are absent.
// A number whose truncation cannot be a 64-bit integer (1e300) fails with -32602 naming
// `key`, so a count or revision never becomes something the host did not send.
std::optional<std::int64_t> optionalInt(const nlohmann::json* value, std::string_view key);

// A number, or a string read whole as a C-locale floating-point number (strtod syntax, no
// leading white space, nothing left over). Other values are absent. A non-finite result
// ("inf", "nan", 1e999 given as text) fails with -32602 naming `key`: coordinates and counts
// must be real positions.
std::optional<double> optionalDouble(const nlohmann::json* value, std::string_view key);

// The element index as text from the first present key of element_index, elementIndex,
// index: a string unchanged, an integral number as decimal text, another number truncated.
// A present key ends the search even when its value is unusable.
std::optional<std::string> elementIndex(const nlohmann::json& params);

// A string of at least one character; else -32602 "Missing required argument: <key>".
std::string requiredString(const nlohmann::json& params, std::string_view key);
// A string, possibly empty; else the same error.
std::string requiredStringAllowingEmpty(const nlohmann::json& params, std::string_view key);
// optionalDouble of the value; absent gives the missing-argument error.
double requiredDouble(const nlohmann::json& params, std::string_view key);
// elementIndex of at least one character; else "Missing required argument: element_index".
std::string requiredElementIndex(const nlohmann::json& params);

}  // namespace tandrel

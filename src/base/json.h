// JSON helpers over nlohmann::json. Include only where JSON is produced or read.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base::json {

using Json = nlohmann::json;

// Thrown where encoding must fail: a non-finite number anywhere in the document.
struct EncodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// True when every number in the document is finite (nlohmann would write NaN/Inf as null).
bool allNumbersFinite(const Json& value);

// Pretty-printed, two-space indent, keys sorted, invalid UTF-8 replaced. Throws EncodingError.
std::string pretty(const Json& value);
// One line, no spaces, keys sorted, invalid UTF-8 replaced. Throws EncodingError.
std::string compact(const Json& value);

// Parses one document; no value on any syntax error.
std::optional<Json> parse(std::string_view text);

}  // namespace base::json

// JSON helpers over nlohmann::json. Include only where JSON is produced or read.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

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

// `text` as a JSON string literal, as compact() writes strings: the quote, the backslash and
// control characters escaped, everything else (the solidus and non-ASCII included) as it is,
// invalid UTF-8 replaced.
std::string stringLiteral(std::string_view text);
// Appends the text of compact() to `out`, at a fraction of its cost for large documents.
// Throws EncodingError (leaving `out` as it was) where compact() would.
void appendCompactTo(std::string& out, const Json& value);

// Writes compact() text straight into one string, value by value, for writers that build a
// large document's text without building the document: strings, numbers and whole values as
// compact() writes them. Throws EncodingError where compact() would, leaving what it wrote.
class CompactText {
 public:
  explicit CompactText(std::string& out);
  // A string literal: the quote, the backslash and control characters escaped, invalid UTF-8
  // replaced, everything else as it is.
  void string(std::string_view text);
  // A number; a double that holds a whole number is written without a fraction.
  void number(double value);
  void integer(std::int64_t value);
  void value(const Json& value);

 private:
  std::string& out_;
  nlohmann::detail::serializer<Json> serializer_;
  Json scratch_ = std::string();  // a string the serializer writes when escapes need UTF-8
};

// Parses one document; no value on any syntax error.
std::optional<Json> parse(std::string_view text);

// Why parseUntrusted refused a text.
struct ParseRefusal {
  enum class Kind {
    kSyntax,   // not one JSON document
    kTooDeep,  // arrays and objects nested deeper than the limit
  };
  Kind kind = Kind::kSyntax;
  std::string message;  // one plain sentence, without the parser's internal tags
};

// Parses one document from a peer that may send anything. Nesting deeper than `maxDepth` is
// found by a scan before anything is built, so neither memory nor the stack (copies, writing)
// grows with it. A NUL byte anywhere is a syntax error: the parser would take it for the end of
// the text and ignore what follows.
std::variant<Json, ParseRefusal> parseUntrusted(std::string_view text, std::size_t maxDepth);

// The deepest a host link's message nests its arrays and objects; no message of any program
// comes near it.
inline constexpr std::size_t kHostMessageMaxDepth = 64;
// One line of a host link (without its terminator) as a JSON object, read as untrusted input
// (see parseUntrusted): none for a line that is not one JSON object, holds a NUL byte or nests
// deeper than kHostMessageMaxDepth.
std::optional<Json> parseHostObject(std::string_view line);

// Lenient readers of a message's members, as the window programs read their host's keys: a
// missing member, a member of another JSON type and a `message` that is not an object all give
// none. true and false are not numbers.
const Json* member(const Json& message, const char* key);
std::optional<std::string> stringMember(const Json& message, const char* key);
std::optional<bool> boolMember(const Json& message, const char* key);
std::optional<double> numberMember(const Json& message, const char* key);

}  // namespace base::json

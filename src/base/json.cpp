#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace base::json {

namespace {

// The platform's serializer writes a double that holds a whole number without a fraction
// ("10", not "10.0"); 2^53 bounds the range where that text reads back as the same double.
bool isWholeDouble(const Json& value) {
  if (!value.is_number_float()) return false;
  double d = value.get<double>();
  return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9007199254740992.0;
}

std::string dumpScalar(const Json& value) {
  if (isWholeDouble(value)) {
    double d = value.get<double>();
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    return std::to_string(static_cast<long long>(d));
  }
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Strings as the platform's serializer writes them: its escapes plus "\/" for every slash.
// A slash never occurs inside one of nlohmann's escape sequences, so a plain replace is safe.
void appendString(std::string& out, const std::string& s) {
  std::string quoted = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  for (char c : quoted) {
    if (c == '/')
      out += "\\/";
    else
      out.push_back(c);
  }
}

void appendIndent(std::string& out, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void appendPretty(std::string& out, const Json& value, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        appendIndent(out, depth + 1);
        appendString(out, it.key());
        out += " : ";
        appendPretty(out, it.value(), depth + 1);
      }
      out += "\n";
      appendIndent(out, depth);
      out += "}";
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ",\n";
        first = false;
        appendIndent(out, depth + 1);
        appendPretty(out, element, depth + 1);
      }
      out += "\n";
      appendIndent(out, depth);
      out += "]";
      return;
    }
    case Json::value_t::string:
      appendString(out, value.get_ref<const std::string&>());
      return;
    default:
      out += dumpScalar(value);
      return;
  }
}

void requireFinite(const Json& value) {
  if (!allNumbersFinite(value)) throw EncodingError("JSON text cannot hold a non-finite number");
}

}  // namespace

bool allNumbersFinite(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::object:
    case Json::value_t::array:
      for (const auto& element : value)
        if (!allNumbersFinite(element)) return false;
      return true;
    default:
      return true;
  }
}

// The layout of the platform's pretty-printing serializer with sorted keys:
//   {
//     "a" : 1,
//     "b" : [
//       "x\/y"
//     ],
//     "c" : {}
//   }
// Two-space indentation, one member or element per line, a space on both sides of the
// colon, slashes written as "\/", empty containers as "{}" and "[]", no final line feed.
// Keys come out sorted because Json objects are ordered maps.
std::string pretty(const Json& value) {
  requireFinite(value);
  std::string out;
  appendPretty(out, value, 0);
  return out;
}

std::string compact(const Json& value) {
  std::string out;
  appendCompactTo(out, value);
  return out;
}

std::string stringLiteral(std::string_view text) {
  std::string out;
  CompactText(out).string(text);
  return out;
}

CompactText::CompactText(std::string& out)
    : out_(out),
      serializer_(nlohmann::detail::output_adapter<char>(out), ' ',
                  Json::error_handler_t::replace) {}

void CompactText::string(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    // The serializer replaces invalid UTF-8.
    scratch_.get_ref<std::string&>().assign(text);
    serializer_.dump(scratch_, false, false, 0);
    return;
  }
  // The serializer's escapes for ASCII, without its UTF-8 decoding: the quote, the backslash
  // and the control characters; runs of anything else are copied as they are.
  out_ += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out_.append(text, run, i - run);
    run = i + 1;
    switch (byte) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
        out_.append(escape, sizeof escape);
      }
    }
  }
  out_.append(text, run, text.size() - run);
  out_ += '"';
}

void CompactText::integer(std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void CompactText::number(double value) {
  if (!std::isfinite(value)) throw EncodingError("JSON text cannot hold a non-finite number");
  if (isWholeDouble(Json(value))) {
    if (value == 0) {
      out_ += std::signbit(value) ? "-0" : "0";
    } else {
      integer(static_cast<std::int64_t>(value));
    }
    return;
  }
  serializer_.dump(Json(value), false, false, 0);
}

void CompactText::value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out_ += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out_ += ',';
        first = false;
        string(it.key());
        out_ += ':';
        this->value(it.value());
      }
      out_ += '}';
      return;
    }
    case Json::value_t::array: {
      out_ += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out_ += ',';
        first = false;
        this->value(element);
      }
      out_ += ']';
      return;
    }
    case Json::value_t::string:
      string(value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_float:
      number(value.get<double>());
      return;
    default:
      serializer_.dump(value, false, false, 0);
      return;
  }
}

void appendCompactTo(std::string& out, const Json& value) {
  // Written straight into `out`, with one serializer for the whole document instead of one
  // per value, which costs more than the value's text for a tree of thousands of nodes.
  const std::size_t start = out.size();
  try {
    CompactText(out).value(value);
  } catch (...) {
    out.resize(start);
    throw;
  }
}

std::optional<Json> parse(std::string_view text) {
  Json result = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (result.is_discarded()) return std::nullopt;
  return result;
}

namespace {

// True as soon as the arrays and objects outside strings open more than `maxDepth` levels.
bool nestsDeeperThan(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

// The parser's description without its tag ("[json.exception.parse_error.101] "), its line and
// column (a position in bytes is given instead) and the text it last read, which can be most
// of a long line.
std::string plainSyntaxError(const Json::exception& error, std::optional<std::size_t> byte) {
  std::string core = error.what();
  if (core.starts_with("[json.exception.")) {
    if (std::size_t end = core.find("] "); end != std::string::npos) core.erase(0, end + 2);
  }
  if (core.starts_with("parse error")) {
    if (std::size_t colon = core.find(": "); colon != std::string::npos) core.erase(0, colon + 2);
  }
  if (std::size_t lastRead = core.find("; last read: '"); lastRead != std::string::npos) {
    const std::size_t expected = core.rfind("'; expected ");
    core = core.substr(0, lastRead) +
           (expected != std::string::npos && expected > lastRead ? core.substr(expected + 1) : "");
  }
  if (!byte) return "The text is not valid JSON: " + core + ".";
  return "The text is not valid JSON at byte " + std::to_string(*byte) + ": " + core + ".";
}

}  // namespace

std::variant<Json, ParseRefusal> parseUntrusted(std::string_view text, std::size_t maxDepth) {
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return ParseRefusal{
        ParseRefusal::Kind::kSyntax,
        "The text is not valid JSON at byte " + std::to_string(nul + 1) + ": it holds a NUL byte."};
  }
  if (nestsDeeperThan(text, maxDepth)) {
    return ParseRefusal{
        ParseRefusal::Kind::kTooDeep,
        "The text nests arrays and objects deeper than " + std::to_string(maxDepth) + " levels."};
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& error) {
    return ParseRefusal{ParseRefusal::Kind::kSyntax, plainSyntaxError(error, error.byte)};
  } catch (const Json::exception& error) {
    // A number beyond the range of a double, for one.
    return ParseRefusal{ParseRefusal::Kind::kSyntax, plainSyntaxError(error, std::nullopt)};
  }
}

std::optional<Json> parseHostObject(std::string_view line) {
  std::variant<Json, ParseRefusal> parsed = parseUntrusted(line, kHostMessageMaxDepth);
  Json* object = std::get_if<Json>(&parsed);
  if (object == nullptr || !object->is_object()) return std::nullopt;
  return std::move(*object);
}

const Json* member(const Json& message, const char* key) {
  if (!message.is_object()) return nullptr;
  auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json& message, const char* key) {
  const Json* v = member(message, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> boolMember(const Json& message, const char* key) {
  const Json* v = member(message, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> numberMember(const Json& message, const char* key) {
  const Json* v = member(message, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

}  // namespace base::json

#include "base/json.h"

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

void appendCompact(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ':';
        appendCompact(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        appendCompact(out, element);
      }
      out += ']';
      return;
    }
    default:
      out += dumpScalar(value);
      return;
  }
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
  requireFinite(value);
  std::string out;
  appendCompact(out, value);
  return out;
}

std::optional<Json> parse(std::string_view text) {
  Json result = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (result.is_discarded()) return std::nullopt;
  return result;
}

}  // namespace base::json

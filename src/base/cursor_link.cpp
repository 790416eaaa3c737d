#include "base/cursor_link.h"

#include <cstdio>
#include <optional>

#include "base/json.h"

namespace base::cursor_link {

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string acknowledgementLine(std::string_view id) {
  return "{\"" + std::string(key::kId) + "\":" + jsonString(id) + ",\"done\":true}\n";
}

bool acknowledges(std::string_view line, std::string_view id) {
  const std::optional<json::Json> parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return false;
  auto it = parsed->find(std::string(key::kId));
  return it != parsed->end() && it->is_string() && it->get<std::string>() == id;
}

}  // namespace base::cursor_link

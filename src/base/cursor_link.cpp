/*
 * Builds the overlay's one-line answer to a cursor record and recognises that answer when it is
 * read back, with the JSON library doing both the escaping and the parsing.
 */
#include "base/cursor_link.h"

#include <optional>

#include "base/json.h"

namespace base::cursor_link {

std::string jsonString(std::string_view text) {
  return json::stringLiteral(text);
}

std::string acknowledgementLine(std::string_view id) {
  return "{\"" + std::string(key::kId) + "\":" + jsonString(id) + ",\"done\":true}\n";
}

bool acknowledges(std::string_view line, std::string_view id) {
  const std::optional<json::Json> parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return false;
  auto it = parsed->find(std::string(key::kId));
  // Only the id decides: "done" is not read, and a numeric id does not match.
  return it != parsed->end() && it->is_string() && it->get<std::string>() == id;
}

}  // namespace base::cursor_link

#include "tandrel/support/Settings.h"

#include <cstdlib>
#include <string>

#include "base/text.h"

namespace tandrel {

bool envFlag(const char* name, bool defaultValue) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return defaultValue;
  const std::string value = base::text::lowercased(base::text::trimWhitespaceAndNewlines(raw));
  if (value == "1" || value == "true" || value == "yes" || value == "on") return true;
  if (value == "0" || value == "false" || value == "no" || value == "off") return false;
  return defaultValue;
}

}  // namespace tandrel

/*
 * Turns raw arguments and environment text into typed values, and writes results and errors as
 * pretty-printed JSON. Input that does not parse becomes an absent value or a default here, so the
 * caller decides whether that is an error.
 */
#include "tandrel/Utilities.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/json.h"
#include "base/number.h"
#include "base/text.h"

namespace tandrel {

void FdOutputStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal interrupted the call before any byte went out, so the same remainder is tried
      // again; other errors drop the rest.
      if (errno == EINTR) continue;
      return;
    }
    // A pipe or terminal may take fewer bytes than offered: after 4 of 10, the loop goes on with
    // the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<std::string> argValue(std::string_view flag, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

bool hasFlag(std::string_view flag, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == flag) return true;
  }
  return false;
}

bool envFlag(const char* name, bool defaultValue) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return defaultValue;
  const std::string value = base::text::lowercased(base::text::trimWhitespaceAndNewlines(raw));
  if (value == "1" || value == "true" || value == "yes" || value == "on") return true;
  if (value == "0" || value == "false" || value == "no" || value == "off") return false;
  return defaultValue;
}

std::optional<double> commandLineNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return base::parseDoubleWhole(*text);
}

std::int64_t commandLineClickCount(const std::optional<std::string>& text) {
  if (!text) return 1;
  return base::parseInt64(*text).value_or(1);
}

void jsonPrint(const nlohmann::json& value, OutputStream& out) {
  const std::string document = base::json::pretty(value);
  out.write(document);
  out.write("\n");
}

int fail(const std::string& message, OutputStream& err) {
  try {
    base::json::Json object = base::json::Json::object();
    object["error"] = message;
    err.write(base::json::pretty(object) + "\n");
  } catch (const std::exception&) {
    // When the JSON form cannot be produced, the bare message goes out so that the error is not
    // lost.
    err.write(message + "\n");
  }
  return 1;
}

}  // namespace tandrel

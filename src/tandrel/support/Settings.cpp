/*
 * Turns environment variables into a Settings value without reporting errors: text that cannot be
 * understood yields a default or off. Variables are read through a function argument, so the
 * parsing works on any source, and processEnvironment supplies the real one.
 */
#include "tandrel/support/Settings.h"

#include <cmath>
#include <cstdlib>

#include "base/number.h"
#include "base/text.h"

namespace tandrel {

namespace {

bool flag(const std::optional<std::string>& raw, bool defaultValue) {
  if (!raw) return defaultValue;
  // " YES " becomes "yes" and turns the switch on, while "2" or blank text falls through to the
  // default.
  const std::string value = base::text::lowercased(base::text::trimWhitespaceAndNewlines(*raw));
  if (value == "1" || value == "true" || value == "yes" || value == "on") return true;
  if (value == "0" || value == "false" || value == "no" || value == "off") return false;
  return defaultValue;
}

bool strictFlag(const std::optional<std::string>& raw) {
  // Compared without trimming or lower-casing, so "TRUE" and " true" leave the switch off.
  return raw && (*raw == "1" || *raw == "true" || *raw == "yes" || *raw == "on");
}

double milliseconds(const std::optional<std::string>& raw, double defaultValue) {
  if (!raw) return defaultValue;
  const std::optional<double> number = base::parseDoubleWhole(*raw);
  // "250" gives 250 and "0" is accepted, but "250ms", "-5", "inf" and "nan" give the default.
  if (!number || !std::isfinite(*number) || *number < 0) return defaultValue;
  return *number;
}

}  // namespace

Environment processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a view does not promise, hence the temporary copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied because a later change to the environment may invalidate the pointer from getenv.
    return std::string(value);
  };
}

Settings settingsFromEnvironment(const Environment& environment) {
  Settings settings;
  settings.showVirtualInput =
      flag(environment("DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT"), settings.showVirtualInput);
  settings.restoreFocus = strictFlag(environment("DESKTOP_AUTOMATION_RESTORE_FOCUS"));
  settings.allowGlobalPointerFallbacks =
      flag(environment("DESKTOP_AUTOMATION_ALLOW_GLOBAL_POINTER_FALLBACKS"), false);
  settings.allowWebAXSetValue =
      flag(environment("DESKTOP_AUTOMATION_ALLOW_WEB_AX_SET_VALUE"), false);
  // The field's initial value serves as the fallback, so the default is written down once, in
  // Settings.
  settings.verifyPollMs =
      milliseconds(environment("DESKTOP_AUTOMATION_VERIFY_POLL_MS"), settings.verifyPollMs);
  settings.actionSettleMs =
      milliseconds(environment("DESKTOP_AUTOMATION_ACTION_SETTLE_MS"), settings.actionSettleMs);
  settings.homeDirectory = environment("HOME").value_or("");
  return settings;
}

}  // namespace tandrel

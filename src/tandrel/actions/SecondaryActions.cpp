/*
 * Runs a named accessibility action on an indexed element of an application. The requested name is
 * matched against the actions that element advertises, first as given and then through a fixed
 * alias table, so the string sent to the platform comes from the element's own list. A name
 * without a match ends in an error listing the available actions, before anything is performed.
 */
#include "tandrel/actions/SecondaryActions.h"

#include "base/clock.h"
#include "base/text.h"
#include "platform/ax.h"
#include "tandrel/actions/ElementResolver.h"
#include "tandrel/snapshot/AXAccessHelpers.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace {

// Menus and sheets opened by an action need a moment before the next snapshot sees them.
constexpr double kActionSettleSeconds = 0.15;

// Action names are compared the way the platform's own lookups do: ASCII letters ignoring case.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return base::text::caseFolded(a) == base::text::caseFolded(b);
}

// Gives back the list's spelling, not the caller's: "axpress" against a list holding "AXPress"
// returns "AXPress".
std::optional<std::string> firstAvailable(std::string_view name,
                                          const std::vector<std::string>& availableActions) {
  for (const std::string& available : availableActions) {
    if (equalIgnoringCase(available, name)) return available;
  }
  return std::nullopt;
}

}  // namespace

// Keys must stay lower case without spaces or underscores, because the lookup normalises requests
// to that form.
const std::map<std::string, std::string, std::less<>>& secondaryActionAliases() {
  static const std::map<std::string, std::string, std::less<>> aliases = {
      {"press", "AXPress"},         {"confirm", "AXConfirm"},
      {"open", "AXOpen"},           {"raise", "AXRaise"},
      {"showmenu", "AXShowMenu"},   {"scrolltovisible", "AXScrollToVisible"},
      {"increment", "AXIncrement"}, {"decrement", "AXDecrement"},
      {"cancel", "AXCancel"},
  };
  return aliases;
}

std::optional<std::string> canonicalSecondaryAction(
    std::string_view requested, const std::vector<std::string>& availableActions) {
  // The untouched name goes first, so an advertised name containing spaces or underscores can
  // match before they are stripped.
  if (std::optional<std::string> direct = firstAvailable(requested, availableActions))
    return direct;
  std::string normalised = base::text::trimWhitespaceAndNewlines(requested);
  // " Show_Menu " becomes "showmenu" and maps to "AXShowMenu"; hyphens are kept, so "show-menu"
  // finds no alias.
  std::erase_if(normalised, [](char c) { return c == ' ' || c == '_'; });
  normalised = base::text::lowercased(normalised);
  const auto& aliases = secondaryActionAliases();
  auto alias = aliases.find(normalised);
  if (alias == aliases.end()) return std::nullopt;
  // A known alias still yields none when the element does not advertise its action.
  return firstAvailable(alias->second, availableActions);
}

void performSecondaryAction(Services& services, const SecondaryActionRequest& request) {
  const std::string& action = request.action;
  requireRespondingApplication(resolveApp(request.app));
  const AXElement element = actionTarget(services, request.app, request.elementIndex);
  const std::vector<std::string> available = axActionNames(element);
  std::optional<std::string> mapped = canonicalSecondaryAction(action, available);
  if (!mapped) {
    std::string joined;
    for (std::size_t i = 0; i < available.size(); ++i) {
      if (i > 0) joined += ", ";
      joined += available[i];
    }
    throw CLIError("Action '" + action + "' is not available. Available actions: " + joined);
  }
  if (platform::ax::performAction(element, *mapped) != platform::ax::kAXErrorSuccess) {
    throw CLIError("AXUIElementPerformAction(" + *mapped + ") failed");
  }
  // Reached only after success; both failures above throw without waiting.
  services.clock.sleepForSeconds(kActionSettleSeconds);
}

}  // namespace tandrel

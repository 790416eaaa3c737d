// Named accessibility actions other than a click (show menu, raise, increment, ...), requested
// by the platform's name in any letter case or by a short alias.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct Services;

// Normalised alias -> platform action name.
const std::map<std::string, std::string, std::less<>>& secondaryActionAliases();

// The advertised spelling of the action the request names, or none.
std::optional<std::string> canonicalSecondaryAction(
    std::string_view requested, const std::vector<std::string>& availableActions);

struct SecondaryActionRequest {
  std::string app;
  std::string elementIndex;
  std::string action;  // the platform's name in any letter case, or an alias
};

// Throws CLIError (and the errors of actionTarget).
void performSecondaryAction(Services& services, const SecondaryActionRequest& request);

}  // namespace tandrel

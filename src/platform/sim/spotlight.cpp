/*
 * Runs a metadata query over the world's records, understanding only a single attribute == "value"
 * test. The records must pass that test and then lie under one of the scopes.
 */
#include "platform/spotlight.h"

#include "base/text.h"
#include "platform/sim/Installed.h"

namespace platform::spotlight {

std::optional<std::vector<Item>> runQuery(std::string_view query,
                                          const std::vector<std::string>& scopes) {
  sim::World* w = detail::world();
  if (!w) return std::nullopt;
  // attribute == "value"
  std::string attribute, expected;
  bool filtered = false;
  if (auto eq = query.find("=="); eq != std::string_view::npos) {
    attribute = base::text::trimWhitespaceAndNewlines(query.substr(0, eq));
    expected = base::text::trimWhitespaceAndNewlines(query.substr(eq + 2));
    // Two characters are needed, or a lone quote would count as both ends.
    if (expected.size() >= 2 && expected.front() == '"' && expected.back() == '"')
      expected = expected.substr(1, expected.size() - 2);
    // Without "==" or an attribute name, the query filters nothing.
    filtered = !attribute.empty();
  }
  return w->read([&](const sim::WorldState& s) -> std::optional<std::vector<Item>> {
    if (s.failures.spotlightUnavailable) return std::nullopt;
    std::vector<Item> out;
    for (const auto& r : s.spotlight) {
      if (filtered) {
        auto it = r.attributes.find(attribute);
        // The attribute must be a string and match exactly, including case.
        if (it == r.attributes.end() || !it->second.asString() ||
            *it->second.asString() != expected)
          continue;
      }
      // Items without a path are in every scope, so records can leave the path out.
      auto path = r.attributes.find("kMDItemPath");
      if (path != r.attributes.end() && path->second.asString()) {
        const std::string& p = *path->second.asString();
        bool inScope = false;
        // The slash test keeps scope /Apps from matching /AppsOld/x. The scope's own path does not
        // match, and with no scopes a record with a path is dropped.
        for (const auto& scope : scopes)
          if (p.size() > scope.size() && p.compare(0, scope.size(), scope) == 0 &&
              p[scope.size()] == '/')
            inScope = true;
        if (!inScope) continue;
      }
      out.push_back(Item{r.attributes});
    }
    return out;
  });
}

}  // namespace platform::spotlight

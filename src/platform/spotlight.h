// Spotlight metadata queries (the application-usage records of the desktop).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cf.h"

namespace platform::spotlight {

// Attribute names of an item (values are loosely typed: a test may give wrong kinds).
inline constexpr std::string_view kMDItemCFBundleIdentifier = "kMDItemCFBundleIdentifier";
inline constexpr std::string_view kMDItemLastUsedDate = "kMDItemLastUsedDate";  // cf date
inline constexpr std::string_view kMDItemDisplayName = "kMDItemDisplayName";
inline constexpr std::string_view kMDItemPath = "kMDItemPath";
inline constexpr std::string_view kMDItemUseCount = "kMDItemUseCount";
inline constexpr std::string_view kMDItemContentType = "kMDItemContentType";

struct Item {
  cf::Dictionary attributes;
};

// Runs a query synchronously over the scopes (directory paths). Items whose path lies under
// one of the scopes and whose attributes satisfy the query are returned in the desktop's
// order. The desktop understands queries of the form  attribute == "value"  (other text matches
// every item). None when the query cannot be created or run.
std::optional<std::vector<Item>> runQuery(std::string_view query,
                                          const std::vector<std::string>& scopes);

}  // namespace platform::spotlight

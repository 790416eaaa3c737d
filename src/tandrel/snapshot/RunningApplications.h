// The applications the assistant can work with: the running ones that may show a user
// interface, then up to ten recently used ones that are not running.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "platform/ws.h"
#include "tandrel/snapshot/Models.h"

namespace tandrel {

using RunningApplication = platform::ws::RunningApplication;

struct SpotlightAppUsage {
  std::string bundleIdentifier;
  std::string name;
  std::optional<std::string> path;
  double lastUsed = 0;  // seconds since 1970
  std::optional<std::int64_t> uses;
};

// Keyed by the lower-cased bundle identifier.
using AppUsageMap = std::map<std::string, SpotlightAppUsage>;

// Looks for recently used applications in the system folders and in `homeDirectory`'s own
// applications folder.
std::vector<RunningAppJSON> runningApps(base::Clock& clock, const std::string& homeDirectory);

// Bundle identifier, localised name, bundle name without extension, executable name, bundle
// path: the names by which a running application can be asked for. Duplicates stay.
std::vector<std::string> appNameForms(const RunningApplication& app);

// Applications last used at or after `cutoff` (seconds since 1970).
AppUsageMap spotlightRecentAppUsage(double cutoff, const std::string& homeDirectory);

// Owners of an on-screen layer-0 window of at least 40 by 40 points.
std::unordered_set<std::int32_t> pidsWithOnScreenWindows();

// The start of the local day 13 days before now (the clock's wall time).
double appUsageCutoff(base::Clock& clock);

// "yyyy-MM-dd" in the process's time zone.
std::string formatAppUsageDate(double secondsSince1970);

}  // namespace tandrel

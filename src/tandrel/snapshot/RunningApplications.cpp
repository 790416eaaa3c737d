/*
 * Builds the application list by joining three system sources: the running applications, a
 * Spotlight query for application bundles with their last use, and the on-screen window list.
 * runningApps computes the cutoff first, fetches usage and window owners once, then matches usage
 * by lower-cased bundle identifier and windows by process id. Running entries are sorted and
 * placed first; recently used bundles not seen among them are appended after. Nothing is kept
 * between calls, so each call queries the system again. appNameForms stands apart and takes no
 * part in building the list.
 */
#include "tandrel/snapshot/RunningApplications.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/clock.h"
#include "base/number.h"
#include "base/text.h"
#include "platform/cg.h"
#include "platform/spotlight.h"

namespace tandrel {

namespace ws = platform::ws;
namespace cf = platform::cf;
namespace cg = platform::cg;
namespace spotlight = platform::spotlight;

namespace {

// Trailing slashes go first, so "/Applications/Foo.app/" gives "Foo.app" and not an empty name. A
// path without a slash comes back whole.
std::string lastPathComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Cuts at the last dot only: "Foo.Bar.app" gives "Foo.Bar". A name whose only dot is its first
// character is kept whole, as cutting there would leave nothing.
std::string withoutExtension(const std::string& component) {
  const std::size_t dot = component.rfind('.');
  if (dot == std::string::npos || dot == 0) return component;
  return component.substr(0, dot);
}

// Only the prohibited policy is ruled out, so accessory applications, which have no Dock icon but
// can open windows, stay in the list.
bool mayShowUserInterface(const RunningApplication& app) {
  return !app.terminated && app.activationPolicy != ws::ActivationPolicy::kProhibited;
}

}  // namespace

std::vector<std::string> appNameForms(const RunningApplication& app) {
  std::vector<std::string> forms;
  // Absent and empty forms are left out, so a caller never matches against an empty name. The
  // order of the calls below is the order of the result.
  auto add = [&](const std::optional<std::string>& form) {
    if (form && !form->empty()) forms.push_back(*form);
  };
  add(app.bundleIdentifier);
  add(app.localizedName);
  if (app.bundlePath) add(withoutExtension(lastPathComponent(*app.bundlePath)));
  if (app.executablePath) add(lastPathComponent(*app.executablePath));
  add(app.bundlePath);
  return forms;
}

double appUsageCutoff(base::Clock& clock) {
  const double nowSeconds = clock.wallNowMs() / 1000.0;
  // Floor, unlike a plain cast, also moves times before 1970 to the earlier whole second.
  const std::time_t now = base::saturatingCast<std::time_t>(std::floor(nowSeconds));
  std::tm local{};
  // When the local time cannot be worked out, the cutoff becomes the present moment, so nothing
  // used earlier passes as recent.
  if (localtime_r(&now, &local) == nullptr) return nowSeconds;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // The day may become zero or negative; mktime normalises it into the month before. On 5 March, 5
  // - 13 = -8 becomes 20 February in a common year. With today included, the window spans 14 local
  // days.
  local.tm_mday -= 13;
  local.tm_isdst = -1;  // let the time zone decide across a daylight-saving change
  const std::time_t cutoff = std::mktime(&local);
  if (cutoff == static_cast<std::time_t>(-1)) return nowSeconds;
  return static_cast<double>(cutoff);
}

std::string formatAppUsageDate(double secondsSince1970) {
  const std::time_t when = base::saturatingCast<std::time_t>(std::floor(secondsSince1970));
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return "";
  char buffer[32];
  // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the string
  // is built from the returned length and not from a terminator.
  const std::size_t written = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return std::string(buffer, written);
}

AppUsageMap spotlightRecentAppUsage(double cutoff, const std::string& homeDirectory) {
  AppUsageMap usage;
  const std::vector<std::string> scopes = {"/Applications", "/System/Applications",
                                           "/System/Library/CoreServices",
                                           homeDirectory + "/Applications"};
  const std::optional<std::vector<spotlight::Item>> items =
      spotlight::runQuery(R"(kMDItemContentType == "com.apple.application-bundle")", scopes);
  // A failed query is treated like one without results: running applications are still listed, but
  // without dates or use counts.
  if (!items) return usage;
  for (const spotlight::Item& item : *items) {
    auto attribute = [&](std::string_view key) -> const cf::Value* {
      auto found = item.attributes.find(key);
      return found == item.attributes.end() ? nullptr : &found->second;
    };
    const cf::Value* bundleValue = attribute(spotlight::kMDItemCFBundleIdentifier);
    const cf::Value* dateValue = attribute(spotlight::kMDItemLastUsedDate);
    // Without an identifier an item cannot be matched to a running application, and without a date
    // it cannot be ranked.
    if (bundleValue == nullptr || dateValue == nullptr) continue;
    const std::string* bundleIdentifier = bundleValue->asString();
    const std::optional<double> lastUsed = dateValue->asDate();
    if (bundleIdentifier == nullptr || bundleIdentifier->empty() || !lastUsed) continue;
    if (*lastUsed < cutoff) continue;
    // runningApps lower-cases its identifiers the same way before looking them up; the two must
    // stay in step or the join finds nothing. The entry itself keeps the original spelling.
    const std::string key = base::text::lowercased(*bundleIdentifier);
    auto existing = usage.find(key);
    // Only a strictly later use replaces an entry: with equal dates the first copy found stays.
    if (existing != usage.end() && !(*lastUsed > existing->second.lastUsed)) continue;

    SpotlightAppUsage entry;
    entry.bundleIdentifier = *bundleIdentifier;
    const cf::Value* displayName = attribute(spotlight::kMDItemDisplayName);
    entry.name =
        (displayName && displayName->asString()) ? *displayName->asString() : *bundleIdentifier;
    // Display names may carry the bundle extension: "Foo.app" becomes "Foo".
    if (entry.name.size() >= 4 && entry.name.ends_with(".app"))
      entry.name.resize(entry.name.size() - 4);
    if (const cf::Value* path = attribute(spotlight::kMDItemPath); path && path->asString()) {
      entry.path = *path->asString();
    }
    if (const cf::Value* uses = attribute(spotlight::kMDItemUseCount))
      entry.uses = uses->asInteger();
    entry.lastUsed = *lastUsed;
    usage[key] = std::move(entry);
  }
  return usage;
}

std::unordered_set<std::int32_t> pidsWithOnScreenWindows() {
  std::unordered_set<std::int32_t> pids;
  const cf::Value list = cg::copyWindowInfo(
      cg::kCGWindowListOptionOnScreenOnly | cg::kCGWindowListExcludeDesktopElements,
      cg::kCGNullWindowID);
  const cf::Array* entries = list.asArray();
  if (entries == nullptr) return pids;
  for (const cf::Value& entry : *entries) {
    const cf::Value* pidValue = entry.find(cg::kCGWindowOwnerPID);
    const cf::Value* layerValue = entry.find(cg::kCGWindowLayer);
    const cf::Value* boundsValue = entry.find(cg::kCGWindowBounds);
    if (!pidValue || !layerValue || !boundsValue) continue;
    const std::optional<std::int64_t> pid = pidValue->asInteger();
    // Checked before the narrowing cast below, which could otherwise turn an out-of-range number
    // into the id of some other process.
    if (!pid || *pid < INT32_MIN || *pid > INT32_MAX) continue;
    // Layer 0 holds ordinary windows; menus, the Dock and overlays sit on other layers. A layer
    // that is not an integer compares unequal to 0 and is skipped too.
    if (layerValue->asInteger() != 0) continue;
    const cf::Value* width = boundsValue->find("Width");
    const cf::Value* height = boundsValue->find("Height");
    if (!width || !height) continue;
    const std::optional<double> w = width->asDouble();
    const std::optional<double> h = height->asDouble();
    // Written as negated comparisons so that a NaN size is rejected as well. Exactly 40 by 40 is
    // accepted.
    if (!w || !h || !(*w >= 40) || !(*h >= 40)) continue;
    pids.insert(static_cast<std::int32_t>(*pid));
  }
  return pids;
}

std::vector<RunningAppJSON> runningApps(base::Clock& clock, const std::string& homeDirectory) {
  const double cutoff = appUsageCutoff(clock);
  const AppUsageMap usage = spotlightRecentAppUsage(cutoff, homeDirectory);
  const std::unordered_set<std::int32_t> withWindows = pidsWithOnScreenWindows();

  std::vector<RunningAppJSON> running;
  std::unordered_set<std::string> runningBundles;
  for (const RunningApplication& app : ws::runningApplications()) {
    if (!mayShowUserInterface(app)) continue;
    RunningAppJSON entry;
    entry.name = app.localizedName.value_or("");
    entry.bundleIdentifier = app.bundleIdentifier;
    entry.pid = app.processIdentifier;
    entry.path = app.bundlePath;
    entry.active = app.active;
    entry.running = true;
    // An application without a bundle identifier is still listed, but gets no usage data. Two
    // running copies with the same identifier share one usage entry.
    if (app.bundleIdentifier) {
      const std::string key = base::text::lowercased(*app.bundleIdentifier);
      runningBundles.insert(key);
      if (auto found = usage.find(key); found != usage.end()) {
        entry.lastUsed = formatAppUsageDate(found->second.lastUsed);
        entry.uses = found->second.uses;
      }
    }
    entry.hasWindow = withWindows.count(app.processIdentifier) > 0;
    running.push_back(std::move(entry));
  }
  // Active applications come first, then names without regard to case. Being stable, the sort
  // leaves equal names in the order the system gave them.
  std::stable_sort(running.begin(), running.end(),
                   [](const RunningAppJSON& a, const RunningAppJSON& b) {
                     if (a.active != b.active) return a.active;
                     return base::text::caseInsensitiveCompare(a.name, b.name) < 0;
                   });

  // These pointers refer into `usage`, which is const and outlives them, so no entry is copied
  // before the cut to ten.
  std::vector<const SpotlightAppUsage*> recent;
  for (const auto& [key, entry] : usage) {
    if (runningBundles.count(key) == 0) recent.push_back(&entry);
  }
  // The map is walked in key order and the sort is stable, so entries with equal dates come out by
  // identifier.
  std::stable_sort(recent.begin(), recent.end(),
                   [](const SpotlightAppUsage* a, const SpotlightAppUsage* b) {
                     return a->lastUsed > b->lastUsed;
                   });
  // Must follow the sort, or the ten kept would be the first by identifier and not the latest
  // used.
  if (recent.size() > 10) recent.resize(10);
  for (const SpotlightAppUsage* entry : recent) {
    RunningAppJSON item;
    item.name = entry->name;
    item.bundleIdentifier = entry->bundleIdentifier;
    item.path = entry->path;
    item.active = false;
    item.running = false;
    item.lastUsed = formatAppUsageDate(entry->lastUsed);
    item.uses = entry->uses;
    item.hasWindow = false;
    running.push_back(std::move(item));
  }
  return running;
}

}  // namespace tandrel

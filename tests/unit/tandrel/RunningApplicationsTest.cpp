/*
 * Checks the list of applications, which joins three sources: running processes, the window list
 * and Spotlight's usage records. Tests fill a `WorldState`, install it, and then call either
 * `runningApps` for the finished list or `spotlightRecentAppUsage` for the usage map alone.
 * Running applications come first, and recently used ones that are not running follow. The results
 * depend on the current day, so the fixture fixes both the time and the time zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "TestWorld.h"
#include "base/clock.h"
#include "tandrel/snapshot/RunningApplications.h"

namespace tandrel {
namespace {

namespace cf = platform::cf;
namespace ws = platform::ws;
using testing::InstalledWorld;
using testing::WorldState;

// 2024-06-15 12:00 UTC; the cut-off is 2024-06-02 00:00 UTC.
constexpr double kNow = 1718452800;
// 13.5 days before `kNow`: 13 whole days are 1123200 seconds, and the 43200 seconds since midnight
// make 1166400.
constexpr double kCutoff = 1717286400;
constexpr double kDay = 86400;

// Holds the time zone at UTC and the clock at `kNow` for one test, then puts the caller's zone
// back. Without that, the start of a day and the printed dates would vary with the machine.
class RunningAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because the pointer from `getenv` may no longer be valid after the
    // `setenv` below.
    if (const char* tz = std::getenv("TZ")) savedTZ_ = tz;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed variable; the same is needed after restoring it.
    tzset();
  }
  void TearDown() override {
    if (savedTZ_) {
      setenv("TZ", savedTZ_->c_str(), 1);
    } else {
      // A variable that was not set must be removed again, since an empty `TZ` is not the same as
      // none.
      unsetenv("TZ");
    }
    tzset();
  }

  // Adds one Spotlight record for an application bundle. Without a path it gets one under
  // `/Applications`, which is inside the searched folders, so a test that is not about paths need
  // not give one. A missing name or use count leaves the attribute out altogether.
  static void addUsage(WorldState& state, const std::string& bundle, double lastUsed,
                       std::optional<std::string> displayName = std::nullopt,
                       std::optional<std::int64_t> uses = std::nullopt, std::string path = "") {
    platform::sim::SpotlightRecord record;
    record.attributes["kMDItemContentType"] = cf::Value::string("com.apple.application-bundle");
    record.attributes["kMDItemCFBundleIdentifier"] = cf::Value::string(bundle);
    record.attributes["kMDItemLastUsedDate"] = cf::Value::date(lastUsed);
    record.attributes["kMDItemPath"] =
        cf::Value::string(path.empty() ? "/Applications/" + bundle + ".app" : path);
    if (displayName) record.attributes["kMDItemDisplayName"] = cf::Value::string(*displayName);
    if (uses) record.attributes["kMDItemUseCount"] = cf::Value::integer(*uses);
    state.spotlight.push_back(std::move(record));
  }

  // The wall time is given in milliseconds, hence the factor of 1000 on `kNow`.
  base::VirtualClock clock_{std::chrono::seconds(1000), kNow * 1000};
  // Built from `clock_`, so it has to be declared after it; members are destroyed in reverse
  // order, which ends the installation before the clock goes.
  base::ScopedClock scopedClock_{clock_};

 private:
  std::optional<std::string> savedTZ_;
};

// Returns the first entry with exactly this name, or null. The pointer leads into `apps` and is
// valid only as long as that vector is left unchanged.
const RunningAppJSON* find(const std::vector<RunningAppJSON>& apps, const std::string& name) {
  for (const RunningAppJSON& app : apps) {
    if (app.name == name) return &app;
  }
  return nullptr;
}

TEST_F(RunningAppsTest, CutoffIsTheStartOfTheDayThirteenDaysAgo) {
  EXPECT_EQ(appUsageCutoff(clock_), kCutoff);
  EXPECT_EQ(formatAppUsageDate(kCutoff), "2024-06-02");
}

TEST_F(RunningAppsTest, BundleIdentifierMatchesIgnoringCase) {
  WorldState state;
  state.addApp(10, "Notes", "com.Example.Notes");
  // The spelling differs from the running application's identifier only in case. If the two were
  // not matched, the usage fields would be empty and a second, non-running entry would appear.
  addUsage(state, "com.example.notes", kNow - 5 * kDay, "Notes", 17);
  InstalledWorld world(std::move(state));
  const std::vector<RunningAppJSON> apps = runningApps(clock_, "/Users/me");
  ASSERT_EQ(apps.size(), 1u) << "the running application is not listed again as recent";
  EXPECT_EQ(apps[0].lastUsed, "2024-06-10");
  EXPECT_EQ(apps[0].uses, 17);
  EXPECT_EQ(apps[0].pid, 10);
  EXPECT_TRUE(apps[0].running);
}

TEST_F(RunningAppsTest, UsageWindowEndsAtTheCutoffInclusive) {
  WorldState state;
  // One second before the cut-off is out, and the cut-off itself is in.
  addUsage(state, "com.example.old", kCutoff - 1, "Old");
  addUsage(state, "com.example.edge", kCutoff, "Edge");
  InstalledWorld world(std::move(state));
  const AppUsageMap usage = spotlightRecentAppUsage(appUsageCutoff(clock_), "/Users/me");
  EXPECT_EQ(usage.count("com.example.old"), 0u);
  EXPECT_EQ(usage.count("com.example.edge"), 1u);
}

TEST_F(RunningAppsTest, DuplicateBundlesKeepTheLaterUseThenTheFirstFound) {
  WorldState state;
  addUsage(state, "com.example.dup", kNow - 3 * kDay, "First", std::nullopt, "/Applications/A.app");
  // The two spellings share one lower-case key. The record used one day ago replaces the one from
  // three days ago, and the entry keeps the identifier as that record spells it.
  addUsage(state, "com.Example.DUP", kNow - 1 * kDay, "Later", std::nullopt, "/Applications/B.app");
  addUsage(state, "com.example.tie", kNow - 2 * kDay, "TieFirst", std::nullopt,
           "/Applications/C.app");
  // An equal date does not replace the entry already there, so the result follows the order in
  // which records are found.
  addUsage(state, "com.example.tie", kNow - 2 * kDay, "TieSecond", std::nullopt,
           "/Applications/D.app");
  InstalledWorld world(std::move(state));
  const AppUsageMap usage = spotlightRecentAppUsage(kCutoff, "/Users/me");
  EXPECT_EQ(usage.at("com.example.dup").name, "Later");
  EXPECT_EQ(usage.at("com.example.dup").bundleIdentifier, "com.Example.DUP");
  EXPECT_EQ(usage.at("com.example.tie").name, "TieFirst");
}

TEST_F(RunningAppsTest, DisplayNamesLoseOnlyALowerCaseAppSuffix) {
  WorldState state;
  addUsage(state, "com.example.a", kNow, "Alpha.app");
  addUsage(state, "com.example.b", kNow, "Beta.APP");
  // This record has no display name; the name then comes out without the `.app` that ends its
  // path.
  addUsage(state, "com.example.c", kNow);
  InstalledWorld world(std::move(state));
  const AppUsageMap usage = spotlightRecentAppUsage(kCutoff, "/Users/me");
  EXPECT_EQ(usage.at("com.example.a").name, "Alpha");
  EXPECT_EQ(usage.at("com.example.b").name, "Beta.APP");
  EXPECT_EQ(usage.at("com.example.c").name, "com.example.c");
}

TEST_F(RunningAppsTest, ItemsOutsideTheScopesOrWithWrongKindsArePassedOver) {
  WorldState state;
  addUsage(state, "com.example.tmp", kNow, "Tmp", std::nullopt, "/tmp/Tmp.app");
  addUsage(state, "com.example.kind", kNow, "Kind");
  // Replaces the date with a string. A value of the wrong kind makes the record be skipped, and
  // the others are still read.
  state.spotlight.back().attributes["kMDItemLastUsedDate"] = cf::Value::string("yesterday");
  addUsage(state, "", kNow, "Empty");
  addUsage(state, "com.example.core", kNow, "Core", std::nullopt,
           "/System/Library/CoreServices/Core.app");
  addUsage(state, "com.example.mine", kNow, "Mine", std::nullopt,
           "/Users/me/Applications/Mine.app");
  addUsage(state, "com.example.theirs", kNow, "Theirs", std::nullopt,
           "/Users/you/Applications/Theirs.app");
  InstalledWorld world(std::move(state));
  const AppUsageMap usage = spotlightRecentAppUsage(kCutoff, "/Users/me");
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(usage.count("com.example.core"), 1u);
  EXPECT_EQ(usage.count("com.example.mine"), 1u) << "the user's own applications folder counts";
}

TEST_F(RunningAppsTest, PoliciesOrderAndWindows) {
  WorldState state;
  state.addApp(1, "zeta", "com.example.zeta");
  state.addApp(2, "Alpha", "com.example.alpha");
  // Accessory applications are listed, whereas prohibited and terminated ones are not, which
  // leaves four of the six.
  state.addApp(3, "Menu Extra", "com.example.extra").policy = ws::ActivationPolicy::kAccessory;
  state.addApp(4, "Daemon", "com.example.daemon").policy = ws::ActivationPolicy::kProhibited;
  state.addApp(5, "Front", "com.example.front");
  state.addApp(6, "Dead", "com.example.dead").terminated = true;
  state.frontmost = 5;
  // 40 by 40 is just large enough to count as a window. The next one is 400 wide but 39 high and
  // fails, and the third is large but not on layer 0.
  state.addWindow(100, 1, {0, 0, 40, 40});
  state.addWindow(101, 2, {0, 0, 400, 39});
  state.addWindow(102, 5, {0, 0, 400, 400}).layer = 3;
  InstalledWorld world(std::move(state));
  const std::vector<RunningAppJSON> apps = runningApps(clock_, "/Users/me");
  std::vector<std::string> names;
  for (const RunningAppJSON& app : apps) names.push_back(app.name);
  // The frontmost application comes first whatever its name; the others follow by name.
  EXPECT_EQ(names, (std::vector<std::string>{"Front", "Alpha", "Menu Extra", "zeta"}));
  EXPECT_TRUE(find(apps, "Front")->active);
  EXPECT_FALSE(find(apps, "Front")->hasWindow) << "layer 3 only";
  EXPECT_TRUE(find(apps, "zeta")->hasWindow);
  EXPECT_FALSE(find(apps, "Alpha")->hasWindow) << "39 points high";
}

TEST_F(RunningAppsTest, TenMostRecentNonRunningApplicationsFollow) {
  WorldState state;
  state.addApp(1, "Running", "com.example.running");
  // With no bundle identifier there is nothing to look usage up by, so its date stays empty while
  // the application is still listed.
  state.addApp(2, "NoBundle");
  for (int i = 0; i < 15; ++i) {
    // The uses lie one hour apart, from midnight to 14:00 on the cut-off day. All are within the
    // window and print the same date, yet their order is still decided by the exact time.
    addUsage(state, "com.example.r" + std::to_string(i), kCutoff + i * 3600,
             "R" + std::to_string(i), i);
  }
  InstalledWorld world(std::move(state));
  const std::vector<RunningAppJSON> apps = runningApps(clock_, "/Users/me");
  // Two running applications and ten recent ones; the five least recent, `R0` to `R4`, fall away.
  ASSERT_EQ(apps.size(), 12u);
  EXPECT_EQ(apps[0].name, "NoBundle");
  EXPECT_EQ(apps[0].lastUsed, std::nullopt);
  EXPECT_EQ(apps[1].name, "Running");
  for (int i = 0; i < 10; ++i) {
    const RunningAppJSON& recent = apps[2 + i];
    EXPECT_EQ(recent.name, "R" + std::to_string(14 - i));
    EXPECT_FALSE(recent.running);
    EXPECT_FALSE(recent.active);
    EXPECT_FALSE(recent.hasWindow);
    EXPECT_EQ(recent.pid, std::nullopt);
    EXPECT_EQ(recent.uses, 14 - i);
    EXPECT_EQ(recent.lastUsed, "2024-06-02");
  }
}

TEST_F(RunningAppsTest, UnavailableServicesLeaveFieldsEmpty) {
  WorldState state;
  state.addApp(1, "Notes", "com.example.notes");
  state.addWindow(100, 1, {0, 0, 400, 400});
  addUsage(state, "com.example.notes", kNow);
  addUsage(state, "com.example.other", kNow);
  // Either service may fail without the list failing: the running application stays, with no date
  // and no window although both exist in the world, and the other application cannot be found at
  // all.
  state.failures.spotlightUnavailable = true;
  state.failures.windowListUnavailable = true;
  InstalledWorld world(std::move(state));
  const std::vector<RunningAppJSON> apps = runningApps(clock_, "/Users/me");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].lastUsed, std::nullopt);
  EXPECT_FALSE(apps[0].hasWindow);
}

TEST(AppNameForms, OrderAndPathForms) {
  RunningApplication app;
  app.bundleIdentifier = "com.example.foobar";
  app.localizedName = "Foo";
  app.bundlePath = "/Applications/Foo Bar.app";
  app.executablePath = "/Applications/Foo Bar.app/Contents/MacOS/FooBar";
  // The order runs from the identifier and the localized name to the file names of the bundle,
  // without `.app`, and of the executable, and ends with the full bundle path.
  EXPECT_EQ(appNameForms(app), (std::vector<std::string>{"com.example.foobar", "Foo", "Foo Bar",
                                                         "FooBar", "/Applications/Foo Bar.app"}));
  RunningApplication bare;
  // An empty name adds no form, just like the fields that were left unset.
  bare.localizedName = "";
  EXPECT_TRUE(appNameForms(bare).empty());
}

}  // namespace
}  // namespace tandrel

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "tandrel/snapshot/Models.h"

namespace tandrel {
namespace {

using base::json::Json;

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(NodeJSONWriter, AbsentOptionalsAreLeftOutAndListsAreAlwaysArrays) {
  NodeJSON node;
  node.id = "3";
  node.index = 3;
  node.elementIndex = "3";
  node.role = "AXGroup";
  node.displayRole = "container";
  const Json json = toJSON(node);
  EXPECT_EQ(keysOf(json),
            (std::vector<std::string>{"actions", "children", "displayRole", "elementIndex", "id",
                                      "index", "role", "settable", "traits"}));
  EXPECT_EQ(json["children"], Json::array());
  EXPECT_EQ(json["traits"], Json::array());
  EXPECT_EQ(json["actions"], Json::array());
  EXPECT_EQ(json["index"], 3);
  EXPECT_EQ(json["id"], "3");
}

TEST(NodeJSONWriter, FalseBooleansAreWrittenNotDropped) {
  NodeJSON node;
  node.enabled = false;
  node.focused = false;
  const Json json = toJSON(node);
  ASSERT_TRUE(json.contains("enabled"));
  EXPECT_EQ(json["enabled"], false);
  EXPECT_EQ(json["focused"], false);
}

TEST(NodeJSONWriter, NestsChildrenAndBounds) {
  NodeJSON child;
  child.id = "1";
  child.name = "OK";
  NodeJSON parent;
  parent.bounds = RectJSON{1, 2, 3, 4};
  parent.children.push_back(child);
  const Json json = toJSON(parent);
  EXPECT_EQ(json["bounds"], (Json{{"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0}}));
  EXPECT_EQ(json["children"][0]["name"], "OK");
}

TEST(SnapshotJSONWriter, MinimalSnapshotHasOnlyItsRequiredKeys) {
  SnapshotJSON snapshot;
  snapshot.app = "Editor";
  snapshot.pid = 42;
  snapshot.appStateText = "state";
  EXPECT_EQ(keysOf(toJSON(snapshot)),
            (std::vector<std::string>{"app", "appStateText", "pid", "stats"}));
  snapshot.bundleIdentifier = "com.example.editor";
  EXPECT_TRUE(toJSON(snapshot).contains("bundleIdentifier"));
}

TEST(SnapshotJSONWriter, StatsCarryAllEightKeys) {
  const Json stats = toJSON(SnapshotStatsJSON{});
  EXPECT_EQ(stats, (Json{{"nodeCount", 0},
                         {"textCount", 0},
                         {"actionableCount", 0},
                         {"maxDepthVisited", 0},
                         {"truncated", false},
                         {"timedOut", false},
                         {"emptyWebAreaCount", 0},
                         {"collapsedRowCount", 0}}));
}

TEST(SnapshotJSONWriter, WindowIdStaysUnsigned) {
  SnapshotJSON snapshot;
  snapshot.windowId = 4000000000u;
  const std::string text = base::json::compact(toJSON(snapshot));
  EXPECT_NE(text.find("\"windowId\":4000000000"), std::string::npos) << text;
}

TEST(SnapshotJSONWriter, NonFiniteNumberMakesEncodingFail) {
  SnapshotJSON snapshot;
  snapshot.windowServerBounds = RectJSON{std::numeric_limits<double>::quiet_NaN(), 0, 1, 1};
  EXPECT_THROW(base::json::pretty(toJSON(snapshot)), base::json::EncodingError);
}

TEST(RunningAppJSONWriter, NotRunningEntryHasNoPid) {
  RunningAppJSON app;
  app.name = "Maps";
  app.bundleIdentifier = "com.example.maps";
  app.lastUsed = "2024-05-01";
  const Json json = toJSON(app);
  EXPECT_FALSE(json.contains("pid"));
  EXPECT_EQ(json["running"], false);
  EXPECT_EQ(keysOf(json), (std::vector<std::string>{"active", "bundleIdentifier", "hasWindow",
                                                    "lastUsed", "name", "running"}));
}

}  // namespace
}  // namespace tandrel

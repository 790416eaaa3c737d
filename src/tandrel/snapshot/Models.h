// The value records in which snapshots and application lists leave the snapshot side.
// They are written as JSON objects and never read back, so each has a writer only.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

struct RectJSON {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const RectJSON&, const RectJSON&) = default;
};

struct NodeJSON {
  std::string id;
  std::int64_t index = 0;
  std::string elementIndex;
  std::string role;
  std::string displayRole;
  std::vector<std::string> traits;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::string> selectedText;
  std::optional<std::string> placeholder;
  std::optional<bool> enabled;
  std::optional<bool> focused;
  bool settable = false;
  std::optional<RectJSON> bounds;
  std::vector<std::string> actions;
  std::vector<NodeJSON> children;
};

struct WindowJSON {
  std::optional<std::string> title;
  std::optional<RectJSON> bounds;
  NodeJSON tree;
};

struct SnapshotStatsJSON {
  std::int64_t nodeCount = 0;
  std::int64_t textCount = 0;
  std::int64_t actionableCount = 0;
  std::int64_t maxDepthVisited = 0;
  bool truncated = false;
  bool timedOut = false;
  std::int64_t emptyWebAreaCount = 0;
  std::int64_t collapsedRowCount = 0;
};

struct SnapshotJSON {
  std::string app;
  std::optional<std::string> bundleIdentifier;
  std::int32_t pid = 0;
  std::optional<WindowJSON> window;
  std::optional<std::uint32_t> windowId;
  std::optional<std::int32_t> windowOwnerPid;
  std::optional<RectJSON> windowServerBounds;
  std::optional<std::string> screenshotPngBase64;
  std::optional<std::int64_t> screenshotPixelWidth;
  std::optional<std::int64_t> screenshotPixelHeight;
  std::optional<std::string> appStateText;
  std::optional<std::string> treeText;
  SnapshotStatsJSON stats;
};

struct RunningAppJSON {
  std::string name;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::int32_t> pid;
  std::optional<std::string> path;
  bool active = false;
  bool running = false;
  std::optional<std::string> lastUsed;
  std::optional<std::int64_t> uses;
  bool hasWindow = false;
};

// Writers. A non-finite number is written as is here; the encoder of the caller
// (base::json::pretty / compact) refuses the whole document, so nothing partial escapes.
nlohmann::json toJSON(const RectJSON& rect);
nlohmann::json toJSON(const NodeJSON& node);
nlohmann::json toJSON(const WindowJSON& window);
nlohmann::json toJSON(const SnapshotStatsJSON& stats);
nlohmann::json toJSON(const SnapshotJSON& snapshot);
nlohmann::json toJSON(const RunningAppJSON& app);
nlohmann::json toJSON(const std::vector<RunningAppJSON>& apps);

// Appends exactly the text of base::json::compact(toJSON(snapshot)) to `out`, written straight
// from the record: for a state of thousands of elements, building the document costs more than
// the walk that read them. Throws base::json::EncodingError, leaving `out` as it was, for a
// number that is not finite.
void appendCompactJSON(std::string& out, const SnapshotJSON& snapshot);

}  // namespace tandrel

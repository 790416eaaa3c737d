/*
 * Checks that a pixel picked on a window screenshot becomes a screen point in the live window, or
 * is refused with an exact error. Capture holds what a session recorded plus the window as it is
 * now, and hands both to the resolver. Starting from values that resolve, a test spoils the
 * capture, the live window or the request to provoke a refusal. The last two tests call the
 * revision and size rules directly.
 */
#include <gtest/gtest.h>

#include "TestWorld.h"
#include "base/json.h"
#include "tandrel/daemon/VisualActionTarget.h"

namespace tandrel {
namespace {

using Json = nlohmann::json;

constexpr std::int32_t kPid = 1187;
constexpr std::uint32_t kWindow = 42;

WindowServerWindowGeometry liveWindow(base::Rect bounds, std::int32_t owner = kPid,
                                      std::int64_t layer = 0) {
  WindowServerWindowGeometry window = testing::windowEntry(kWindow, owner, bounds, layer);
  window.ownerName = "Notes";
  return window;
}

// A session that captured a 1280x800-point window as a 2560x1600-pixel screenshot.
struct Capture {
  std::int32_t pid = kPid;
  std::optional<std::uint32_t> windowId = kWindow;
  std::optional<RectJSON> bounds = RectJSON{100, 50, 1280, 800};
  std::optional<std::int64_t> pixelWidth = 2560;
  std::optional<std::int64_t> pixelHeight = 1600;
  std::optional<WindowServerWindowGeometry> live = liveWindow({100, 50, 1280, 800});

  // The lookup answers only for the id of the live window, so an empty live stands for a window
  // that has closed.
  std::optional<VisualActionTarget> resolve(const Json& params) const {
    return resolveVisualActionTarget(
        params, pid, windowId, bounds, pixelWidth, pixelHeight,
        [this](std::uint32_t id) -> std::optional<WindowServerWindowGeometry> {
          if (live && live->id == id) return live;
          return std::nullopt;
        });
  }
};

Json pixel(double x, double y) {
  return Json{{"window_id", kWindow},
              {"window_x", x},
              {"window_y", y},
              {"capture_pixel_width", 2560},
              {"capture_pixel_height", 1600}};
}

// Returns the error so that a test can compare its fields. If nothing is thrown, the failure is
// recorded with the request's JSON, and the code 0 error returned here matches none of the
// expected codes or texts.
ProviderDaemonError errorOf(const Capture& capture, const Json& params) {
  try {
    capture.resolve(params);
  } catch (const ProviderDaemonError& error) {
    return error;
  }
  ADD_FAILURE() << "no error for " << params.dump();
  return ProviderDaemonError(0, "");
}

const char* const kIncomplete =
    "The captured visual target metadata is incomplete or outside its screenshot. Re-read state "
    "before acting.";
const char* const kWindowGone =
    "The captured window disappeared, changed owner, resized, or no longer has valid bounds. "
    "Re-read state before "
    "acting.";

TEST(VisualActionTargetTest, MapsAPixelOfARetinaScreenshotIntoTheLiveWindow) {
  const Capture capture;
  // Pixels scale by points over pixels on each axis: 1000 * 1280 / 2560 = 500 and 400 * 800 / 1600
  // = 200. The live window's origin (100, 50) is then added, giving (600, 250).
  auto target = capture.resolve(pixel(1000, 400));
  ASSERT_TRUE(target);
  EXPECT_DOUBLE_EQ(target->point.x, 100 + 500);
  EXPECT_DOUBLE_EQ(target->point.y, 50 + 200);
  EXPECT_EQ(target->pid, kPid);
  EXPECT_EQ(target->window.id, kWindow);
  EXPECT_EQ(target->window.owningPid, kPid);
  EXPECT_EQ(target->window.origin, (base::Point{100, 50}));
  EXPECT_EQ(target->geometry, *capture.live);
}

TEST(VisualActionTargetTest, FollowsAWindowThatMovedButKeptItsSize) {
  Capture capture;
  // The origin comes from the live window, so pixel (0, 0) lands on (400, 300) and not on the
  // captured (100, 50). The extra half point of width is within the one-point tolerance.
  capture.live = liveWindow({400, 300, 1280.5, 800});
  auto target = capture.resolve(pixel(0, 0));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->point, (base::Point{400, 300}));
  EXPECT_EQ(target->window.bounds, capture.live->bounds);
}

TEST(VisualActionTargetTest, NoVisualKeyIsNoVisualTarget) {
  const Capture capture;
  EXPECT_FALSE(capture.resolve(Json{{"index", 3}}));
  EXPECT_FALSE(hasAnyVisualActionMetadata(Json{{"index", 3}}));
  // A key counts as present even when its value is null.
  EXPECT_TRUE(hasAnyVisualActionMetadata(Json{{"window_x", nullptr}}));
}

TEST(VisualActionTargetTest, RefusesIncompleteOrOutsideMetadata) {
  const Capture capture;
  struct Case {
    const char* what;
    Json params;
    bool windowIdInData;
  };
  Json textWidth = pixel(1, 1);
  textWidth["capture_pixel_width"] = "2560";
  // windowIdInData tells whether the error data names the window: it does when the id could be
  // read, even as the wrong window 43, and not for 0, " 42", 42.5 or an absent id. The far edges
  // are exclusive, as pixels run from 0 to 2559 across and 0 to 1599 down.
  const std::vector<Case> cases = {
      {"one key only", Json{{"window_x", 5}}, false},
      {"right edge", pixel(2560, 0), true},
      {"bottom edge", pixel(0, 1600), true},
      {"negative", pixel(-1, 0), true},
      {"width off by one",
       [] {
         Json p = pixel(1, 1);
         p["capture_pixel_width"] = 2559;
         return p;
       }(),
       true},
      {"window id zero",
       [] {
         Json p = pixel(1, 1);
         p["window_id"] = 0;
         return p;
       }(),
       false},
      {"window id with space",
       [] {
         Json p = pixel(1, 1);
         p["window_id"] = " 42";
         return p;
       }(),
       false},
      {"window id fractional",
       [] {
         Json p = pixel(1, 1);
         p["window_id"] = 42.5;
         return p;
       }(),
       false},
      {"other window",
       [] {
         Json p = pixel(1, 1);
         p["window_id"] = 43;
         return p;
       }(),
       true},
      {"x not finite text",
       [] {
         Json p = pixel(1, 1);
         p["window_x"] = "inf";
         return p;
       }(),
       true},
  };
  for (const Case& c : cases) {
    ProviderDaemonError error = errorOf(capture, c.params);
    EXPECT_EQ(error.code(), -32001) << c.what;
    EXPECT_EQ(error.description(), kIncomplete) << c.what;
    ASSERT_NE(error.data(), nullptr) << c.what;
    EXPECT_EQ((*error.data())["reason"], "stale_visual_target");
    EXPECT_EQ((*error.data())["session_pid"], kPid);
    EXPECT_EQ(error.data()->contains("window_id"), c.windowIdInData) << c.what;
  }
  EXPECT_TRUE(capture.resolve(textWidth));
  Json plusId = pixel(1, 1);
  plusId["window_id"] = "+42";
  EXPECT_TRUE(capture.resolve(plusId));
}

TEST(VisualActionTargetTest, ASnapshotWithoutPixelSizeRefusesEveryPixel) {
  Capture capture;
  // The request still states 2560 by 1600, but there is no recorded width to compare it with, so
  // it is refused.
  capture.pixelWidth.reset();
  EXPECT_EQ(errorOf(capture, pixel(1, 1)).description(), kIncomplete);
}

TEST(VisualActionTargetTest, RefusesAWindowThatChanged) {
  struct Case {
    const char* what;
    std::optional<WindowServerWindowGeometry> live;
    std::optional<RectJSON> captured = RectJSON{100, 50, 1280, 800};
  };
  // Cases that leave out captured get the default bounds; only the last one clears them. A width
  // of 1281.5 is 1.5 points over the captured 1280, past the tolerance.
  const std::vector<Case> cases = {
      {"gone", std::nullopt},
      {"other owner", liveWindow({100, 50, 1280, 800}, 999)},
      {"floating layer", liveWindow({100, 50, 1280, 800}, kPid, 3)},
      {"wider by 1.5", liveWindow({100, 50, 1281.5, 800})},
      {"zero height", liveWindow({100, 50, 1280, 0})},
      {"no captured bounds", liveWindow({100, 50, 1280, 800}), std::nullopt},
  };
  for (const Case& c : cases) {
    Capture capture;
    capture.live = c.live;
    capture.bounds = c.captured;
    // Pixel (10, 10) is well inside the screenshot, so the refusal comes from the window check and
    // not from the metadata check.
    ProviderDaemonError error = errorOf(capture, pixel(10, 10));
    EXPECT_EQ(error.description(), kWindowGone) << c.what;
    EXPECT_EQ((*error.data())["window_id"], kWindow) << c.what;
  }
}

TEST(VisualActionTargetTest, RevisionRuleAppliesOnlyWithAllFiveKeys) {
  EXPECT_NO_THROW(validateVisualActionRevision(Json{{"window_x", 1}}, std::nullopt, 5));
  EXPECT_NO_THROW(validateVisualActionRevision(pixel(1, 1), 5, 5));
  try {
    // With all five keys an absent expected revision is refused, and the error data reports it as
    // -1.
    validateVisualActionRevision(pixel(1, 1), std::nullopt, 5);
    ADD_FAILURE();
  } catch (const ProviderDaemonError& error) {
    EXPECT_EQ(error.code(), -32001);
    EXPECT_EQ(*error.data(), (Json{{"reason", "stale_visual_target"},
                                   {"expected_revision", -1},
                                   {"current_revision", 5}}));
  }
  EXPECT_THROW(validateVisualActionRevision(pixel(1, 1), 4, 5), ProviderDaemonError);
}

TEST(VisualActionTargetTest, SizeMatchToleranceIsOnePointInclusive) {
  const RectJSON captured{0, 0, 100, 50};
  // Width differs by 101 - 100 = 1 and height by 50 - 49 = 1, which still passes; 1.5 does not.
  // The origin is not compared, and a negative width counts by its size, so -100 matches 100. A
  // zero width fails even against an equal one.
  EXPECT_TRUE(capturedWindowSizeStillMatches(captured, {0, 0, 101, 49}));
  EXPECT_FALSE(capturedWindowSizeStillMatches(captured, {0, 0, 101.5, 50}));
  EXPECT_TRUE(capturedWindowSizeStillMatches(captured, {10, 10, -100, 50}));
  EXPECT_FALSE(capturedWindowSizeStillMatches(RectJSON{0, 0, 0, 50}, {0, 0, 0, 50}));
  // A NaN origin makes the bounds invalid although the size is fine; a negative width alone does
  // not.
  EXPECT_FALSE(validLiveWindowBounds({std::nan(""), 0, 10, 10}));
  EXPECT_TRUE(validLiveWindowBounds({0, 0, -10, 10}));
}

}  // namespace
}  // namespace tandrel

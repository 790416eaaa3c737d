/*
 * Checks how VirtualCursorBridge turns input effects into JSON records for the cursor overlay. A
 * record goes over a Unix socket when a listener is there, and otherwise into a command file; for
 * cursor commands the file route also waits for the estimated glide. Tests with a
 * TestOverlayListener cover the socket route and its replies, those without one the files. Waits
 * for the glide run on a virtual clock and take no real time, while the receive time-out runs in
 * real time. Further tests cover the choice of target window, the glide estimate, the
 * acknowledgement format and the record encoder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "TestOverlayListener.h"
#include "TestSupport.h"
#include "base/clock.h"
#include "base/cursor_link.h"
#include "base/json.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"
#include "tandrel/bridge/VirtualCursorBridge.h"
#include "tandrel/support/OutputStream.h"

namespace tandrel {
namespace {

using testing::AckMode;
using testing::TempDir;
using testing::TestOverlayListener;

// Positive when b is the later time.
double secondsBetween(base::MonoTime a, base::MonoTime b) {
  return std::chrono::duration<double>(b - a).count();
}

// Fixture with a private directory for the link's paths. clock_ is declared before scopedClock_,
// which is built from it and so has to go first on destruction. Each test makes its bridge as a
// local variable, so the bridge is gone before the members its options point to.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : scopedClock_(clock_) {
    paths_.socket = dir_.file("cursor.sock");
    paths_.pidFile = dir_.file("cursor.pid");
    paths_.cursorCommandFile = dir_.file("cursor-command.json");
    paths_.windowCommandFile = dir_.file("cursor-window.json");
  }

  // A bridge whose overlay directory holds no overlay, so nothing is ever started.
  VirtualCursorBridgeOptions options(bool enabled = true) {
    VirtualCursorBridgeOptions o;
    o.paths = paths_;
    o.enabled = enabled;
    o.overlayDirectory = [this] { return std::optional<std::string>(dir_.path()); };
    // Handed over by address, so the text can be read while the bridge is still alive.
    o.diagnostics = &diagnostics_;
    return o;
  }

  // Virtual seconds: 0.0 means that the bridge asked for no glide wait, whatever the real time
  // spent.
  double elapsedSince(base::MonoTime start) const { return secondsBetween(start, clock_.now()); }

  TempDir dir_;
  CursorLinkPaths paths_;
  base::VirtualClock clock_;
  base::ScopedClock scopedClock_;
  StringOutputStream diagnostics_;
};

// The listener starts before the bridge sends anything, so the socket is found on the first
// command and the file route stays unused.
TEST_F(BridgeTest, AcknowledgedCommandsShareOneConnectionAndNeverWait) {
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  ASSERT_TRUE(listener.ok());
  VirtualCursorBridge bridge(clock_, options());
  const auto start = clock_.now();

  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{10.5, 20, "click"});
  bridge.showVirtualInputOverlay(VirtualInputEffect::Scroll{30, 40, "down"});
  bridge.showVirtualInputOverlay(VirtualInputEffect::Drag{1, 2, 3, 4});

  EXPECT_EQ(listener.connections(), 1);
  // No waiting is needed before this read: the listener records a line before it replies, and the
  // bridge has had its replies by the time the calls return.
  auto records = listener.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["kind"], "click");
  EXPECT_EQ(records[0]["x"], 10.5);
  EXPECT_EQ(records[0]["y"], 20);
  EXPECT_EQ(records[0]["label"], "click");
  EXPECT_FALSE(records[0].contains("windowID"));  // absent, not null
  EXPECT_EQ(records[1]["kind"], "scroll");
  EXPECT_EQ(records[1]["direction"], "down");
  EXPECT_EQ(records[2]["kind"], "drag");
  EXPECT_EQ(records[2]["toY"], 4);
  EXPECT_FALSE(testing::exists(paths_.cursorCommandFile));
  EXPECT_EQ(elapsedSince(start), 0.0);
  // Ids are fresh upper-case UUIDs.
  const std::string id = records[0]["id"];
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_NE(records[0]["id"], records[1]["id"]);
  for (char c : id) EXPECT_FALSE(c >= 'a' && c <= 'z') << id;
  ASSERT_TRUE(bridge.cursorShadow().has_value());
  EXPECT_EQ(*bridge.cursorShadow(), (base::Point{3, 4}));  // a drag rests at its end point
}

TEST_F(BridgeTest, RecordIsOneCompactLine) {
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  VirtualCursorBridge bridge(clock_, options());
  bridge.showVirtualInputOverlay(VirtualInputEffect::Keyboard{5, 6, false, "type"});
  auto lines = listener.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Neither the id nor the label holds a space, so one found here could come only from the JSON
  // layout.
  EXPECT_EQ(lines[0].find(' '), std::string::npos);
  // Optional fields without a value must be left out, not written as null.
  EXPECT_EQ(lines[0].find("null"), std::string::npos);
  auto record = base::json::parse(lines[0]);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["kind"], "keyboard");
  EXPECT_EQ((*record)["label"], "type");
}

// The 300 ms delay is real time and lies below the receive time-out, which the next test places
// between 0.8 and 2.2 s. Both commands therefore get their reply in time and the connection is
// reused.
TEST_F(BridgeTest, AcknowledgementWithinTheTimeOutKeepsTheConnection) {
  TestOverlayListener listener(paths_.socket, AckMode::kLate, std::chrono::milliseconds(300));
  VirtualCursorBridge bridge(clock_, options());
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{2, 2, "click"});
  EXPECT_EQ(listener.connections(), 1);
  EXPECT_EQ(listener.lines().size(), 2u);
}

// Once the record has been written to the socket, the command counts as delivered, even without a
// reply. Sending it again or writing the file as well could show the same click twice.
TEST_F(BridgeTest, LateAcknowledgementCountsAsDoneWithoutRetryFileOrWait) {
  TestOverlayListener listener(paths_.socket, AckMode::kLate, std::chrono::milliseconds(2500));
  VirtualCursorBridge bridge(clock_, options());
  const auto start = clock_.now();
  // Real time has to be measured separately, because the socket's time-out does not move the
  // virtual clock.
  const auto realStart = std::chrono::steady_clock::now();

  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{100, 100, "click"});

  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
  EXPECT_GE(waited, 0.8);  // the receive time-out
  EXPECT_LT(waited, 2.2);  // and not the late reply
  EXPECT_EQ(listener.lines().size(), 1u);
  EXPECT_FALSE(testing::exists(paths_.cursorCommandFile));
  EXPECT_EQ(elapsedSince(start), 0.0);
  // The resting point moves although no acknowledgement came in time.
  EXPECT_EQ(bridge.cursorShadow(), (base::Point{100, 100}));

  // The unanswered connection was closed; the next command opens a new one.
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{200, 100, "click"});
  // The listener's first thread may still be sitting out its 2.5 s delay; the new connection is
  // served at once because it has a thread of its own.
  EXPECT_EQ(listener.connections(), 2);
  EXPECT_EQ(listener.lines().size(), 2u);
}

// A wrong id is treated like a missing reply: the command is taken as delivered, but the
// connection is dropped so that a stray answer can't be matched with a later command.
TEST_F(BridgeTest, ReplyWithAnotherIdClosesTheConnection) {
  TestOverlayListener listener(paths_.socket, AckMode::kOtherId);
  VirtualCursorBridge bridge(clock_, options());
  const auto start = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{2, 2, "click"});
  EXPECT_EQ(listener.connections(), 2);
  EXPECT_EQ(listener.lines().size(), 2u);  // no retry of either
  EXPECT_FALSE(testing::exists(paths_.cursorCommandFile));
  EXPECT_EQ(elapsedSince(start), 0.0);
}

// Each step starts where the previous one rested, and y stays at 100, so the distance is just the
// difference in x: 543 - 103 = 440, then 653 - 543 = 110. The order of the rows is therefore part
// of the test.
TEST_F(BridgeTest, WithoutListenerCursorCommandsGoToTheFileAndWaitTheGlideEstimate) {
  VirtualCursorBridge bridge(clock_, options());
  struct Step {
    double x;
    double expectedWait;
  };
  // First command: no known point. Then 3, 440 (0.4 s capped) and 110 (0.1 s raised)
  // points away from the last resting point.
  const Step steps[] = {{100, 0.25}, {103, 0.08}, {543, 0.35}, {653, 0.12}};
  for (const Step& step : steps) {
    const auto start = clock_.now();
    bridge.showVirtualInputOverlay(VirtualInputEffect::Click{step.x, 100, "click"});
    EXPECT_NEAR(elapsedSince(start), step.expectedWait, 1e-6) << "x=" << step.x;
    // The file holds one record and is replaced by each command, so it must show the current
    // step's x.
    auto written = testing::slurp(paths_.cursorCommandFile);
    ASSERT_TRUE(written);
    auto record = base::json::parse(*written);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["kind"], "click");
    EXPECT_EQ((*record)["x"], step.x);
  }
  // Readable and writable by the owner only.
  EXPECT_EQ(testing::permissions(paths_.cursorCommandFile), 0600u);
  EXPECT_FALSE(testing::exists(paths_.windowCommandFile));
}

// A window outline moves no cursor, so it causes no glide wait and sets no resting point. The
// width of -300 is sent as 300 while x stays 10; the rectangle isn't shifted to start at -290.
TEST_F(BridgeTest, WindowCommandsGoToTheirOwnFileWithoutWaitOrShadow) {
  VirtualCursorBridge bridge(clock_, options());
  const auto start = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Window{base::Rect{10, 20, -300, 200}});
  EXPECT_EQ(elapsedSince(start), 0.0);
  EXPECT_FALSE(bridge.cursorShadow().has_value());
  EXPECT_FALSE(testing::exists(paths_.cursorCommandFile));
  auto written = testing::slurp(paths_.windowCommandFile);
  ASSERT_TRUE(written);
  auto record = base::json::parse(*written);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["kind"], "window");
  EXPECT_EQ((*record)["x"], 10);
  EXPECT_EQ((*record)["w"], 300);  // extents are never negative
  EXPECT_EQ((*record)["h"], 200);
  EXPECT_EQ(testing::permissions(paths_.windowCommandFile), 0600u);
}

// A listener is ready and would accept, so zero connections show that the switch is checked before
// the socket is tried. The missing overlay isn't reported either.
TEST_F(BridgeTest, SwitchedOffDoesNothingAtAll) {
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  VirtualCursorBridge bridge(clock_, options(/*enabled=*/false));
  const auto start = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 2, "click"});
  bridge.showVirtualInputOverlay(VirtualInputEffect::Window{base::Rect{0, 0, 10, 10}});
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_FALSE(testing::exists(paths_.cursorCommandFile));
  EXPECT_FALSE(testing::exists(paths_.windowCommandFile));
  EXPECT_EQ(elapsedSince(start), 0.0);
  EXPECT_TRUE(diagnostics_.text().empty());
}

TEST_F(BridgeTest, KeyboardWithoutPointSendsNothing) {
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  VirtualCursorBridge bridge(clock_, options());
  const auto start = clock_.now();
  // The third value, true here and false in RecordIsOneCompactLine, marks the effect as having no
  // point; the 5, 5 is then ignored. Nothing is sent, waited for or remembered.
  bridge.showVirtualInputOverlay(VirtualInputEffect::Keyboard{5, 5, true, "type"}, 42);
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_EQ(elapsedSince(start), 0.0);
  EXPECT_FALSE(bridge.cursorShadow().has_value());
}

// The encoder refuses NaN and infinity, so neither the socket nor a file gets a record. The cursor
// command still goes through the wait, 0.25 s because no earlier point is known, while the window
// command has none.
TEST_F(BridgeTest, NonFiniteCursorCommandIsNotSentButStillWaitsAndMovesTheShadow) {
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  VirtualCursorBridge bridge(clock_, options());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto start = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{nan, 5, "click"});
  EXPECT_NEAR(elapsedSince(start), 0.25, 1e-6);
  // Only presence is checked: the stored x is NaN, which compares unequal even to itself.
  EXPECT_TRUE(bridge.cursorShadow().has_value());
  const auto next = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Window{base::Rect{0, 0, INFINITY, 5}});
  EXPECT_EQ(elapsedSince(next), 0.0);
  EXPECT_EQ(listener.lines().size(), 0u);
  EXPECT_FALSE(testing::exists(paths_.cursorCommandFile));
  EXPECT_FALSE(testing::exists(paths_.windowCommandFile));
}

TEST_F(BridgeTest, CommandFileIsNotWrittenThroughAPlantedLink) {
  const std::string victim = dir_.file("victim");
  testing::spit(victim, "precious");
  // The command path is now a symbolic link to the other file; writing through it would overwrite
  // that file's contents.
  ASSERT_EQ(::symlink(victim.c_str(), paths_.cursorCommandFile.c_str()), 0);
  VirtualCursorBridge bridge(clock_, options());
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  EXPECT_EQ(testing::slurp(victim), "precious");
  // Looks at the path itself without following links, so it passes only if the link was replaced
  // by a real file.
  EXPECT_TRUE(testing::isRegularFile(paths_.cursorCommandFile));
  EXPECT_EQ(testing::permissions(paths_.cursorCommandFile), 0600u);
}

// A plain file at the socket path must not stop the command; it takes the file route as if no
// listener existed.
TEST_F(BridgeTest, SocketPathThatIsNotASocketIsNotUsed) {
  testing::spit(paths_.socket, "not a socket");
  VirtualCursorBridge bridge(clock_, options());
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  EXPECT_TRUE(testing::exists(paths_.cursorCommandFile));
}

// Four commands, cursor and window alike, give one line in all. The text is compared in full, so a
// second report or a changed wording fails.
TEST_F(BridgeTest, MissingOverlayIsReportedOncePerBridge) {
  VirtualCursorBridge bridge(clock_, options());
  for (int i = 0; i < 3; ++i)
    bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  bridge.showVirtualInputOverlay(VirtualInputEffect::Window{base::Rect{0, 0, 1, 1}});
  EXPECT_EQ(diagnostics_.text(),
            "tandrel: nerolet-overlay missing next to daemon; overlay disabled\n");
}

// Window lookup: which point is asked for, and the largest-window fallback.
class BridgeWindowTest : public BridgeTest {
 protected:
  // Injects both window lookups. The point lookup notes what it was asked and gives the same
  // answer for any point, so a test can tell whether it was consulted; the list is copied into the
  // lambda and outlives the argument.
  VirtualCursorBridgeOptions withWindows(std::vector<CursorWindowCandidate> all,
                                         std::optional<std::uint32_t> atPoint = std::nullopt) {
    VirtualCursorBridgeOptions o = options();
    o.windows.windowContaining = [this, atPoint](std::int32_t pid, base::Point p) {
      askedPid_ = pid;
      askedPoints_.push_back(p);
      return atPoint;
    };
    o.windows.allWindows = [all] { return all; };
    return o;
  }
  // Reads the latest record only. An empty result can mean no record at all as well as a record
  // without the field, so a test that relies on absence should check the record count too.
  std::optional<std::uint32_t> sentWindowId(const TestOverlayListener& listener) {
    auto records = listener.records();
    if (records.empty() || !records.back().contains("windowID")) return std::nullopt;
    return records.back()["windowID"].get<std::uint32_t>();
  }
  std::optional<std::int32_t> askedPid_;
  std::vector<base::Point> askedPoints_;
};

// A drag is looked up where it ends. The outline's centre is x = 100 + 200 / 2 = 200 and y = 50 +
// 100 / 2 = 100.
TEST_F(BridgeWindowTest, DragIsLookedUpAtItsEndAndWindowAtItsCentre) {
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  VirtualCursorBridge bridge(clock_, withWindows({}, 77));
  bridge.showVirtualInputOverlay(VirtualInputEffect::Drag{1, 2, 30, 40}, 9);
  EXPECT_EQ(sentWindowId(listener), 77u);
  bridge.showVirtualInputOverlay(VirtualInputEffect::Window{base::Rect{100, 50, 200, 100}}, 9);
  EXPECT_EQ(sentWindowId(listener), 77u);
  ASSERT_EQ(askedPoints_.size(), 2u);
  EXPECT_EQ(askedPoints_[0], (base::Point{30, 40}));
  EXPECT_EQ(askedPoints_[1], (base::Point{200, 100}));
  EXPECT_EQ(askedPid_, 9);
}

// A point of exactly 0, 0 counts as no point, so the lookup that would answer 77 is not asked.
// Among process 9's layer 0 windows the areas are 10,000, 20,000 and 20,000; window 4 comes before
// its equal, window 5. The two much larger windows drop out by process and by layer.
TEST_F(BridgeWindowTest, ClickAtOriginTakesTheLargestLayerZeroWindowOfTheProcess) {
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  VirtualCursorBridge bridge(
      clock_, withWindows(
                  {
                      {1, 9, 0, base::Rect{0, 0, 100, 100}},
                      {2, 8, 0, base::Rect{0, 0, 5000, 5000}},   // another process
                      {3, 9, 25, base::Rect{0, 0, 4000, 4000}},  // a panel layer
                      {4, 9, 0, base::Rect{0, 0, 200, 100}},
                      {5, 9, 0, base::Rect{10, 10, 100, 200}},  // equal area: the earlier one stays
                  },
                  77));
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{0, 0, "click"}, 9);
  EXPECT_TRUE(askedPoints_.empty());
  EXPECT_EQ(sentWindowId(listener), 4u);
}

// The point lookup is asked once and finds nothing. Window 6 is then taken as the largest although
// its 10 x 10 area doesn't contain 50, 50.
TEST_F(BridgeWindowTest, NoWindowAtThePointFallsBackToTheLargest) {
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  VirtualCursorBridge bridge(clock_, withWindows({{6, 9, 0, base::Rect{0, 0, 10, 10}}}));
  bridge.showVirtualInputOverlay(VirtualInputEffect::Scroll{50, 50, "up"}, 9);
  EXPECT_EQ(askedPoints_.size(), 1u);
  EXPECT_EQ(sentWindowId(listener), 6u);
}

// One window has no width and the other no height, so both areas are 0 and neither qualifies.
TEST_F(BridgeWindowTest, WithoutAWindowOfPositiveAreaTheRecordHasNoWindowId) {
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  VirtualCursorBridge bridge(clock_, withWindows({{6, 9, 0, base::Rect{0, 0, 0, 500}},
                                                  {7, 9, 0, base::Rect{0, 0, 500, 0}}}));
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{0, 0, "click"}, 9);
  // The command is still sent; only its windowID is left out.
  ASSERT_EQ(listener.records().size(), 1u);
  EXPECT_EQ(sentWindowId(listener), std::nullopt);
}

// Both a window at the point and a fallback window are on offer, so the missing windowID comes
// from the absent process id alone.
TEST_F(BridgeWindowTest, WithoutTargetProcessNoWindowIsLookedUp) {
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  VirtualCursorBridge bridge(clock_, withWindows({{6, 9, 0, base::Rect{0, 0, 10, 10}}}, 77));
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{5, 5, "click"});
  EXPECT_TRUE(askedPoints_.empty());
  EXPECT_EQ(sentWindowId(listener), std::nullopt);
}

// Without injected lookups the bridge asks the window server.
TEST_F(BridgeTest, DefaultWindowLookupUsesTheWindowServer) {
  platform::sim::WorldState state;
  state.addApp(900, "Editor");
  state.addWindow(11, 900, base::Rect{0, 0, 400, 300});
  state.addWindow(12, 900, base::Rect{500, 0, 800, 600});
  // Belongs to another process. It is the largest window and covers both 100, 100 and 1900, 1900,
  // so a lookup that ignored the process would return 13.
  state.addWindow(13, 901, base::Rect{0, 0, 2000, 2000});
  // Set up before the bridge is made, since options() injects no lookups and the bridge then turns
  // to this desktop.
  platform::ScopedDesktop desktop(platform::sim::World::inMemory(state));
  TestOverlayListener listener(paths_.socket, AckMode::kAtOnce);
  VirtualCursorBridge bridge(clock_, options());

  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{100, 100, "click"}, 900);
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{0, 0, "click"}, 900);
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1900, 1900, "click"}, 900);
  // Window 12 covers 800 x 600 = 480,000 against 120,000 for window 11, which makes it the
  // fallback for both later clicks.
  auto records = listener.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["windowID"], 11);  // the window at the point
  EXPECT_EQ(records[1]["windowID"], 12);  // no point: the largest of the process
  EXPECT_EQ(records[2]["windowID"], 12);  // nothing at the point: the largest
}

// The estimate is the distance at 1100 points per second, held between 0.12 and 0.35 s: 220 points
// give 0.2, 110 give 0.1 raised to 0.12, and 440 give 0.4 cut to 0.35. Moves below 4 points take
// 0.08, and an unknown start takes 0.25.
TEST(EstimatedGlideSeconds, FollowsDistance) {
  const base::Point origin{0, 0};
  struct Case {
    std::optional<base::Point> last;
    base::Point to;
    double expected;
  };
  // The last two rows keep the result finite for bad input: a NaN distance ends at the lower bound
  // and an infinite one at the upper.
  const Case cases[] = {
      {std::nullopt, {500, 500}, 0.25},
      {origin, {3, 0}, 0.08},
      {origin, {4, 0}, 0.12},  // 4 points is no longer "below 4"
      {origin, {110, 0}, 0.12},
      {origin, {220, 0}, 0.2},
      {origin, {440, 0}, 0.35},
      {origin, {std::numeric_limits<double>::quiet_NaN(), 0}, 0.12},
      {origin, {INFINITY, 0}, 0.35},
  };
  for (const Case& c : cases) {
    // The tolerance covers rounding in the division; the x value in the message names the failing
    // row.
    EXPECT_NEAR(estimatedGlideSeconds(c.last, c.to), c.expected, 1e-12) << c.to.x;
  }
}

// The bridge and the overlay share one definition of the link: the overlay's acknowledgement of
// a record is what the bridge waits for, whatever the id holds.
TEST(CursorLinkContract, TheOverlaysAcknowledgementIsRecognisedForItsRecordOnly) {
  // These ids need JSON escaping or lie outside ASCII. An unescaped line feed would also cut the
  // acknowledgement in two, as the link sends one record per line.
  for (const std::string id : {"7F3A", "quote\"d", "back\\slash", "line\nfeed", "é😀"}) {
    std::string line = base::cursor_link::acknowledgementLine(id);
    ASSERT_EQ(line.back(), '\n');
    // The matcher is given the line without its terminator.
    line.pop_back();
    EXPECT_TRUE(base::cursor_link::acknowledges(line, id)) << line;
    // The whole id has to match; sharing a beginning is not enough.
    EXPECT_FALSE(base::cursor_link::acknowledges(line, id + "x")) << line;
  }
  EXPECT_FALSE(base::cursor_link::acknowledges("not json", "a"));
  // The id must be a JSON string: the number 7 does not acknowledge the id "7".
  EXPECT_FALSE(base::cursor_link::acknowledges(R"({"id":7,"done":true})", "7"));
}

// y, h and the other fields left unset must be missing from the output. The windowID is the
// largest 32-bit unsigned value, 2^32 - 1, which would come out negative if it passed through a
// signed 32-bit type.
TEST(EncodeVirtualCursorCommand, WritesOnlyPresentFieldsAndRefusesNonFinite) {
  VirtualCursorCommand command;
  command.id = "ID";
  command.kind = "window";
  command.x = 1;
  command.w = 2.5;
  command.windowID = 4294967295u;
  auto encoded = encodeVirtualCursorCommand(command);
  ASSERT_TRUE(encoded);
  auto parsed = base::json::parse(*encoded);
  ASSERT_TRUE(parsed);
  // Parsed values are compared, so the layout of the text plays no part.
  EXPECT_EQ(*parsed, base::json::Json::parse(
                         R"({"id":"ID","kind":"window","x":1,"w":2.5,"windowID":4294967295})"));

  // One infinite field refuses the whole command; the encoder does not just leave that field out.
  command.h = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(encodeVirtualCursorCommand(command));
}

}  // namespace
}  // namespace tandrel

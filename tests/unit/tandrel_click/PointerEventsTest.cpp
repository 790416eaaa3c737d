// Background clicks and pointer events, as the event log of the desktop records them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "ClickTestDesk.h"
#include "base/util.h"
#include "platform/cg.h"
#include "tandrel/actions/InputSimulation.h"
#include "tandrel/cli/CommandLine.h"
#include "tandrel/support/CLIError.h"

namespace tandrel::testing {
namespace {

namespace cg = platform::cg;

// One event of a background click as the target should see it. expectSequence() looks for two log
// entries per step.
struct ExpectedStep {
  std::uint32_t type;
  base::Point location;
  std::int64_t eventNumber;
  std::int64_t clickState;
  base::Point windowLocation;
  // Measured between the first posts of two neighbouring steps; the value of the last step is not
  // checked.
  double pauseAfterMs;  // before the next event
};

class BackgroundClickTest : public ClickTest {};

void expectSequence(const std::vector<PostedEvent>& log, const std::vector<ExpectedStep>& steps,
                    std::int32_t pid, std::uint32_t windowId) {
  // Every event goes out twice: the private post, then the public per-process post of the
  // same event object, which the target receives only once.
  ASSERT_EQ(log.size(), steps.size() * 2);
  // The first event supplies the reference value: field 58 must be the same in every event of one
  // click, whatever that value is.
  const std::int64_t stamp = log[0].fields.at(58);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    // Step i sits at entries 2i and 2i+1, so the fifth step of a single click is entries 8 and 9
    // of 10.
    const PostedEvent& first = log[2 * i];
    const PostedEvent& second = log[2 * i + 1];
    EXPECT_EQ(first.route, "skylight");
    EXPECT_EQ(second.route, "pid");
    EXPECT_FALSE(first.duplicate);
    EXPECT_TRUE(second.duplicate);
    // Consecutive sequence numbers prove that no other event slipped in between the two posts of a
    // pair.
    EXPECT_EQ(first.seq + 1, second.seq);
    for (const PostedEvent* e : {&first, &second}) {
      EXPECT_EQ(e->targetPid, pid);
      EXPECT_EQ(e->type, steps[i].type);
      EXPECT_EQ(e->location, steps[i].location);
      ASSERT_TRUE(e->windowLocation.has_value());
      EXPECT_EQ(*e->windowLocation, steps[i].windowLocation);
      EXPECT_EQ(e->fields.at(0), steps[i].eventNumber);
      EXPECT_EQ(e->fields.at(1), steps[i].clickState);
      EXPECT_EQ(e->fields.at(3), 0);
      EXPECT_EQ(e->fields.at(7), 3);
      EXPECT_EQ(e->fields.at(40), pid);
      EXPECT_EQ(e->fields.at(51), windowId);
      EXPECT_EQ(e->fields.at(91), windowId);
      EXPECT_EQ(e->fields.at(92), windowId);
      EXPECT_EQ(e->fields.at(58), stamp);
    }
    if (i + 1 < steps.size()) {
      // The virtual clock moves only by the pauses the code asks for, which is why the tolerance
      // can be this tight.
      const double gapMs = (log[2 * i + 2].monoSeconds - first.monoSeconds) * 1000;
      EXPECT_NEAR(gapMs, steps[i].pauseAfterMs, 1e-6);
    }
  }
}

TEST_F(BackgroundClickTest, SingleClickPostsTheFixedSequenceTwiceEach) {
  install();
  const base::Point p{300, 250};
  // The same point relative to the window, whose origin is (100, 100): 300 - 100 = 200 and 250 -
  // 100 = 150.
  const base::Point local{200, 150};
  const double start = clock.nowSeconds();
  ASSERT_TRUE(skyLightBackgroundClick(services(), kApp, kAppWindow, p, local, 1));
  // The pair at (-1, -1) comes before the real click and has the same click state, 1, but its own
  // event numbers, 1 and 2. The real pair shares number 3.
  expectSequence(events(),
                 {{cg::kCGEventMouseMoved, p, 2, 0, local, 15},
                  {cg::kCGEventLeftMouseDown, {-1, -1}, 1, 1, {-1, -1}, 1},
                  {cg::kCGEventLeftMouseUp, {-1, -1}, 2, 1, {-1, -1}, 100},
                  {cg::kCGEventLeftMouseDown, p, 3, 1, local, 1},
                  {cg::kCGEventLeftMouseUp, p, 3, 1, local, 0}},
                 kApp, kAppWindow);
  // The sum of the pauses: 15 + 1 + 100 + 1 = 117 ms, with nothing waited after the last event.
  EXPECT_NEAR(clock.nowSeconds() - start, 0.117, 1e-6);
  // Still where SetUp() put it: the move event in the sequence goes to the process and leaves the
  // user's pointer alone.
  EXPECT_EQ(mouse(), (base::Point{5, 5}));
}

TEST_F(BackgroundClickTest, TripleClickIsSentAsDoubleClick) {
  install();
  const base::Point p{300, 250};
  const base::Point local{200, 150};
  const double start = clock.nowSeconds();
  // A count of 3 yields only two real pairs, with click states 1 and 2, after the pair at (-1,
  // -1).
  ASSERT_TRUE(skyLightBackgroundClick(services(), kApp, kAppWindow, p, local, 3));
  expectSequence(events(),
                 {{cg::kCGEventMouseMoved, p, 2, 0, local, 15},
                  {cg::kCGEventLeftMouseDown, {-1, -1}, 1, 1, {-1, -1}, 1},
                  {cg::kCGEventLeftMouseUp, {-1, -1}, 2, 1, {-1, -1}, 100},
                  {cg::kCGEventLeftMouseDown, p, 3, 1, local, 1},
                  {cg::kCGEventLeftMouseUp, p, 3, 1, local, 80},
                  {cg::kCGEventLeftMouseDown, p, 3, 2, local, 1},
                  {cg::kCGEventLeftMouseUp, p, 3, 2, local, 0}},
                 kApp, kAppWindow);
  // The 117 ms of a single click, then 80 ms between the clicks and 1 ms inside the second: 198
  // ms.
  EXPECT_NEAR(clock.nowSeconds() - start, 0.198, 1e-6);
}

TEST_F(BackgroundClickTest, MissingPointerSymbolPostsNothing) {
  // Each symbol is missing on its own, so any one of the three must be enough to refuse. The
  // refusal has to come before the first post, or half a sequence would already be out when the
  // caller turns to another way of clicking.
  for (const char* symbol :
       {"SLEventSetIntegerValueField", "CGEventSetWindowLocation", "SLEventPostToPid"}) {
    SCOPED_TRACE(symbol);
    state.symbols.missing = {symbol};
    // Symbols are looked up for each world, so the new missing list takes effect only through a
    // fresh install.
    install();
    EXPECT_FALSE(skyLightBackgroundClick(services(), kApp, kAppWindow, {300, 250}, {200, 150}, 1));
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(BackgroundClickTest, FailedEventCreationPostsNothingAndReportsFailure) {
  // Reporting success here would make the caller skip its public fallback for a click that
  // never happened.
  state.failures.eventCreation = true;
  install();
  EXPECT_FALSE(skyLightBackgroundClick(services(), kApp, kAppWindow, {300, 250}, {200, 150}, 1));
  EXPECT_TRUE(events().empty());
}

class PostMouseClickTest : public ClickTest {};

TEST_F(PostMouseClickTest, PerProcessTripleClickCountsUpWithoutMovingThePointer) {
  install();
  const double start = clock.nowSeconds();
  postMouseClick(services(), {300, 250}, kApp, 3, MouseButtonKind::left, std::nullopt);
  const auto log = events();
  ASSERT_EQ(log.size(), 6u);
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].route, "pid");
    EXPECT_EQ(log[i].type, i % 2 == 0 ? cg::kCGEventLeftMouseDown : cg::kCGEventLeftMouseUp);
    // Down and up of one click share a click state: entries 0 and 1 have 1, entries 2 and 3 have
    // 2, entries 4 and 5 have 3.
    EXPECT_EQ(log[i].fields.at(1), static_cast<std::int64_t>(i / 2 + 1));
    // With no window id given, the window field is absent rather than zero.
    EXPECT_EQ(log[i].fields.count(91), 0u);
  }
  // 60 ms per click and 90 ms more between clicks.
  EXPECT_NEAR(clock.nowSeconds() - start, 3 * 0.06 + 2 * 0.09, 1e-6);
  // A click posted to a process leaves the pointer in place, unlike the global click below.
  EXPECT_EQ(mouse(), (base::Point{5, 5}));
}

TEST_F(PostMouseClickTest, ButtonsUseTheirOwnEventTypes) {
  struct Case {
    MouseButtonKind button;
    std::uint32_t down, up;
  };
  for (const Case& c :
       {Case{MouseButtonKind::right, 3, 4}, Case{MouseButtonKind::middle, 25, 26}}) {
    // A new world starts with an empty event log, so the size check below holds for the second
    // button as well.
    install();
    // A click count of 0 still gives one down and one up with click state 1. The window id 77
    // belongs to no window of this desktop and is passed on as given.
    postMouseClick(services(), {300, 250}, kApp, 0, c.button, 77u);
    const auto log = events();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].type, c.down);
    EXPECT_EQ(log[1].type, c.up);
    EXPECT_EQ(log[0].fields.at(1), 1);
    EXPECT_EQ(log[0].fields.at(91), 77);
    EXPECT_EQ(log[0].fields.at(92), 77);
  }
}

TEST_F(PostMouseClickTest, GlobalClickMovesThePointerFirst) {
  install();
  // Without a pid the events enter the global stream, where the pointer's own position matters.
  // Hence three events for one click: the move, the down and the up.
  postMouseClick(services(), {300, 250}, std::nullopt, 1, MouseButtonKind::left, std::nullopt);
  const auto log = events();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].type, cg::kCGEventMouseMoved);
  // The move belongs to no click, so its click state is 0 and not 1.
  EXPECT_EQ(log[0].fields.at(1), 0);
  for (const auto& e : log) EXPECT_EQ(e.route, "hid");
  EXPECT_EQ(mouse(), (base::Point{300, 250}));
}

TEST_F(PostMouseClickTest, AbsurdClickCountIsRefusedBeforeAnythingIsPosted) {
  install();
  // The count is checked up front. A limit noticed only inside the loop would leave clicks already
  // delivered when the error is thrown.
  EXPECT_THROW(postMouseClick(services(), {300, 250}, kApp, 1'000'000'000, MouseButtonKind::left,
                              std::nullopt),
               CLIError);
  EXPECT_TRUE(events().empty());
}

TEST_F(PostMouseClickTest, EventCreationFailureLeavesNoButtonDown) {
  state.failures.eventCreation = true;
  install();
  try {
    postMouseClick(services(), {300, 250}, kApp, 2, MouseButtonKind::left, std::nullopt);
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "Could not create mouse event");
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(PostMouseClickTest, MissingSourceFails) {
  // The source is created apart from the events and has its own message, so the two failures can
  // be told apart.
  state.failures.eventSourceCreation = true;
  install();
  try {
    postMouseClick(services(), {300, 250}, kApp, 1, MouseButtonKind::left, std::nullopt);
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "Could not create mouse event source");
  }
}

TEST(MouseButtonKindTest, ReadsNamesAsDocumented) {
  EXPECT_EQ(mouseButtonKind(std::nullopt), MouseButtonKind::left);
  EXPECT_EQ(mouseButtonKind(std::string("")), MouseButtonKind::left);
  // Blank text counts as no button given and falls back to left.
  EXPECT_EQ(mouseButtonKind(std::string("  \n")), MouseButtonKind::left);
  EXPECT_EQ(mouseButtonKind(std::string("RIGHT")), MouseButtonKind::right);
  EXPECT_EQ(mouseButtonKind(std::string("middle")), MouseButtonKind::middle);
  try {
    // Only wholly blank text is forgiven: a real name with a space around it is refused. The
    // message quotes the input as it came, which is why two spaces follow the colon.
    mouseButtonKind(std::string(" left"));
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "Unsupported mouse button:  left. Use left, right, or middle.");
  }
}

class DragAndScrollTest : public ClickTest {};

TEST_F(DragAndScrollTest, DragStepsEndExactlyAtTheTarget) {
  // 0 steps is treated as 1, so the logs hold 3, 3 and 6 events: the down, the drags and the up.
  for (std::int64_t steps : {0, 1, 4}) {
    install();
    postMouseDrag(services(), {100, 100}, {200, 300}, kApp, steps, std::nullopt);
    const auto log = events();
    const std::size_t dragged = static_cast<std::size_t>(std::max<std::int64_t>(steps, 1));
    ASSERT_EQ(log.size(), dragged + 2);
    EXPECT_EQ(log.front().type, cg::kCGEventLeftMouseDown);
    // Entry 0 is the down, so the index equal to the number of drags is the last drag, at entry 4
    // for 4 steps.
    EXPECT_EQ(log[dragged].type, cg::kCGEventLeftMouseDragged);
    // Compared exactly: the last step must land on the target itself, without a rounding remainder
    // from the interpolation.
    EXPECT_EQ(log[dragged].location, (base::Point{200, 300}));
    EXPECT_EQ(log.back().type, cg::kCGEventLeftMouseUp);
  }
}

TEST_F(DragAndScrollTest, AbsurdDragStepsAreRefused) {
  install();
  EXPECT_THROW(postMouseDrag(services(), {0, 0}, {1, 1}, kApp, 1'000'000, std::nullopt), CLIError);
  EXPECT_TRUE(events().empty());
}

TEST_F(DragAndScrollTest, ScrollPathsAndCounts) {
  // Takes away the private post, so that postScroll() has to use the public routes whose names it
  // returns.
  state.symbols.missing = {"SLEventPostToPid"};
  install();
  // The direction is trimmed and read without regard to case. 2.2 pages become 3 wheel events, so
  // a part of a page counts as a whole one. With a pid there is no move in front.
  EXPECT_EQ(postScroll(services(), {300, 250}, " Up ", 2.2, kApp, std::nullopt),
            "cgevent_pid_wheel");
  auto log = events();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].type, cg::kCGEventScrollWheel);
  // Empties the log within the same world, so the next size counts the global scroll alone.
  world->clearEvents();
  // A negative page count still gives one wheel event; it does not reverse the direction.
  EXPECT_EQ(postScroll(services(), {300, 250}, "down", -1, std::nullopt, std::nullopt),
            "cgevent_global_wheel");
  log = events();
  ASSERT_EQ(log.size(), 2u);  // the move, then one wheel event
  EXPECT_EQ(log[0].type, cg::kCGEventMouseMoved);
}

TEST_F(DragAndScrollTest, SkyLightWheelGoesToTheTargetWindowsOwner) {
  install();
  // The window belongs to the other process while the call names kApp as pid. The owner given here
  // wins, since the wheel event has to reach the process that draws the window.
  const BackgroundTargetWindow other{kOtherWindow, kOtherApp, {800, 100}, {800, 100, 300, 300}};
  EXPECT_EQ(postScroll(services(), {900, 200}, "UP", 1, kApp, other), "skylight_wheel");
  for (const auto& e : events()) EXPECT_EQ(e.targetPid, kOtherApp);
}

TEST_F(DragAndScrollTest, ScrollRefusesBadInputBeforePosting) {
  install();
  try {
    postScroll(services(), {300, 250}, "forward", 1, kApp, std::nullopt);
    FAIL();
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "Unsupported scroll direction: forward");
  }
  // Neither an infinite nor a huge finite page count may reach the conversion to a number of
  // events, so both are refused.
  EXPECT_THROW(postScroll(services(), {300, 250}, "up", INFINITY, kApp, std::nullopt), CLIError);
  EXPECT_THROW(postScroll(services(), {300, 250}, "up", 1e12, kApp, std::nullopt), CLIError);
  EXPECT_TRUE(events().empty());
}

class SelfTestTest : public ClickTest {
 protected:
  std::string out;
  void SetUp() override {
    // Builds the two applications that every self-test needs; the override would otherwise hide
    // that step.
    ClickTest::SetUp();
    out = (std::filesystem::temp_directory_path() /
           ("tandrel-selftest-" + base::uuidLower() + ".txt"))
              .string();
  }
  void TearDown() override {
    // A test that never wrote a report passes here too: remove() returns false for a missing file
    // and does not throw.
    std::filesystem::remove(out);
    ClickTest::TearDown();
  }
  // The placeholder makes an absent report differ from an empty one in the failure text.
  std::string report() { return base::readFile(out).value_or("<missing>"); }
  void run(std::vector<std::string> extra) {
    // The arguments go through the real parser, so these tests cover parsing, the run and the
    // written report together.
    std::vector<std::string> args = {"background-selftest", "--out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    runBackgroundSelfTest(services(), backgroundSelfTestRequest(args));
  }
};

TEST_F(SelfTestTest, PidOnlyClicksTheCentreOfTheLargestWindow) {
  // 50 x 50 against the 600 x 400 of window 41, so window 41 is chosen and its centre is (100 +
  // 300, 100 + 200).
  state.addWindow(43, kApp, {0, 0, 50, 50});
  install();
  run({"--pid", std::to_string(kApp)});
  EXPECT_EQ(report(), "trusted=true window=41 point=400,300 skylight=true posted=true\n");
  const auto log = events();
  ASSERT_FALSE(log.empty());
  // The same centre relative to the window: half of 600 by 400.
  EXPECT_EQ(*log.back().windowLocation, (base::Point{300, 200}));
}

TEST_F(SelfTestTest, WindowOfAnotherProcessStillPostsToThePid) {
  install();
  // Naming the window decides only the point, (800 + 150, 100 + 150). The process to post to still
  // comes from the pid argument.
  run({"--pid", std::to_string(kApp), "--window", std::to_string(kOtherWindow)});
  EXPECT_EQ(report(), "trusted=true window=42 point=950,250 skylight=true posted=true\n");
  for (const auto& e : events()) EXPECT_EQ(e.targetPid, kApp);
}

TEST_F(SelfTestTest, PointOverNoWindowReportsNone) {
  state.trust.accessibility = false;
  install();
  // (5, 5) lies in neither window, as both start at y = 100. No post is tried, and the report says
  // "no" where a tried post that failed says "false".
  run({"--pid", std::to_string(kApp), "--x", "5", "--y", "5"});
  EXPECT_EQ(report(), "trusted=false window=none posted=no\n");
  EXPECT_TRUE(events().empty());
}

TEST_F(SelfTestTest, PointIsTruncatedTowardZeroAndMissingSymbolsAreReported) {
  state.symbols.missing = {"CGEventSetWindowLocation"};
  install();
  // Rounding down would give -21 for the second coordinate. The point also lies outside window 41,
  // but a window named outright is used without looking for one under the point.
  run({"--pid", std::to_string(kApp), "--window", "41", "--x", "100.9", "--y", "-20.7"});
  EXPECT_EQ(report(), "trusted=true window=41 point=100,-20 skylight=false posted=false\n");
}

TEST_F(SelfTestTest, BadPidAndInfinitePointAreRefused) {
  install();
  // No pid, a number with trailing text and a number beyond 32 bits all end in the same message,
  // so none is cut down to a usable but wrong pid.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"--pid", "12x"}, {"--pid", "99999999999"}}) {
    try {
      run(extra);
      FAIL();
    } catch (const CLIError& error) {
      EXPECT_STREQ(error.what(), "background-selftest requires --pid <target-pid>");
    }
  }
  // Infinity parses as a number but has no integer to truncate to, so it must be stopped before
  // the conversion.
  EXPECT_THROW(run({"--pid", std::to_string(kApp), "--x", "inf", "--y", "1"}), CLIError);
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tandrel::testing

/*
 * Runs IslandController against an in-memory panel and desktop and a virtual clock, then checks
 * where the panel sits, whether it is on screen and what the shared IslandState holds. With its
 * screens set up, a test calls start(), which builds the controller and places the panel; after
 * that it sends messages, changes the screen list or plays a drag through IslandGestures. Delayed
 * work is reached by advancing scheduler_. Screen y grows upwards, so a panel at the top of a
 * 1080-point screen has y = 1080 - 458 = 622. The last test drives IslandGestures without a
 * controller.
 */
#include <gtest/gtest.h>

#include "VirtualScheduler.h"
#include "island/IslandController.h"
#include "island/IslandGestures.h"

namespace island {
namespace {

using testing::VirtualScheduler;

class FakePanel final : public IslandPanel {
 public:
  base::Rect frame() const override { return frame_; }
  void setFrameOrigin(base::Point origin) override { frame_.origin = origin; }
  void orderFrontRegardless() override {
    onScreen = true;
    ++fronted;
  }
  void orderOut() override { onScreen = false; }
  void setAlphaValue(double a) override { alpha = a; }

  // The expected origins depend on this size: half the width, 390, centres the panel and the
  // height, 458, hangs it from the top edge.
  base::Rect frame_{0, 0, 780, 458};
  bool onScreen = false;
  int fronted = 0;
  double alpha = 1;
};

class FakeDesktop final : public IslandDesktop {
 public:
  std::vector<ScreenDescription> screens() const override { return screens_; }
  // The result is an index into screens(), so main_ has to stay below the size of screens_
  // whenever a test shortens the list; an empty list gives nullopt.
  std::optional<std::size_t> mainScreen() const override {
    return screens_.empty() ? std::nullopt : std::optional<std::size_t>(main_);
  }
  base::Point mouseLocation() const override { return mouse_; }

  std::vector<ScreenDescription> screens_;
  std::size_t main_ = 0;
  base::Point mouse_;
};

const ScreenDescription kPlain{{0, 0, 1920, 1080}, 0, {}, {}, 1};
// The 650 and 660 points beside the notch leave 1512 - 650 - 660 = 202, and the tests expect a
// notchWidth of 206, 4 more. As the two sides differ, the notch's centre lies 5 points left of the
// screen's, at 751 instead of 756.
const ScreenDescription kNotched{{1920, 0, 1512, 982}, 32, 650, 660, 2};

class IslandControllerTest : public ::testing::Test {
 protected:
  // Copies the notch values into state_ before the controller exists, so that the first placement
  // already sees them. Without a screen a default NotchInfo is used.
  void start(std::optional<ScreenDescription> screen) {
    const NotchInfo notch = screen ? detectNotchInfo(*screen) : NotchInfo{};
    state_.hasNotch = notch.hasNotch;
    state_.notchWidth = notch.notchWidth;
    state_.notchHeight = notch.notchHeight;
    controller_ = std::make_unique<IslandController>(state_, panel_, desktop_, scheduler_, screen,
                                                     notch, [this] { ++terminated_; });
    controller_->placeAtStart();
  }
  // A drag by the pointer from `from` to `to` (global points). The gesture starts 5 points
  // below `from`, where the panel's offset from the pointer is taken.
  void drag(base::Point from, base::Point to) {
    IslandGestures gestures(state_);
    desktop_.mouse_ = from;
    gestures.pointerDown(from, false);
    // The first step, 5 points down, passes the 4-point limit that separates a tap from a drag.
    // The mouse location is updated before each gesture call because the panel's position is
    // worked out from the desktop's pointer, not only from the point handed to the gesture.
    for (base::Point p : {base::Point{from.x, from.y - 5}, to}) {
      desktop_.mouse_ = p;
      gestures.pointerDragged(p);
    }
    gestures.pointerUp(to);
  }

  base::VirtualClock clock_;
  VirtualScheduler scheduler_{clock_};
  IslandState state_{{&scheduler_, nullptr, nullptr}};
  FakePanel panel_;
  FakeDesktop desktop_;
  // Declared after the state, panel, desktop and scheduler it is given, so it is destroyed before
  // them.
  std::unique_ptr<IslandController> controller_;
  int terminated_ = 0;
};

TEST_F(IslandControllerTest, StartsAtTheTopOfItsScreen) {
  desktop_.screens_ = {kPlain, kNotched};
  start(kNotched);
  // 1920 + 756 - 390 - 5, 982 - 458.
  EXPECT_EQ(panel_.frame().origin, (base::Point{2281, 524}));
  EXPECT_TRUE(panel_.onScreen);
}

TEST_F(IslandControllerTest, StartingWithoutAScreenThenOneAppears) {
  start(std::nullopt);
  EXPECT_EQ(panel_.frame().origin, (base::Point{0, 0}));
  state_.handleHoverEnter();
  state_.toggleDetach();
  state_.toggleDetach();  // reattaching with no screen anywhere does nothing
  desktop_.screens_ = {kNotched};
  // A controller that started with no screen adopts the one that appears: the panel is placed and
  // the notch values in state_ are refreshed, just as if it had started there.
  controller_->screensChanged();
  EXPECT_EQ(controller_->currentScreen(), kNotched);
  EXPECT_EQ(panel_.frame().origin, (base::Point{2281, 524}));
  EXPECT_TRUE(state_.hasNotch);
  EXPECT_EQ(state_.notchWidth, 206);
}

TEST_F(IslandControllerTest, LosingTheScreenMovesTheIslandToTheMainScreen) {
  desktop_.screens_ = {kPlain, kNotched};
  start(kNotched);
  desktop_.screens_ = {kPlain};
  controller_->screensChanged();
  EXPECT_EQ(controller_->currentScreen(), kPlain);
  // Centred on the plain screen: 1920 / 2 - 390 = 570 and 1080 - 458 = 622. The notch width falls
  // back to 224 on a screen without a notch.
  EXPECT_EQ(panel_.frame().origin, (base::Point{570, 622}));
  EXPECT_FALSE(state_.hasNotch);
  EXPECT_EQ(state_.notchWidth, 224);
}

TEST_F(IslandControllerTest, ShowWithinTheHideDelayKeepsThePanel) {
  desktop_.screens_ = {kPlain};
  start(kPlain);
  controller_->handle(AnimateMessage{"hide"});
  EXPECT_FALSE(state_.isVisible());
  scheduler_.advance(0.2);
  controller_->handle(AnimateMessage{});
  // Goes well past the 0.35 s at which the hide would have removed the panel, so a removal that
  // the show had failed to cancel would be caught here.
  scheduler_.advance(1);
  EXPECT_TRUE(state_.isVisible());
  EXPECT_TRUE(panel_.onScreen);
  EXPECT_EQ(panel_.alpha, 1);
}

TEST_F(IslandControllerTest, HideTakesThePanelOffAfterTheFade) {
  desktop_.screens_ = {kPlain};
  start(kPlain);
  // A direction that is present but is not exactly "show" hides, including the empty string and
  // the capitalised "Show"; a message with no direction at all shows, as the test above relies on.
  for (const char* direction : {"hide", "", "Show"}) {
    controller_->handle(AnimateMessage{std::string(direction)});
    // The two steps bracket the 0.35 s delay: still on screen at 0.34 s, gone at 0.36 s. The state
    // turns invisible without waiting for that.
    scheduler_.advance(0.34);
    EXPECT_TRUE(panel_.onScreen) << direction;
    scheduler_.advance(0.02);
    EXPECT_FALSE(panel_.onScreen) << direction;
    EXPECT_FALSE(state_.isVisible());
    controller_->handle(AnimateMessage{"show"});
    EXPECT_TRUE(panel_.onScreen);
    EXPECT_TRUE(state_.isVisible());
  }
  // Two hides in a row: one panel removal, 0.35 s after the later one.
  controller_->handle(AnimateMessage{"hide"});
  scheduler_.advance(0.3);
  controller_->handle(AnimateMessage{"hide"});
  // Now 0.4 s after the first hide, whose removal would have been due at 0.35 s. The second hide
  // moved it to 0.3 + 0.35 = 0.65 s, which the next advance, to 0.7 s, passes.
  scheduler_.advance(0.1);
  EXPECT_TRUE(panel_.onScreen);
  scheduler_.advance(0.3);
  EXPECT_FALSE(panel_.onScreen);
}

TEST_F(IslandControllerTest, ModeMessages) {
  desktop_.screens_ = {kPlain};
  start(kPlain);
  state_.setMode(IslandMode::expanded);
  controller_->handle(ComputerUseModeMessage{});
  // Neither a missing action nor "enter" changes an expanded island; only "exit" makes it compact
  // here.
  controller_->handle(ComputerUseModeMessage{"enter"});
  EXPECT_EQ(state_.mode(), IslandMode::expanded);
  controller_->handle(ComputerUseModeMessage{"exit"});
  EXPECT_EQ(state_.mode(), IslandMode::compact);
  state_.setMode(IslandMode::expanded);
  controller_->handle(ResetModeMessage{});
  EXPECT_EQ(state_.mode(), IslandMode::compact);
  IslandLabels labels;
  labels.btnHide = "Verbergen";
  controller_->handle(LabelsMessage{labels});
  EXPECT_EQ(state_.labels().btnHide, "Verbergen");
  // A message without labels leaves the current ones in place instead of resetting them to the
  // defaults.
  controller_->handle(LabelsMessage{});
  EXPECT_EQ(state_.labels().btnHide, "Verbergen");
  controller_->handle(QuitMessage{});
  EXPECT_EQ(terminated_, 1);
}

TEST_F(IslandControllerTest, SetScreenWhileDetachedMovesOnlyOnReattach) {
  desktop_.screens_ = {kPlain, kNotched};
  start(kPlain);
  state_.toggleDetach();
  panel_.setFrameOrigin({300, 100});
  // While detached, the new screen and its notch values take effect at once but the panel stays
  // where the user put it. Reattaching then uses the new screen.
  controller_->handle(SetScreenMessage{2});
  EXPECT_EQ(controller_->currentScreen(), kNotched);
  EXPECT_EQ(state_.notchWidth, 206);
  EXPECT_EQ(panel_.frame().origin, (base::Point{300, 100}));
  state_.toggleDetach();  // the attach button
  EXPECT_EQ(panel_.frame().origin, (base::Point{2281, 524}));

  // Attached, the move is immediate; an unknown id goes to the main screen.
  desktop_.main_ = 0;
  controller_->handle(SetScreenMessage{77});
  EXPECT_EQ(panel_.frame().origin, (base::Point{570, 622}));
  EXPECT_EQ(state_.notchWidth, 224);
}

TEST_F(IslandControllerTest, DragFollowsThePointerAndSnapsBack) {
  desktop_.screens_ = {kPlain, kNotched};
  start(kPlain);
  state_.toggleDetach();
  // The panel follows the pointer from where the drag started, without jumping to it.
  drag({670, 700}, {370, 400});
  // The offset is taken at (670, 695) with the panel at (570, 622), which gives (-100, -73); added
  // to the pointer at (370, 400) that makes (270, 327).
  EXPECT_EQ(panel_.frame().origin, (base::Point{270, 327}));
  EXPECT_TRUE(state_.isDetached());
  EXPECT_FALSE(state_.snapPreview());

  // Back up to 10 points below the top of the screen, 50 points off centre: it snaps.
  std::vector<bool> previews;
  // Set after the first drag, so previews holds only the second one's changes: on as the panel
  // nears its place, off again on release.
  state_.setObserver([&](Field f, const std::optional<Spring>&) {
    if (f == Field::snapPreview) previews.push_back(state_.snapPreview());
  });
  // The offset is now (270 - 370, 327 - 395) = (-100, -68), so the panel reaches (620, 612). Its
  // top is at 612 + 458 = 1070 and its centre at 620 + 390 = 1010, against 1080 and 960 for the
  // screen.
  drag({370, 400}, {720, 680});
  EXPECT_FALSE(state_.isDetached());
  EXPECT_EQ(previews, (std::vector<bool>{true, false}));
  EXPECT_EQ(panel_.frame().origin, (base::Point{570, 622}));
}

TEST_F(IslandControllerTest, AttachedIslandIsNeitherDraggedNorTapped) {
  desktop_.screens_ = {kPlain};
  start(kPlain);
  const base::Point before = panel_.frame().origin;
  drag({700, 1070}, {400, 500});
  EXPECT_EQ(panel_.frame().origin, before);
  IslandGestures gestures(state_);
  gestures.pointerDown({700, 1070}, false);
  // The gesture still reports a tap, but an attached island does not expand on it.
  EXPECT_EQ(gestures.pointerUp({700, 1070}), IslandGestures::Press::tap);
  EXPECT_EQ(state_.mode(), IslandMode::compact);
}

TEST(IslandGesturesTest, ShortMovesAreTapsAndControlsKeepTheirPresses) {
  IslandState state({});
  std::vector<bool> moves;
  state.onMovePanel = [&](bool ended) { moves.push_back(ended); };
  // Detached first, because taps and drags have no effect on an attached island.
  state.toggleDetach();
  IslandGestures g(state);

  g.pointerDown({10, 10}, false);
  g.pointerDragged({12, 12});
  // The release is about 3.6 points from the press, under the limit of 4, so the press counts as a
  // tap and expands the island.
  EXPECT_EQ(g.pointerUp({13, 12}), IslandGestures::Press::tap);
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(state.mode(), IslandMode::expanded);

  g.pointerDown({10, 10}, true);
  // A press that began on a control is reported as such and does not toggle the mode.
  EXPECT_EQ(g.pointerUp({11, 11}), IslandGestures::Press::control);
  EXPECT_EQ(state.mode(), IslandMode::expanded);

  // Once the pointer has moved 4 points the drag wins, even over a control.
  g.pointerDown({10, 10}, true);
  g.pointerDragged({14, 10});
  g.pointerDragged({20, 10});
  EXPECT_EQ(g.pointerUp({20, 10}), IslandGestures::Press::drag);
  // One call for each drag step, with false, and a last one with true on release. The release also
  // ends the press, so a second pointerUp finds none.
  EXPECT_EQ(moves, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(g.pointerUp({20, 10}), IslandGestures::Press::none);
}

}  // namespace
}  // namespace island

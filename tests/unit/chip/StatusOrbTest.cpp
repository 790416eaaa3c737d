// The status orb on a desktop in memory under the virtual clock: where it appears, the spin and
// hue cycle, done's green circle and its fade 0.7 s later, hiding, and a later "working" that
// cancels what an earlier "done" or hide set going.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/clock.h"
#include "chip/Scheduler.h"
#include "chip/StatusOrb.h"
#include "platform/Desktop.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/LayerRenderer.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"
#include "support/ViewPicture.h"

namespace chip {
namespace {

using namespace std::chrono_literals;
namespace ak = platform::appkit;
namespace sim = platform::sim;

// These tests send working, done and hide to a StatusOrb and look at its panel, its layer
// animations and its composed pixels as virtual time passes. runFor turns the main loop, so
// delayed work and fades take place; clock.advance only moves the time, which is enough to sample
// the spin or the hue at a chosen moment. The application finishes launching before the orb is
// made. Each test starts with a hidden orb and ends by dropping it and letting the loop run on.
class StatusOrbTest : public support::MemoryDesktopTest {
 protected:
  StatusOrbTest()
      : MemoryDesktopTest(
            support::oneScreenWorld({0, 0, 1000, 800}, 1, base::Rect{0, 25, 1000, 775})) {}

  MainQueueScheduler scheduler;
  std::shared_ptr<StatusOrb> orb;

  void SetUp() override {
    ak::Application::shared().finishLaunching();
    orb = StatusOrb::make(scheduler);
  }
  void TearDown() override {
    orb.reset();
    // Two seconds outlast the 0.7 s wait after done and the 0.3 s fade, so work left by one test
    // runs out here with the orb already dropped.
    platform::RunLoop::main().runFor(2s);
  }
  void runFor(base::Duration d) { platform::RunLoop::main().runFor(d); }
  ak::Panel& panel() { return *orb->panel(); }
  bool spinning() { return orb->arc().animation(kSpinKey) && orb->arc().animation(kHueKey); }

  // The orb's view composed now at scale 4; reads the alpha and colour at a point of the view
  // (origin bottom-left).
  struct Pixel {
    int a, r, g, b;
  };
  // Composes the layer tree at the clock's current time, so a running animation shows at its
  // present angle and colour. The panel's own alpha plays no part: the ring can be read right
  // after working(), while the panel is still at 0.
  Pixel pixelAt(double x, double y) {
    const support::ViewPicture picture(
        kOrbSize, kOrbSize,
        [&](cairo_t* cr) {
          platform::ca::renderLayerTree(cr, panel().contentView()->layer(), clock.nowSeconds());
        },
        4);
    // One packed value, with alpha in the top byte, then red, green and blue.
    const std::uint32_t v = picture.at(x, y);
    return {static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
            static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
  }
};

// A point on the ring at an angle (radians, counter-clockwise from the right, y up).
base::Point ring(double angle) {
  // The centre of the 22-point view is (11, 11) and the ring's radius 7.5, so the top, at pi/2, is
  // (11, 18.5).
  return {11 + 7.5 * std::cos(angle), 11 + 7.5 * std::sin(angle)};
}

TEST_F(StatusOrbTest, WorkingFadesASpinningRingInAtTheTopRight) {
  EXPECT_FALSE(panel().isVisible());
  orb->working();
  EXPECT_TRUE(orb->isShowing());
  EXPECT_TRUE(panel().isVisible());
  // The panel's y runs upward, so the visible frame, 25 points below the screen's top, ends at 800
  // - 25 = 775. 44 is the orb's 22 points plus a margin of 22, which puts the origin at (956,
  // 731).
  EXPECT_EQ(panel().frame(), base::Rect(1000 - 44, 775 - 44, 22, 22));
  EXPECT_EQ(panel().alphaValue(), 0);
  EXPECT_TRUE(spinning());
  EXPECT_FALSE(orb->showsDoneShape());
  runFor(300ms);
  EXPECT_EQ(panel().alphaValue(), 1);
  EXPECT_TRUE(panel().ignoresMouseEvents());
  EXPECT_EQ(panel().level(), 3);
}

TEST_F(StatusOrbTest, TheRingIsThreeQuartersInTheWorkingColourWithTheGapBottomRight) {
  orb->working();
  const Pixel top = pixelAt(ring(M_PI / 2).x, ring(M_PI / 2).y);
  EXPECT_GT(top.a, 150);
  EXPECT_GT(top.g, top.r + 60) << "teal";
  EXPECT_EQ(pixelAt(ring(-M_PI / 4).x, ring(-M_PI / 4).y).a, 0) << "the gap";
  EXPECT_EQ(pixelAt(11, 11).a, 0) << "no fill";
  // A quarter turn later (clockwise) the gap is bottom-left.
  clock.advance(
      std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(1.15 / 4)));
  // A full turn takes 1.15 s. A quarter of it clockwise moves the gap from -pi/4 to -3 pi/4.
  EXPECT_EQ(pixelAt(ring(-3 * M_PI / 4).x, ring(-3 * M_PI / 4).y).a, 0);
  EXPECT_GT(pixelAt(ring(-M_PI / 4).x, ring(-M_PI / 4).y).a, 150);
}

TEST_F(StatusOrbTest, TheStrokeCyclesThroughTealBlueAndVioletEvery3Point2Seconds) {
  orb->working();
  // The stroke's distance from a colour after a further while.
  const auto offAfter = [&](double seconds, ak::Color expected) {
    clock.advance(
        std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds)));
    const auto v = orb->arc().presentationValue("strokeColor");
    // A missing value counts as a distance of 1, far over the 0.01 allowed, so a stroke without a
    // colour fails.
    if (!v) return 1.0;
    const auto c = std::get<ak::Color>(*v);
    return std::max({std::abs(c.red - expected.red), std::abs(c.green - expected.green),
                     std::abs(c.blue - expected.blue), std::abs(c.alpha - expected.alpha)});
  };
  EXPECT_LT(offAfter(0, kOrbWorkingColor), 0.01);
  EXPECT_LT(offAfter(3.2 / 3, kOrbSecondColor), 0.01);
  EXPECT_LT(offAfter(3.2 / 3, kOrbThirdColor), 0.01);
  // The steps add up: 3.2/3 twice, then 3.2/3 + 3.2, makes 6.4 s, exactly two cycles.
  EXPECT_LT(offAfter(3.2 / 3 + 3.2, kOrbWorkingColor), 0.01) << "and round again";
}

TEST_F(StatusOrbTest, WorkingTwiceAppearsOnceWithOneSpin) {
  orb->working();
  runFor(300ms);
  const auto* spin = orb->arc().animation(kSpinKey);
  orb->working();
  // The same animation object is still there, so the second working() did not restart the turn.
  EXPECT_EQ(orb->arc().animation(kSpinKey), spin);
  EXPECT_EQ(panel().alphaValue(), 1) << "no second fade-in";
}

TEST_F(StatusOrbTest, DoneShowsAStillGreenCircleAndFadesOutLater) {
  orb->working();
  runFor(300ms);
  orb->done();
  EXPECT_FALSE(spinning());
  EXPECT_TRUE(orb->showsDoneShape());
  EXPECT_EQ(orb->arc().strokeColor(), kOrbDoneColor);
  const Pixel gap = pixelAt(ring(-M_PI / 4).x, ring(-M_PI / 4).y);
  EXPECT_GT(gap.a, 200) << "a full circle";
  EXPECT_GT(gap.g, gap.r + 60);
  // Just short of the 0.7 s wait. The next step reaches 850 ms, halfway through the fade: the orb
  // no longer counts as showing, but its panel is still visible. The last one reaches 1150 ms,
  // past the fade's end at 1000.
  runFor(690ms);
  EXPECT_TRUE(orb->isShowing());
  EXPECT_EQ(panel().alphaValue(), 1);
  runFor(160ms);
  EXPECT_FALSE(orb->isShowing());
  EXPECT_LT(panel().alphaValue(), 1);
  EXPECT_TRUE(panel().isVisible()) << "fading";
  runFor(300ms);
  EXPECT_FALSE(panel().isVisible());
  EXPECT_FALSE(orb->showsDoneShape()) << "the next working shows three quarters again";
  EXPECT_FALSE(platform::ca::display::hasAnimations()) << "nothing runs while the orb is hidden";
}

TEST_F(StatusOrbTest, DoneOrHideWhileHiddenDoNothing) {
  orb->done();
  orb->hide();
  // Long enough for a wrongly scheduled fade or shape change to show itself.
  runFor(2s);
  EXPECT_FALSE(panel().isVisible());
  EXPECT_FALSE(orb->showsDoneShape());
}

TEST_F(StatusOrbTest, AnythingElseFadesTheOrbOutAndTheNextWorkingStartsAgain) {
  orb->working();
  runFor(300ms);
  orb->hide();
  // Halfway through the 0.3 s fade; the next 200 ms pass its end.
  runFor(150ms);
  EXPECT_TRUE(panel().isVisible());
  runFor(200ms);
  EXPECT_FALSE(panel().isVisible());
  orb->working();
  EXPECT_TRUE(panel().isVisible());
  EXPECT_TRUE(spinning());
}

TEST_F(StatusOrbTest, WorkingSoonAfterDoneCancelsThePendingFade) {
  orb->working();
  runFor(300ms);
  orb->done();
  runFor(300ms);
  orb->working();
  EXPECT_TRUE(spinning());
  EXPECT_FALSE(orb->showsDoneShape()) << "back to the ring of work";
  // The fade that done() scheduled would have begun 400 ms from here, so three seconds would
  // reveal it.
  runFor(3s);
  EXPECT_TRUE(orb->isShowing());
  EXPECT_TRUE(panel().isVisible());
  EXPECT_EQ(panel().alphaValue(), 1);
}

TEST_F(StatusOrbTest, WorkingDuringTheFadeOutKeepsTheOrbOnScreen) {
  orb->working();
  runFor(300ms);
  orb->hide();
  // The fade-out is under way, and its end would take the panel off the screen unless working()
  // cancels that too.
  runFor(100ms);
  orb->working();
  runFor(2s);
  EXPECT_TRUE(panel().isVisible());
  EXPECT_EQ(panel().alphaValue(), 1);
  EXPECT_TRUE(spinning());
}

TEST_F(StatusOrbTest, ThePlaceIsFixedWhenTheOrbAppears) {
  orb->working();
  // A place worked out again would have x = 800 - 44 = 756. The orb is already showing, so the
  // second working() leaves it at 956.
  world->modify([](sim::WorldState& s) { s.screens[0].visibleFrame = {0, 25, 800, 775}; });
  orb->working();
  EXPECT_EQ(panel().frame().origin, base::Point(1000 - 44, 775 - 44));
}

}  // namespace
}  // namespace chip

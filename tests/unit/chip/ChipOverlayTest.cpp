// The chip's window on a desktop in memory under the virtual clock: where it appears, the fade and
// slide in, the fade out, a fade-out that must not take a newer chip away, the in-place update,
// and the look chosen from what lies below ghost text.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/clock.h"
#include "chip/ChipOverlay.h"
#include "platform/Desktop.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Layer.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace chip {
namespace {

using namespace std::chrono_literals;
namespace ak = platform::appkit;
namespace sim = platform::sim;

// Answers a fixed colour and remembers what it was asked.
struct FakeSampler : BackgroundSampler {
  // Left empty, it makes sample() report that nothing was captured.
  std::optional<Rgb> answer;
  // One entry per call, never cleared, so its size counts the samples taken over the whole test.
  std::vector<std::pair<base::Rect, std::uint32_t>> asked;
  std::optional<Rgb> sample(const base::Rect& area, std::uint32_t below) override {
    asked.emplace_back(area, below);
    return answer;
  }
};

// Each test drives the overlay through show and hide, advances the main run loop by hand, then
// compares the panel's own state with the window entry the simulated world holds.
class ChipOverlayTest : public support::MemoryDesktopTest {
 protected:
  // One screen 1000 x 800 with a 25-point menu bar (screen coordinates), the pointer off it.
  ChipOverlayTest()
      : MemoryDesktopTest([] {
          sim::WorldState s;
          s.addScreen({0, 0, 1000, 800}, 1).visibleFrame = {0, 25, 1000, 775};
          s.mouse = {-500, -500};
          return sim::World::inMemory(s);
        }()) {}
  FakeSampler sampler;
  std::shared_ptr<ChipOverlay> overlay;

  void SetUp() override {
    ak::Application::shared().finishLaunching();
    overlay = ChipOverlay::make(sampler);
  }
  void TearDown() override {
    // The fixture lets go of the overlay before the loop runs, so completions still queued are
    // worked off here and not in the next test, which shares the main loop.
    overlay.reset();
    platform::RunLoop::main().runFor(1s);  // lets queued completions go
  }

  void runFor(base::Duration d) { platform::RunLoop::main().runFor(d); }
  ak::Panel& panel() { return *overlay->panel(); }
  // Finds the panel in the world's window list by its number, or nothing if it isn't listed. The
  // result is a copy of one moment: call again after time has run.
  std::optional<sim::Window> entry() {
    for (const auto& w : world->snapshot().windows)
      if (w.number == panel().windowNumber()) return w;
    return std::nullopt;
  }
  // The caret is in screen coordinates, with y counted down from the top.
  static ShowCommand card(std::string id, base::Rect caret) {
    ShowCommand c;
    c.id = std::move(id);
    c.text = "Hello";
    c.hint = "";
    c.anchor = caret;
    return c;
  }
};

TEST_F(ChipOverlayTest, TheChipFadesInAndSlidesUpUnderTheCaret) {
  EXPECT_FALSE(overlay->isVisible());
  overlay->show(card("a", {100, 100, 2, 20}), false);
  // The size depends on the laid-out text, so it is read after show. System y counts up from the
  // bottom: the caret ends at 100 + 20 = 120 from the top, which is 800 - 120 = 680.
  const base::Size size = overlay->contentView()->frame().size;
  // The caret's bottom is system y 680; the chip hangs 14 below it.
  const base::Rect target(100, 680 - 14 - size.height, size.width, size.height);
  EXPECT_TRUE(overlay->isVisible());
  // No time has run since show, so this is the fade's starting state: transparent and 4 points
  // below the target.
  EXPECT_EQ(panel().alphaValue(), 0);
  EXPECT_EQ(panel().frame(), target.offsetBy(0, -4));
  runFor(50ms);
  EXPECT_GT(panel().alphaValue(), 0.3);
  EXPECT_LT(panel().alphaValue(), 1);
  runFor(150ms);
  EXPECT_EQ(panel().alphaValue(), 1);
  EXPECT_EQ(panel().frame(), target);
  EXPECT_FALSE(panel().hasRunningAnimation());

  const auto e = entry();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->onScreen);
  EXPECT_EQ(e->ownerPid, ::getpid());
  EXPECT_EQ(e->layer, 3);
  EXPECT_TRUE(e->ignoresMouseEvents) << "clicks go through to the application";
  // The world keeps bounds from the top: the chip's top edge at system y 666 becomes 800 - 666 =
  // 134.
  EXPECT_EQ(e->bounds, ak::cocoaToGlobal(target));
  EXPECT_TRUE(sampler.asked.empty()) << "a card has its own background";
}

TEST_F(ChipOverlayTest, HideFadesOutAndTakesThePanelOffTheScreen) {
  overlay->show(card("a", {100, 100, 2, 20}), false);
  runFor(200ms);
  // Without a pulse running here, the check at the end that it stopped would prove nothing.
  ASSERT_TRUE(overlay->contentView()->isPulsing());
  overlay->hide();
  runFor(50ms);
  // The panel counts as visible until the fade-out has ended, not just until hide is called.
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_LT(panel().alphaValue(), 1);
  runFor(200ms);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(panel().alphaValue(), 1);
  // Holds both for a panel missing from the list and for one listed as off the screen.
  EXPECT_FALSE(entry() && entry()->onScreen);
  // Nothing is left running while no chip is shown.
  EXPECT_FALSE(overlay->contentView()->isPulsing());
  EXPECT_FALSE(platform::ca::display::hasAnimations());
  EXPECT_FALSE(panel().hasRunningAnimation());
}

TEST_F(ChipOverlayTest, AFadeOutThatEndsAfterTheNextShowLeavesTheNewChipOnScreen) {
  overlay->show(card("a", {100, 100, 2, 20}), false);
  runFor(200ms);
  overlay->hide();
  // Shorter than the fade-out, so the first hide is still unfinished when the next chip is shown.
  runFor(40ms);
  overlay->show(card("b", {300, 300, 2, 20}), false);
  runFor(1s);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(panel().alphaValue(), 1);
  EXPECT_TRUE(entry() && entry()->onScreen);
}

TEST_F(ChipOverlayTest, AHideRightAfterAShowStillEndsOffTheScreen) {
  overlay->show(card("a", {100, 100, 2, 20}), false);
  // No time passes after show, so the fade-out starts while the fade-in has barely begun.
  overlay->hide();
  runFor(1s);
  EXPECT_FALSE(overlay->isVisible());
}

TEST_F(ChipOverlayTest, InPlaceTheChipMovesAndResizesWithoutFading) {
  overlay->show(card("a", {100, 100, 2, 20}), false);
  runFor(60ms);  // still fading in
  ShowCommand longer = card("a", {200, 150, 2, 20});
  longer.text = "A much longer suggestion than before";
  overlay->show(longer, true);
  const base::Size size = overlay->contentView()->frame().size;
  // Checked before time runs: the update applies at once, cutting the fade-in short. The new caret
  // ends at 150 + 20 = 170, system y 630.
  EXPECT_EQ(panel().alphaValue(), 1);
  EXPECT_EQ(panel().frame(), base::Rect(200, 630 - 14 - size.height, size.width, size.height));
  runFor(1s);
  EXPECT_EQ(panel().frame(), base::Rect(200, 630 - 14 - size.height, size.width, size.height))
      << "the earlier fade-in no longer moves it";
}

TEST_F(ChipOverlayTest, GhostTextLooksAtWhatLiesBelowItsOwnWindow) {
  ShowCommand c = card("g", {500, 300, 2, 20});
  c.mode = "ghost";
  sampler.answer = Rgb{250, 250, 250};
  overlay->show(c, false);
  ASSERT_EQ(sampler.asked.size(), 1u);
  // The area starts at the caret and keeps its height of 20, but is widened from 2 to 200 points.
  EXPECT_EQ(sampler.asked[0].first, base::Rect(500, 300, 200, 20));
  EXPECT_EQ(sampler.asked[0].second, panel().windowNumber());
  EXPECT_EQ(overlay->contentView()->text().runs()[1].color, ak::Color::white(0.24, 0.62))
      << "dark text on white";

  // Mid-grey, 128 / 255 = 0.502, still counts as dark, so the text turns light.
  sampler.answer = Rgb{128, 128, 128};
  overlay->show(c, false);
  EXPECT_EQ(overlay->contentView()->text().runs()[1].color, ak::Color::white(1, 0.78));
  sampler.answer.reset();  // nothing captured: dark
  overlay->show(c, false);
  EXPECT_EQ(overlay->contentView()->text().runs()[1].color, ak::Color::white(1, 0.78));
  c.backed = true;
  overlay->show(c, false);
  // The three shows without backing asked once each; the fourth added nothing.
  EXPECT_EQ(sampler.asked.size(), 3u) << "a backed chip brings its own background";
}

}  // namespace
}  // namespace chip

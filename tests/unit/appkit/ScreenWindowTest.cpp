/*
 * Checks how global top-left coordinates turn into bottom-left ones, and how window ordering and
 * levels show up in the simulated desktop. The tests describe a desktop as a WorldState, install
 * it, then act through Screen and Window and read the result back from the world or the window
 * list. The flip depends on the height of the first screen, so the desktop has to be installed
 * before coordinates are converted. Window order is compared as a list of numbers, front to back,
 * where a higher level comes before a lower one.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/Window.h"
#include "platform/cg.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace platform::appkit {
namespace {

// Reads the numbers inside one world read, so the list is a single consistent state. Front comes
// first, and windows ordered out but not closed are included.
std::vector<sim::WindowNumber> order(const sim::World& w) {
  return w.read([](const sim::WorldState& s) {
    std::vector<sim::WindowNumber> out;
    for (const auto& x : s.windows) out.push_back(x.number);
    return out;
  });
}

TEST(ScreenTest, ConvertsAboutTheFirstScreenWhereverItIs) {
  sim::WorldState s;
  // The primary screen is 900 high; a second one lies left of and above it.
  auto& primary = s.addScreen({0, 0, 1440, 900}, 2);
  // The insets and corner areas are given in global coordinates, from the top down. The two areas
  // leave a gap of 820 - 620 = 200 points between them.
  primary.safeAreaTopInset = 32;
  primary.auxiliaryTopLeftArea = base::Rect{0, 0, 620, 32};
  primary.auxiliaryTopRightArea = base::Rect{820, 0, 620, 32};
  s.addScreen({-1920, -300, 1920, 1080}, 1);
  // Installs the world for the rest of the test; Screen and the conversion functions below read
  // from it.
  ScopedDesktop desk(sim::World::inMemory(s));

  const auto list = Screen::screens();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].frame(), (base::Rect{0, 0, 1440, 900}));
  EXPECT_EQ(list[1].frame(), (base::Rect{-1920, 120, 1920, 1080})) << "900 - (-300) - 1080";
  // Flipped about the same height as the frames: 900 - 0 - 32 = 868.
  EXPECT_EQ(list[0].auxiliaryTopLeftArea(), (base::Rect{0, 868, 620, 32}));
  EXPECT_DOUBLE_EQ(list[0].safeAreaInsets().top, 32);
  // The second screen was given no corner areas, which shows as an empty optional, not an empty
  // rectangle.
  EXPECT_FALSE(list[1].auxiliaryTopRightArea().has_value());
  EXPECT_EQ(list[1].screenNumber(), 2u);

  const base::Point g{-100, -250};
  // A point flips without a height: 900 - (-250) = 1150. Points above the first screen land beyond
  // 900.
  EXPECT_EQ(globalToCocoa(g), (base::Point{-100, 1150}));
  EXPECT_EQ(cocoaToGlobal(globalToCocoa(g)), g);
  // A rectangle's own height counts too, since its origin moves from one edge to the other: 900 -
  // 120 - 1080 = -300.
  EXPECT_EQ(cocoaToGlobal(base::Rect{-1920, 120, 1920, 1080}),
            (base::Rect{-1920, -300, 1920, 1080}));
}

TEST(ScreenTest, FirstScreenNotAtTheOriginStillSetsTheFlip) {
  sim::WorldState s;
  s.addScreen({200, 100, 1000, 700}, 1);
  s.addScreen({0, 0, 200, 100}, 1);
  ScopedDesktop desk(sim::World::inMemory(s));
  // The flip uses the first screen's height, 700, not its bottom edge at 100 + 700 = 800, nor the
  // height of the screen at the origin, 100. So the first screen's frame starts at 700 - 100 - 700
  // = -100.
  EXPECT_DOUBLE_EQ(flipHeight(), 700);
  EXPECT_EQ(Screen::screens()[0].frame(), (base::Rect{200, -100, 1000, 700}));
}

// Starts each test with 9, 8, 7 from front to back, 9 at layer 25 and the others at 0. Windows are
// added at the back, so the first and last have to change places.
class WindowOrderTest : public support::MemoryDesktopTest {
 protected:
  WindowOrderTest()
      : MemoryDesktopTest([] {
          sim::WorldState s;
          s.addScreen({0, 0, 1000, 800}, 1);
          s.addApp(500, "Editor");
          s.addWindow(7, 500, {0, 0, 400, 300}).layer = 0;
          s.addWindow(8, 500, {0, 0, 400, 300}).layer = 0;
          s.addWindow(9, 500, {0, 0, 100, 20}).layer = 25;  // a status item above everything
          // Keep the list sorted front to back by layer, as the window server does.
          std::swap(s.windows[0], s.windows[2]);  // 9, 8, 7
          return sim::World::inMemory(s);
        }()) {}
};

TEST_F(WindowOrderTest, OrderAboveAWindowByNumberAndByLevel) {
  auto w = Window::make({0, 0, 50, 50}, style_mask::kBorderless);
  // The number exists as soon as the window is made, before it is ordered in, and 0 is not a valid
  // one.
  ASSERT_NE(w->windowNumber(), 0u);
  const auto n = w->windowNumber();
  w->orderFront();
  // Layer 25 keeps window 9 in front, so the new window stops between 9 and 8.
  EXPECT_EQ(order(*world), (std::vector<sim::WindowNumber>{9, n, 8, 7}))
      << "front of its own level";
  // Placed directly above 7, and so behind 8, not at the front of the level.
  w->orderWindow(OrderingMode::kAbove, 7);
  EXPECT_EQ(order(*world), (std::vector<sim::WindowNumber>{9, 8, n, 7}));
  w->orderWindow(OrderingMode::kBelow, 7);
  EXPECT_EQ(order(*world), (std::vector<sim::WindowNumber>{9, 8, 7, n}));
  // Above a window of a higher level: it stays in its level, as close as it can get.
  w->orderWindow(OrderingMode::kAbove, 9);
  EXPECT_EQ(order(*world), (std::vector<sim::WindowNumber>{9, n, 8, 7}));
  // Taking the level of the target first, as an overlay pinned above a window does.
  w->setLevel(25);
  // Now at the same level as 9, so the same call that fell short before can place it in front.
  w->orderWindow(OrderingMode::kAbove, 9);
  EXPECT_EQ(order(*world), (std::vector<sim::WindowNumber>{n, 9, 8, 7}));
  w->setLevel(window_level::kScreenSaver);
  EXPECT_EQ(order(*world).front(), n);
  w->orderOut();
  // Ordering out keeps the window's entry and clears its onScreen flag; closing, below, removes
  // the entry.
  EXPECT_FALSE(world->read([&](const sim::WorldState& s) { return s.window(n)->onScreen; }));
  w->close();
  EXPECT_EQ(order(*world), (std::vector<sim::WindowNumber>{9, 8, 7}));
}

TEST_F(WindowOrderTest, WindowListShowsProgramWindowsWithPidNameLevelAndBounds) {
  auto w = Window::make({100, 500, 300, 200}, style_mask::kBorderless);
  // Level 3 and alpha 0.5 differ from the plain values, so the list has to report what was set.
  w->setLevel(3);
  w->setAlphaValue(0.5);
  w->orderFrontRegardless();
  const cf::Value list = cg::copyWindowInfo(cg::kCGWindowListOptionOnScreenOnly, 0);
  ASSERT_NE(list.asArray(), nullptr);
  // Points into list, which must stay alive while entry is used. It stays null if no number
  // matches, and the assertion after the loop stops the test before it is followed.
  const cf::Value* entry = nullptr;
  for (const auto& e : *list.asArray()) {
    if (e.find(cg::kCGWindowNumber) &&
        e.find(cg::kCGWindowNumber)->asInteger() == w->windowNumber())
      entry = &e;
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->find(cg::kCGWindowOwnerPID)->asInteger(), ::getpid());
  EXPECT_EQ(*entry->find(cg::kCGWindowOwnerName)->asString(), desktop::processName());
  EXPECT_EQ(entry->find(cg::kCGWindowLayer)->asInteger(), 3);
  EXPECT_DOUBLE_EQ(*entry->find(cg::kCGWindowAlpha)->asDouble(), 0.5);
  const cf::Value* b = entry->find(cg::kCGWindowBounds);
  ASSERT_NE(b, nullptr);
  EXPECT_DOUBLE_EQ(*b->find("X")->asDouble(), 100);
  EXPECT_DOUBLE_EQ(*b->find("Y")->asDouble(), 100) << "800 - 500 - 200";
  // The window still exists, but a listing limited to on-screen windows must leave it out.
  w->orderOut();
  const cf::Value after = cg::copyWindowInfo(cg::kCGWindowListOptionOnScreenOnly, 0);
  for (const auto& e : *after.asArray())
    EXPECT_NE(e.find(cg::kCGWindowNumber)->asInteger(), w->windowNumber());
}

}  // namespace
}  // namespace platform::appkit

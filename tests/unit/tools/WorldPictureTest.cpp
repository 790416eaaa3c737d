// The picture of a simulated world: which windows show, in which order, drawn from which tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/cg.h"
#include "platform/render/DesktopRenderer.h"
#include "platform/render/WorldPicture.h"
#include "support/Desktops.h"

namespace desktop_render {
namespace {

std::shared_ptr<platform::sim::World> sceneWorld() {
  return support::sceneWorld("two_windows.json");
}

// Searches depth first, the element itself before its children, and returns the first match or
// nullptr. The pointer leads into the searched tree, so the picture must outlive it.
const DrawElement* findTitled(const DrawElement& e, const std::string& title) {
  if (e.title == title) return &e;
  for (const DrawElement& c : e.children) {
    if (const DrawElement* found = findTitled(c, title)) return found;
  }
  return nullptr;
}

TEST(WorldPicture, OnScreenWindowsBackToFrontWithTheirTrees) {
  auto world = sceneWorld();
  DesktopPicture p = pictureOfWorld(world->snapshot(), world.get());
  ASSERT_EQ(p.windows.size(), 2u) << "the off-screen window is left out";
  // The list runs from back to front, so window 11, the front one, comes last.
  EXPECT_EQ(p.windows[0].number, 12);
  EXPECT_EQ(p.windows[1].number, 11);
  // Window 12 is key although it lies behind window 11: the focus decides this, not the order.
  EXPECT_TRUE(p.windows[0].key) << "the frontmost application's focused window";
  EXPECT_FALSE(p.windows[1].key);
  ASSERT_TRUE(p.windows[0].tree);
  const DrawElement* button = findTitled(*p.windows[0].tree, "Press me");
  ASSERT_NE(button, nullptr);
  // Element bounds are in screen points, not relative to the window, whose corner is at 100,100.
  EXPECT_EQ(*button->bounds, base::Rect(120, 160, 100, 24));
  EXPECT_EQ(p.menuBar.appName, "Sketch Pad");
}

TEST(WorldPicture, HiddenElementsAndClosedWindowsDoNotShow) {
  auto world = sceneWorld();
  world->modify([](platform::sim::WorldState& s) {
    auto* app = s.app(700);
    app->node(app->find("press"))->hidden = true;
    // "front" is the element of window 11. The window itself stays in the state's list, but its
    // hidden element must be enough to keep it out of the picture.
    app->node(app->find("front"))->hidden = true;
  });
  DesktopPicture p = pictureOfWorld(world->snapshot(), world.get());
  ASSERT_EQ(p.windows.size(), 1u);
  EXPECT_EQ(findTitled(*p.windows[0].tree, "Press me"), nullptr);
}

TEST(WorldPicture, HigherLayersLieInFrontWhateverTheListOrder) {
  auto world = sceneWorld();
  // Just the layer changes; the list still has window 11 ahead of window 12, so the layer has to
  // outweigh the list order.
  world->modify([](platform::sim::WorldState& s) { s.window(12)->layer = 3; });
  DesktopPicture p = pictureOfWorld(world->snapshot(), world.get());
  ASSERT_EQ(p.windows.size(), 2u);
  EXPECT_EQ(p.windows.back().number, 12);
}

// A window built alone for a window screenshot is the one the whole picture shows, to the
// pixel, and one the picture leaves out (off screen, its window closed) is not built either.
TEST(WorldPicture, AWindowBuiltAloneIsTheWindowOfTheWholePicture) {
  auto world = sceneWorld();
  // Both passes use the same world, so the second one compares the windows with window 11 closed.
  for (bool closed : {false, true}) {
    if (closed)
      world->modify([](platform::sim::WorldState& s) {
        auto* app = s.app(700);
        app->node(app->find("front"))->hidden = true;
      });
    // The whole picture and the single windows are built from one snapshot, so a difference
    // between them cannot come from a changed world.
    const platform::sim::WorldState state = world->snapshot();
    const DesktopPicture whole = pictureOfWorld(state, world.get());
    for (const auto& w : state.windows) {
      const auto alone = windowOfWorld(state, world.get(), w.number);
      const auto shown = std::find_if(whole.windows.begin(), whole.windows.end(),
                                      [&](const DrawWindow& d) { return d.number == w.number; });
      // The loop goes through the state's windows and not the picture's, so the ones left out are
      // checked too: both ways must build a window or both must leave it out.
      ASSERT_EQ(alone.has_value(), shown != whole.windows.end()) << w.number;
      if (!alone) continue;
      EXPECT_EQ(alone->key, shown->key) << w.number;
      auto a = renderWindow(*alone, 2);
      auto b = renderWindow(*shown, 2);
      ASSERT_TRUE(a && b);
      const int bytes =
          cairo_image_surface_get_stride(a->get()) * cairo_image_surface_get_height(a->get());
      // Equal sizes are required before the memcmp, which reads this many bytes from both
      // surfaces.
      ASSERT_EQ(bytes, cairo_image_surface_get_stride(b->get()) *
                           cairo_image_surface_get_height(b->get()));
      EXPECT_EQ(
          std::memcmp(cairo_image_surface_get_data(a->get()),
                      cairo_image_surface_get_data(b->get()), static_cast<std::size_t>(bytes)),
          0)
          << w.number;
    }
  }
}

TEST(WorldPicture, InstalledRendererDrawsWindowListImages) {
  auto world = sceneWorld();
  platform::ScopedDesktop scoped(world);
  // createWindowListImage is given no world or renderer, so both are put in place before the first
  // call.
  installDesktopRenderer(*world);
  auto alone = platform::cg::createWindowListImage(
      {100, 100, 300, 200}, platform::cg::kCGWindowListOptionIncludingWindow, 12, 0);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->width, 600);
  EXPECT_EQ(alone->height, 400);
  // The checked box of window 12 (under window 11 on screen) shows when it is drawn alone.
  auto blueAt = [](const base::png::Image& image, int x, int y) {
    // Pixels are 4 bytes each in rows without padding, with red at byte 0 and blue at byte 2.
    const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return p[2] > 200 && p[0] < 80;
  };
  // Pixel (450, 216) at scale 2 is 225, 108 points into the area, which is (325, 208) on the
  // screen. That spot is in the box of window 12 and also under window 11, which spans 300..600 x
  // 150..350.
  EXPECT_TRUE(blueAt(*alone, 450, 216));
  auto composite = platform::cg::createWindowListImage(
      {100, 100, 300, 200}, platform::cg::kCGWindowListOptionOnScreenOnly, 0, 0);
  ASSERT_TRUE(composite);
  // The same area and pixel, now with every on-screen window drawn, so window 11 hides the box.
  EXPECT_FALSE(blueAt(*composite, 450, 216));
}

}  // namespace
}  // namespace desktop_render

// The picture of a simulated world: which windows show, in which order, drawn from which tree.
#include <gtest/gtest.h>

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
  EXPECT_EQ(p.windows[0].number, 12);
  EXPECT_EQ(p.windows[1].number, 11);
  EXPECT_TRUE(p.windows[0].key) << "the frontmost application's focused window";
  EXPECT_FALSE(p.windows[1].key);
  ASSERT_TRUE(p.windows[0].tree);
  const DrawElement* button = findTitled(*p.windows[0].tree, "Press me");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(*button->bounds, base::Rect(120, 160, 100, 24));
  EXPECT_EQ(p.menuBar.appName, "Sketch Pad");
}

TEST(WorldPicture, HiddenElementsAndClosedWindowsDoNotShow) {
  auto world = sceneWorld();
  world->modify([](platform::sim::WorldState& s) {
    auto* app = s.app(700);
    app->node(app->find("press"))->hidden = true;
    app->node(app->find("front"))->hidden = true;
  });
  DesktopPicture p = pictureOfWorld(world->snapshot(), world.get());
  ASSERT_EQ(p.windows.size(), 1u);
  EXPECT_EQ(findTitled(*p.windows[0].tree, "Press me"), nullptr);
}

TEST(WorldPicture, HigherLayersLieInFrontWhateverTheListOrder) {
  auto world = sceneWorld();
  world->modify([](platform::sim::WorldState& s) { s.window(12)->layer = 3; });
  DesktopPicture p = pictureOfWorld(world->snapshot(), world.get());
  ASSERT_EQ(p.windows.size(), 2u);
  EXPECT_EQ(p.windows.back().number, 12);
}

TEST(WorldPicture, InstalledRendererDrawsWindowListImages) {
  auto world = sceneWorld();
  platform::ScopedDesktop scoped(world);
  installDesktopRenderer(*world);
  auto alone = platform::cg::createWindowListImage(
      {100, 100, 300, 200}, platform::cg::kCGWindowListOptionIncludingWindow, 12, 0);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->width, 600);
  EXPECT_EQ(alone->height, 400);
  // The checked box of window 12 (under window 11 on screen) shows when it is drawn alone.
  auto blueAt = [](const base::png::Image& image, int x, int y) {
    const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return p[2] > 200 && p[0] < 80;
  };
  EXPECT_TRUE(blueAt(*alone, 450, 216));
  auto composite = platform::cg::createWindowListImage(
      {100, 100, 300, 200}, platform::cg::kCGWindowListOptionOnScreenOnly, 0, 0);
  ASSERT_TRUE(composite);
  EXPECT_FALSE(blueAt(*composite, 450, 216));
}

}  // namespace
}  // namespace desktop_render

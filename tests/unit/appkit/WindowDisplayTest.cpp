#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace platform::appkit {
namespace {

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kNothing = 0;

std::shared_ptr<ca::Layer> box(base::Rect frame, Color bg) {
  auto l = ca::Layer::make();
  l->setAnchorPoint({0, 0});
  l->setFrame(frame);
  l->setBackgroundColor(bg);
  return l;
}

// A 100 x 50 point window at backing scale 2, composed the way the overlay's is.
class WindowDisplayTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scopedClock{clock};
  std::shared_ptr<sim::World> world = support::oneScreenWorld({0, 0, 1000, 800}, 2);
  ScopedDesktop desk{world};
  ca::ScopedTransaction noActions{ca::ScopedTransaction::Actions::kDisabled};
  std::shared_ptr<Window> window = [] {
    auto w = Window::make({0, 0, 100, 50}, style_mask::kBorderless);
    w->setOpaque(false);
    w->setBackgroundColor(Color::clear());
    w->orderFront();
    return w;
  }();
  std::shared_ptr<ca::Layer> root = window->contentView()->layerRef();

  // The pixel of `image` under a window point (y up).
  static std::uint32_t at(const ImageRef& image, base::Point p) {
    return image->pixel(static_cast<int>(p.x * 2), static_cast<int>((50 - p.y) * 2));
  }
  ImageRef published() const {
    return desktop::publishedSurface(*world, *world->snapshot().window(window->windowNumber()));
  }
};

struct Backdrop {
  const char* name;
  bool opaque;
  Color color;
  std::uint32_t empty;  // what a pixel without layers shows
};
void PrintTo(const Backdrop& b, std::ostream* os) {
  *os << b.name;
}

class WindowRedisplayTest : public WindowDisplayTest,
                            public ::testing::WithParamInterface<Backdrop> {};

TEST_P(WindowRedisplayTest, MovedLayerShowsAtItsNewPlaceAndLeavesNothingBehind) {
  window->setOpaque(GetParam().opaque);
  window->setBackgroundColor(GetParam().color);
  const std::uint32_t empty = GetParam().empty;
  const base::Point places[] = {{15, 15}, {55, 35}, {85, 10}, {15, 40}, {40, 20}, {70, 30}};
  auto dot = box({0, 0, 10, 10}, Color::rgba(1, 0, 0));
  root->addSublayer(dot);
  std::vector<ImageRef> held;
  for (std::size_t i = 0; i < std::size(places); ++i) {
    dot->setPosition({places[i].x - 5, places[i].y - 5});
    window->display();
    ImageRef frame = window->picture();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width(), 200);
    ASSERT_EQ(frame->height(), 100);
    EXPECT_EQ(at(frame, places[i]), kRed) << "frame " << i;
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_EQ(at(frame, places[j]), empty) << "frame " << i << " at place " << j;
    ImageRef shown = published();
    ASSERT_TRUE(shown);
    for (const auto& p : places)
      EXPECT_EQ(at(shown, p), at(frame, p)) << "the desktop shows the frame";
    if (i > 0) {
      // Only where the dot was and where it is now, not the window.
      double area = 0;
      for (const auto& d : window->lastFrameDamage()) area += d.area();
      EXPECT_LE(area, 2 * 24 * 24) << "frame " << i;
    }
    held.push_back(frame);
  }
  // Pictures taken earlier are copies: later frames leave them as they were.
  for (std::size_t k = 0; k < held.size(); ++k) {
    for (std::size_t i = 0; i < std::size(places); ++i) {
      EXPECT_EQ(at(held[k], places[i]), i == k ? kRed : empty)
          << "held frame " << k << " at place " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backdrops, WindowRedisplayTest,
    ::testing::Values(Backdrop{"Clear", false, Color::clear(), kNothing},
                      Backdrop{"OpaqueBlue", true, Color::rgba(0, 0, 1, 0.5), 0xFF0000FF},
                      Backdrop{"TranslucentBlue", false, Color::rgba(0, 0, 1, 0.5), 0x80000080}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowDisplayTest, UnchangedWindowMakesNoFrame) {
  root->addSublayer(box({10, 10, 10, 10}, Color::rgba(1, 0, 0)));
  window->display();
  const std::uint64_t frames = window->frameCount();
  window->display();
  EXPECT_EQ(window->frameCount(), frames);
  clock.advance(std::chrono::seconds(1));
  window->display();
  EXPECT_EQ(window->frameCount(), frames) << "time alone changes nothing without animations";
  window->setFrameOrigin({300, 200});
  window->setLevel(window_level::kFloating);
  window->setAlphaValue(0.5);
  window->display();
  EXPECT_EQ(window->frameCount(), frames) << "place, level and alpha are not pixels of the window";
}

// Each change deep in the tree, to a mask, or to the window itself must show.
TEST_F(WindowDisplayTest, EveryKindOfChangeIsComposed) {
  auto group = box({0, 0, 100, 50}, Color::clear());
  auto inner = box({10, 10, 10, 10}, Color::rgba(1, 0, 0));
  auto masked = box({50, 10, 10, 10}, Color::rgba(1, 0, 0));
  auto mask = box({0, 0, 10, 10}, Color::black());
  masked->setMask(mask);
  group->addSublayer(inner);
  root->addSublayer(group);
  root->addSublayer(masked);
  auto frame = [&] {
    window->display();
    return window->picture();
  };
  ASSERT_EQ(at(frame(), {15, 15}), kRed);
  ASSERT_EQ(at(frame(), {55, 15}), kRed);

  inner->setBackgroundColor(Color::rgba(0, 1, 0));
  EXPECT_EQ(at(frame(), {15, 15}), 0xFF00FF00u) << "a grandchild's colour";

  mask->setHidden(true);
  EXPECT_EQ(at(frame(), {55, 15}), kNothing) << "the mask hides everything";

  inner->removeFromSuperlayer();
  EXPECT_EQ(at(frame(), {15, 15}), kNothing) << "a removed layer";

  group->addSublayer(inner);
  inner->removeFromSuperlayer();
  root->addSublayer(inner);
  EXPECT_EQ(at(frame(), {15, 15}), 0xFF00FF00u) << "moved to another parent";

  auto cover = box({12, 12, 10, 10}, Color::rgba(0, 0, 1));
  root->addSublayer(cover);
  EXPECT_EQ(at(frame(), {15, 15}), 0xFF0000FFu) << "a layer added on top";
  root->insertSublayer(cover, 0);
  EXPECT_EQ(at(frame(), {15, 15}), 0xFF00FF00u) << "the same layer sent to the back";
  cover->removeFromSuperlayer();

  window->setBackgroundColor(Color::rgba(0, 0, 1));
  EXPECT_EQ(at(frame(), {80, 40}), 0xFF0000FFu) << "the window's own background";

  window->setFrame({0, 0, 50, 50}, false);
  EXPECT_EQ(frame()->width(), 100) << "a resized window";
}

TEST_F(WindowDisplayTest, AnimatingTreeIsComposedAtEachTime) {
  auto fill = box({0, 0, 100, 50}, Color::rgba(0, 0, 1));
  root->addSublayer(fill);
  auto a = ca::BasicAnimation::make("opacity");
  a->fromValue = 0.0;
  a->toValue = 1.0;
  a->duration = 1;
  fill->addAnimation(*a);
  clock.advance(std::chrono::milliseconds(250));
  window->display();
  const int early = static_cast<int>(at(window->picture(), {50, 25}) >> 24);
  clock.advance(std::chrono::milliseconds(500));
  window->display();
  const int later = static_cast<int>(at(window->picture(), {50, 25}) >> 24);
  EXPECT_NEAR(early, 64, 2);
  EXPECT_NEAR(later, 191, 2);
}

TEST_F(WindowDisplayTest, AChangeInAnotherWindowLeavesThisPictureAlone) {
  auto other = Window::make({200, 0, 100, 50}, style_mask::kBorderless);
  other->orderFront();
  auto elsewhere = box({0, 0, 10, 10}, Color::rgba(1, 0, 0));
  other->contentView()->layer().addSublayer(elsewhere);
  window->display();
  other->display();
  const std::uint64_t mine = window->frameCount();
  elsewhere->setPosition({20, 20});
  for (const auto& w : Window::windows()) w->displayIfNeeded();
  EXPECT_EQ(window->frameCount(), mine);
  EXPECT_EQ(at(other->picture(), {25, 25}), kRed);
}

// Contents patched in place redraw only the patched pixels, and show them.
TEST_F(WindowDisplayTest, PatchedContentsRedrawOnlyThePatch) {
  auto canvas = ca::Layer::make();
  canvas->setAnchorPoint({0, 0});
  canvas->setFrame({0, 0, 100, 50});
  canvas->setContentsScale(2);
  canvas->setContentsGravity(ca::ContentsGravity::kTopLeft);
  canvas->setContents(Image::adoptSurface(base::gfx::makeImageSurface(200, 100)));
  root->addSublayer(canvas);
  window->display();
  const std::uint64_t frames = window->frameCount();
  base::gfx::Surface patch = base::gfx::makeImageSurface(8, 6);
  {
    cairo_t* cr = cairo_create(patch.get());
    cairo_set_source_rgba(cr, 1, 0, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  // Pixel (40, 20) from the top is the window point (20, 40).
  canvas->updateContents(*Image::adoptSurface(std::move(patch)), 40, 20);
  window->display();
  EXPECT_EQ(window->frameCount(), frames + 1);
  double area = 0;
  for (const auto& d : window->lastFrameDamage()) area += d.area();
  EXPECT_LE(area, 12.0 * 10.0) << "the patch and a pixel of margin around it";
  ImageRef frame = window->picture();
  EXPECT_EQ(frame->pixel(40, 20), kRed);
  EXPECT_EQ(frame->pixel(47, 25), kRed);
  EXPECT_EQ(frame->pixel(48, 25), kNothing);
  EXPECT_EQ(frame->pixel(39, 20), kNothing);
}

// A mostly clear picture whose drawn parts are tracked shows exactly its pixels, through
// patches that draw, clear and overlap, while its clear parts are not composed.
TEST_F(WindowDisplayTest, ContentsWithKnownInkShowEveryPatch) {
  auto canvas = ca::Layer::make();
  canvas->setAnchorPoint({0, 0});
  canvas->setFrame({0, 0, 100, 50});
  canvas->setContentsScale(2);
  canvas->setContentsGravity(ca::ContentsGravity::kTopLeft);
  canvas->setContents(Image::adoptSurface(base::gfx::makeImageSurface(200, 100)));
  canvas->setContentsInk({});
  root->addSublayer(canvas);
  window->display();
  ASSERT_TRUE(canvas->contentsInk());
  EXPECT_TRUE(canvas->contentsInk()->empty());
  auto patch = [&](int x, int y, int w, int h, double r, double g, double b, double a) {
    base::gfx::Surface s = base::gfx::makeImageSurface(w, h);
    cairo_t* cr = cairo_create(s.get());
    // A dot in the middle of an otherwise clear patch, or nothing at all.
    if (a > 0) {
      cairo_set_source_rgba(cr, r, g, b, a);
      cairo_arc(cr, w / 2.0, h / 2.0, std::min(w, h) / 3.0, 0, 6.3);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    canvas->updateContents(*Image::adoptSurface(std::move(s)), x, y);
    window->display();
    const ImageRef shown = window->picture();
    const ImageRef truth = canvas->contents();
    for (int py = 0; py < 100; ++py) {
      for (int px = 0; px < 200; ++px)
        ASSERT_EQ(shown->pixel(px, py), truth->pixel(px, py)) << px << "," << py;
    }
  };
  patch(20, 10, 30, 30, 1, 0, 0, 1);
  patch(35, 20, 40, 40, 0, 1, 0, 0.5);  // overlaps the first
  patch(20, 10, 30, 30, 0, 0, 0, 0);    // clears part of the second
  patch(150, 60, 60, 50, 0, 0, 1, 1);   // runs off the picture
  patch(0, 0, 200, 100, 0, 0, 0, 0);    // clears everything
  EXPECT_TRUE(canvas->contentsInk()->empty());
}

}  // namespace
}  // namespace platform::appkit

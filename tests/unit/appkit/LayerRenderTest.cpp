#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "platform/appkit/LayerRenderer.h"
#include "support/Pixels.h"
#include "support/ViewPicture.h"

namespace platform::ca {
namespace {

using appkit::Color;

// Renders `root` into a w x h surface at `scale`, y up like a window, and reads pixels
// back by top-left pixel coordinates.
class Canvas {
 public:
  Canvas(int w, int h, double scale = 1) : w_(w), h_(h), scale_(scale) {}
  void render(Layer& root) {
    picture_ = std::make_unique<support::ViewPicture>(
        w_ / scale_, h_ / scale_,
        [&](cairo_t* cr) { renderLayerTree(cr, root, base::clock().nowSeconds()); }, scale_);
  }
  std::uint32_t at(int x, int y) const { return picture_->pixel(x, y); }
  int alpha(int x, int y) const { return static_cast<int>(at(x, y) >> 24); }
  int red(int x, int y) const { return static_cast<int>((at(x, y) >> 16) & 0xFF); }
  int blue(int x, int y) const { return static_cast<int>(at(x, y) & 0xFF); }

 private:
  int w_, h_;
  double scale_;
  std::unique_ptr<support::ViewPicture> picture_;
};

std::shared_ptr<Layer> box(base::Rect frame, Color bg) {
  auto l = Layer::make();
  l->setAnchorPoint({0, 0});
  l->setFrame(frame);
  l->setBackgroundColor(bg);
  return l;
}

class LayerRenderTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  ScopedTransaction noActions{ScopedTransaction::Actions::kDisabled};
};

TEST_F(LayerRenderTest, YGrowsUpwardAndSublayersSitAtTheirPosition) {
  auto root = box({0, 0, 100, 100}, Color::clear());
  root->addSublayer(box({10, 10, 20, 20}, Color::rgba(1, 0, 0)));  // bottom-left area on screen
  Canvas c(100, 100);
  c.render(*root);
  EXPECT_EQ(c.red(15, 85), 255);
  EXPECT_EQ(c.alpha(15, 15), 0) << "nothing at the top-left";
  EXPECT_EQ(c.alpha(35, 85), 0);
}

TEST_F(LayerRenderTest, OpacityHiddenAndBackingScale) {
  auto root = box({0, 0, 50, 50}, Color::clear());
  auto half = box({0, 0, 25, 50}, Color::rgba(0, 0, 1));
  half->setOpacity(0.5);
  auto hidden = box({25, 0, 25, 50}, Color::rgba(0, 0, 1));
  hidden->setHidden(true);
  root->addSublayer(half);
  root->addSublayer(hidden);
  Canvas c(100, 100, 2);
  c.render(*root);
  EXPECT_NEAR(c.alpha(20, 50), 128, 2);
  EXPECT_EQ(c.alpha(80, 50), 0);
}

TEST_F(LayerRenderTest, MaskLimitsWhatShows) {
  auto root = box({0, 0, 100, 100}, Color::clear());
  auto content = box({0, 0, 100, 100}, Color::rgba(1, 0, 0));
  content->setMask(box({0, 50, 100, 50}, Color::black()));  // the upper half on screen
  root->addSublayer(content);
  Canvas c(100, 100);
  c.render(*root);
  EXPECT_EQ(c.alpha(50, 25), 255);
  EXPECT_EQ(c.alpha(50, 75), 0);
}

// A mask that holds the layer it masks, or a layer put under its own mask, would make a tree
// part of itself: both are refused, and the tree still draws as it did.
TEST_F(LayerRenderTest, MaskThatWouldMakeACycleIsRefused) {
  auto root = box({0, 0, 100, 100}, Color::clear());
  auto content = box({0, 0, 100, 100}, Color::rgba(1, 0, 0));
  root->addSublayer(content);
  content->setMask(root);
  EXPECT_EQ(content->mask(), nullptr) << "the root holds the layer it would mask";
  auto mask = box({0, 50, 100, 50}, Color::black());
  content->setMask(mask);
  mask->addSublayer(content);
  mask->addSublayer(root);
  EXPECT_TRUE(mask->sublayers().empty()) << "the masked layer and its tree";
  ASSERT_EQ(content->superlayer(), root.get());
  Canvas c(100, 100);
  c.render(*root);
  EXPECT_EQ(c.alpha(50, 25), 255);
  EXPECT_EQ(c.alpha(50, 75), 0);
}

TEST_F(LayerRenderTest, ContentsTopLeftGravityAtContentsScale) {
  // A 20x20-pixel image at contents scale 2 is 10x10 points, pinned to the top-left.
  std::vector<std::uint8_t> px(20 * 20 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 255, px[i + 3] = 255;  // red, RGBA
  auto img =
      appkit::Image::create(20, 20, 8, 32, 80, appkit::bitmap_info::kAlphaPremultipliedLast, px);
  ASSERT_TRUE(img);
  auto root = box({0, 0, 40, 40}, Color::clear());
  root->setContents(img);
  root->setContentsScale(2);
  root->setContentsGravity(ContentsGravity::kTopLeft);
  Canvas c(40, 40);
  c.render(*root);
  EXPECT_EQ(c.red(5, 5), 255);
  EXPECT_EQ(c.alpha(15, 5), 0);
  EXPECT_EQ(c.alpha(5, 15), 0);
}

TEST_F(LayerRenderTest, FlippedGeometryPutsSublayersFromTheTop) {
  auto root = box({0, 0, 100, 100}, Color::clear());
  root->setGeometryFlipped(true);
  root->addSublayer(box({0, 0, 10, 10}, Color::rgba(1, 0, 0)));
  Canvas c(100, 100);
  c.render(*root);
  EXPECT_EQ(c.red(5, 5), 255);
  EXPECT_EQ(c.alpha(5, 95), 0);
}

TEST_F(LayerRenderTest, ShadowFallsOutsideTheLayer) {
  auto root = box({0, 0, 100, 100}, Color::clear());
  auto card = box({30, 30, 40, 40}, Color::white());
  card->setShadowOpacity(1);
  card->setShadowRadius(4);
  card->setShadowOffset({0, -8});  // below on screen
  root->addSublayer(card);
  Canvas c(100, 100);
  c.render(*root);
  EXPECT_GT(c.alpha(50, 74), 0) << "shadow below the card";
  EXPECT_EQ(c.alpha(50, 20), 0) << "none far above";
}

TEST_F(LayerRenderTest, AnimatedOpacityIsDrawnAtItsPresentationValue) {
  auto root = box({0, 0, 10, 10}, Color::clear());
  auto fill = box({0, 0, 10, 10}, Color::rgba(0, 0, 1));
  root->addSublayer(fill);
  auto a = BasicAnimation::make("opacity");
  a->fromValue = 0.0;
  a->toValue = 1.0;
  a->duration = 1;
  fill->addAnimation(*a);
  clock.advance(std::chrono::milliseconds(250));
  Canvas mid(10, 10);
  mid.render(*root);
  EXPECT_NEAR(mid.alpha(5, 5), 64, 2);
  clock.advance(std::chrono::seconds(1));
  Canvas after(10, 10);
  after.render(*root);
  EXPECT_EQ(after.alpha(5, 5), 255);
}

// A turned picture ends at its rectangle whatever its edge pixels hold: edge pixels that
// show are not stretched past it, and a picture with a clear border (drawn another way)
// still shows whole.
struct TurnedEdgeCase {
  const char* name;
  bool clearBorder;  // all edge pixels clear, the red square inside
  bool redRight;     // the right column red too
  bool redBottom;    // the bottom row red too
};

class TurnedPictureEdge : public LayerRenderTest,
                          public ::testing::WithParamInterface<TurnedEdgeCase> {};

TEST_P(TurnedPictureEdge, IsDrawnWithinItsRectangleOnly) {
  const TurnedEdgeCase& tc = GetParam();
  constexpr int kSide = 20;
  std::vector<std::uint8_t> px(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const bool border = x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1;
      const bool red = !border || (tc.redRight && x == kSide - 1) ||
                       (tc.redBottom && y == kSide - 1) || !tc.clearBorder;
      if (!red) continue;
      std::uint8_t* p = &px[static_cast<std::size_t>(y * kSide + x) * 4];
      p[0] = 255, p[3] = 255;  // red, RGBA
    }
  }
  auto img = appkit::Image::create(kSide, kSide, 8, 32, kSide * 4,
                                   appkit::bitmap_info::kAlphaPremultipliedLast, px);
  ASSERT_TRUE(img);
  auto root = box({0, 0, 100, 100}, Color::clear());
  auto picture = Layer::make();
  picture->setBounds({0, 0, kSide, kSide});
  picture->setPosition({50, 50});
  picture->setContents(img);
  picture->setContentsGravity(ContentsGravity::kResize);
  const double angle = 0.3;
  picture->setTransform(Transform::identity().rotated(angle));
  root->addSublayer(picture);
  Canvas c(100, 100);
  c.render(*root);
  // A point of the picture's own space (from its centre) as a canvas pixel.
  auto pixel = [&](double x, double y, auto read) {
    const double cx = 50 + x * std::cos(angle) - y * std::sin(angle);
    const double cy = 50 + x * std::sin(angle) + y * std::cos(angle);
    return read(static_cast<int>(std::floor(cx)), static_cast<int>(std::floor(100 - cy)));
  };
  auto alpha = [&](int x, int y) { return c.alpha(x, y); };
  auto red = [&](int x, int y) { return c.red(x, y); };
  EXPECT_EQ(pixel(0, 0, red), 255) << "the middle shows";
  EXPECT_EQ(pixel(6, 6, red), 255);
  // Four points beyond each edge: nothing, whatever the edge next to it holds.
  EXPECT_EQ(pixel(kSide / 2.0 + 4, 0, alpha), 0) << "right";
  EXPECT_EQ(pixel(-kSide / 2.0 - 4, 0, alpha), 0) << "left";
  EXPECT_EQ(pixel(0, kSide / 2.0 + 4, alpha), 0) << "top";
  EXPECT_EQ(pixel(0, -kSide / 2.0 - 4, alpha), 0) << "bottom";
}

INSTANTIATE_TEST_SUITE_P(Edges, TurnedPictureEdge,
                         ::testing::Values(TurnedEdgeCase{"ClearBorder", true, false, false},
                                           TurnedEdgeCase{"OpaqueEverywhere", false, false, false},
                                           TurnedEdgeCase{"RedRightColumn", true, true, false},
                                           TurnedEdgeCase{"RedBottomRow", true, false, true}),
                         [](const ::testing::TestParamInfo<TurnedEdgeCase>& info) {
                           return info.param.name;
                         });

// A delegate that gives its layer contents and never draws.
struct ContentsOnly : LayerDelegate {
  void drawLayer(Layer&, appkit::GraphicsContext&) override { ++drawn; }
  bool drawsLayer(const Layer&) const override { return false; }
  int drawn = 0;
};

// A faded layer that shows one picture alone is drawn faded without a group; it must look as
// the same layer faded as a group (forced here by an empty sublayer), turned or not.
TEST_F(LayerRenderTest, AFadedPictureAloneLooksAsAFadedGroup) {
  constexpr int kSide = 16;
  std::vector<std::uint8_t> px(kSide * kSide * 4);
  for (int i = 0; i < kSide * kSide; ++i) {
    px[static_cast<std::size_t>(i) * 4 + 0] = static_cast<std::uint8_t>(i % 256);
    px[static_cast<std::size_t>(i) * 4 + 2] = 200;
    px[static_cast<std::size_t>(i) * 4 + 3] = 255;
  }
  auto img = appkit::Image::create(kSide, kSide, 8, 32, kSide * 4,
                                   appkit::bitmap_info::kAlphaPremultipliedLast, px);
  ASSERT_TRUE(img);
  for (double angle : {0.0, 0.4}) {
    ContentsOnly delegate;
    auto render = [&](bool alone) {
      auto root = box({0, 0, 60, 60}, Color::clear());
      auto picture = Layer::make();
      picture->setBounds({0, 0, 30, 30});
      picture->setPosition({30, 30});
      picture->setContents(img);
      picture->setContentsGravity(ContentsGravity::kResize);
      picture->setOpacity(0.4);
      picture->setTransform(Transform::identity().rotated(angle));
      picture->setDelegate(&delegate);
      if (!alone) picture->addSublayer(Layer::make());
      root->addSublayer(picture);
      auto c = std::make_unique<Canvas>(120, 120, 2);
      c->render(*root);
      picture->setDelegate(nullptr);
      return c;
    };
    const auto alone = render(true), grouped = render(false);
    EXPECT_EQ(delegate.drawn, 0) << "a delegate that does not draw is not asked to";
    int differ = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x)
        differ += support::pixelsDiffer(alone->at(x, y), grouped->at(x, y), 1);
    EXPECT_EQ(differ, 0) << "angle " << angle;
    EXPECT_NEAR(alone->alpha(60, 60), 102, 2) << "faded to 0.4";
  }
}

}  // namespace
}  // namespace platform::ca

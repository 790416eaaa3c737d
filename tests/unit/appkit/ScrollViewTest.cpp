// Scroll views: offsets stay in range, the wheel scrolls, scrolling to the end animates on
// the virtual clock, and the picture shows the document moved by the offset.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/LayerRenderer.h"
#include "platform/appkit/ScrollView.h"

namespace platform::appkit {
namespace {

using namespace std::chrono_literals;

// Coordinates run upwards here, so the top band starts at height - 10. The blue fill comes first,
// or it would cover the red.
class Striped : public View {
 public:
  using View::View;
  // A red band 10 points high at the document's top, blue below.
  void draw(GraphicsContext& gc, base::Rect) override {
    gc.fillRect(bounds(), Color::rgba(0, 0, 1));
    gc.fillRect({0, bounds().height() - 10, bounds().width(), 10}, Color::rgba(1, 0, 0));
  }
};

class ScrollViewTest : public ::testing::Test {
 protected:
  // Declared before scoped and the views, so it is made first and destroyed last, and the
  // installed clock outlives what uses it.
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  // 50 points high against a document of 200, which leaves 150 points to scroll and none sideways.
  std::shared_ptr<ScrollView> scroll = std::make_shared<ScrollView>(base::Rect{0, 0, 100, 50});
  std::shared_ptr<Striped> doc = std::make_shared<Striped>(base::Rect{0, 0, 100, 200});
  void SetUp() override { scroll->setDocumentView(doc); }
  // Builds a wheel event with nothing but its deltas. The tests pass it straight to scrollWheel,
  // so no window or routing is involved.
  Event wheel(double dx, double dy) {
    Event e;
    e.type = EventType::kScrollWheel;
    e.scrollingDeltaX = dx;
    e.scrollingDeltaY = dy;
    return e;
  }
};

TEST_F(ScrollViewTest, OffsetsAreClampedToTheDocument) {
  EXPECT_EQ(scroll->maxContentOffset(), (base::Point{0, 150}));
  scroll->setContentOffset({30, 500});
  EXPECT_EQ(scroll->contentOffset(), (base::Point{0, 150})) << "vertical only, at most 200 - 50";
  scroll->setContentOffset({0, -20});
  EXPECT_EQ(scroll->contentOffset(), (base::Point{0, 0}));
  // At offset 0 the tall document hangs below the view: 50 - 200 = -150. Scrolling by y adds y to
  // this origin.
  EXPECT_EQ(doc->frame().origin, (base::Point{0, -150})) << "the document's top at the view's top";
}

TEST_F(ScrollViewTest, WheelScrollsAndStopsAtTheEnds) {
  // The offset moves against the delta, so -40 gives +40 and the document's origin becomes -150 +
  // 40 = -110.
  scroll->scrollWheel(wheel(0, -40));
  EXPECT_EQ(scroll->contentOffset(), (base::Point{0, 40}))
      << "a downward wheel shows what lies below";
  EXPECT_EQ(doc->frame().origin, (base::Point{0, -110}));
  // 40 + 400 = 440 is cut to 150. The upward wheel after it would give 150 - 1000 and stops at 0.
  scroll->scrollWheel(wheel(0, -400));
  EXPECT_EQ(scroll->contentOffset().y, 150);
  scroll->scrollWheel(wheel(0, 1000));
  EXPECT_EQ(scroll->contentOffset().y, 0);
}

TEST_F(ScrollViewTest, HorizontalScrollViewTakesThePlainWheelSideways) {
  auto row = std::make_shared<ScrollView>(base::Rect{0, 0, 100, 20}, ScrollView::Axes::kHorizontal);
  row->setDocumentView(std::make_shared<View>(base::Rect{0, 0, 260, 20}));
  EXPECT_EQ(row->maxContentOffset(), (base::Point{160, 0}));
  // Just a vertical delta is sent, yet x moves by 30, since this view can't scroll vertically. The
  // end is then 260 - 100 = 160.
  row->scrollWheel(wheel(0, -30));
  EXPECT_EQ(row->contentOffset(), (base::Point{30, 0}));
  row->scrollToEnd();
  EXPECT_EQ(row->contentOffset(), (base::Point{160, 0}));
}

TEST_F(ScrollViewTest, AnimatedScrollToTheEndEasesOutOnTheClock) {
  scroll->scrollToEnd(true, 0.1);
  EXPECT_EQ(scroll->contentOffset().y, 0) << "starts from where it was";
  // 48 ms is just under half of the 100 ms. Even speed would give 0.48 * 150 = 72, so the bound of
  // 75 below tells an ease-out from a straight line.
  RunLoop::main().runFor(48ms);
  const double midway = scroll->contentOffset().y;
  EXPECT_GT(midway, 75) << "ease-out covers more than half in the first half";
  EXPECT_LT(midway, 150);
  // 148 ms in all, past the end, so the offset must be exactly the target.
  RunLoop::main().runFor(100ms);
  EXPECT_EQ(scroll->contentOffset().y, 150);
  // Streamed text grows the document: scrolling to the end follows it.
  doc->setFrameSize({100, 300});
  // The end is worked out again from the document's new height: 300 - 50 = 250.
  scroll->scrollToEnd();
  EXPECT_EQ(scroll->contentOffset().y, 250);
}

TEST_F(ScrollViewTest, PictureShowsTheDocumentMovedAndClipped) {
  // Draws the layer tree at the current clock time into a fresh 100 x 50 picture. The translate
  // and scale turn cairo's downward y into the layers' upward y. The inner scope ends the cairo
  // context before the surface is handed to the image.
  auto render = [&] {
    base::gfx::Surface s = base::gfx::makeImageSurface(100, 50);
    {
      base::gfx::Context cr(cairo_create(s.get()));
      cairo_translate(cr.get(), 0, 50);
      cairo_scale(cr.get(), 1, -1);
      ca::renderLayerTree(cr.get(), scroll->layer(), clock.nowSeconds());
    }
    return Image::adoptSurface(std::move(s));
  };
  ImageRef top = render();
  // Row 5 from the top lies inside the 10-point band. After scrolling by 20 the same pixel shows
  // the document 25 points below its top, which is blue.
  EXPECT_EQ(top->pixel(50, 5), 0xFFFF0000u) << "the red band at the top";
  scroll->setContentOffset({0, 20});
  ImageRef scrolled = render();
  EXPECT_EQ(scrolled->pixel(50, 5), 0xFF0000FFu) << "the band scrolled out of view";
}

}  // namespace
}  // namespace platform::appkit

// The island's HTML content under the pointer, the wheel and the keys as its window delivers
// them: a drag selects the page's text instead of moving the island, cmd+A and cmd+C select and
// copy it, and a sideways wheel over a wide code block scrolls that block.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IslandWindowTest.h"
#include "base/clock.h"
#include "island/IslandView.h"
#include "platform/Desktop.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"

namespace island {
namespace {

namespace ak = platform::appkit;

class IslandHtmlInputTest : public IslandWindowTest {
 protected:
  IslandHtmlInputTest() {
    view_->performChanges([&] {
      StateUpdate u;
      u.state = "responding";
      u.contentHtml = "<p>alpha beta gamma</p><pre><code>" + std::string(150, 'x') +
                      " wide code line that runs on past the island's edge</code></pre>";
      state_.updateFromJSON(u);
      state_.toggleExpand();
    });
    settle();
  }
  // Runs the clock until nothing moves: the page is loaded when it is first drawn, and its
  // measured height then opens the island further.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 600 && view_->isAnimating(); ++i) scheduler_.advance(kFrameSeconds);
      ASSERT_FALSE(view_->isAnimating());
      window_->display();
      scheduler_.advance(kFrameSeconds);
    }
  }
  // `at` in the view's top-left points.
  void send(ak::EventType type, base::Point at, int clicks = 1) {
    ak::Event e;
    e.type = type;
    e.locationInWindow = {at.x, kPanelH - at.y};
    e.clickCount = clicks;
    window_->handleEvent(e);
  }
  void wheel(base::Point at, double dx) {
    ak::Event e;
    e.type = ak::EventType::kScrollWheel;
    e.locationInWindow = {at.x, kPanelH - at.y};
    e.scrollingDeltaX = dx;
    window_->handleEvent(e);
  }
  std::vector<std::uint32_t> pixels(base::Rect r) {
    window_->display();
    const ak::ImageRef picture = window_->picture();
    std::vector<std::uint32_t> px;
    for (double y = r.minY(); y < r.maxY(); y += 0.5) {
      for (double x = r.minX(); x < r.maxX(); x += 0.5)
        px.push_back(picture->pixel(static_cast<int>(x * 2), static_cast<int>(y * 2)));
    }
    return px;
  }
};

TEST_F(IslandHtmlInputTest, DragSelectsTheTextAndTheKeysCopyIt) {
  // Detached, a tap on the island would collapse it and a drag would move it: on the page
  // both select instead.
  view_->performChanges([&] { state_.toggleDetach(); });
  settle();
  const std::optional<base::Rect> html = view_->htmlFrame();
  ASSERT_TRUE(html);
  const base::Rect island = view_->islandRect();
  // The first line starts 18 points in and 6 down.
  const base::Point start{html->minX() + 12, html->minY() + 12};
  send(ak::EventType::kLeftMouseDown, start);
  send(ak::EventType::kLeftMouseDragged, {start.x + 40, start.y + 2});
  send(ak::EventType::kLeftMouseDragged, {html->maxX() - 30, start.y});
  send(ak::EventType::kLeftMouseUp, {html->maxX() - 30, start.y});
  settle();
  EXPECT_EQ(view_->htmlView().selectedText(), "alpha beta gamma");
  EXPECT_EQ(state_.mode(), IslandMode::expanded);
  EXPECT_EQ(view_->islandRect(), island);
  command("c", 8);
  EXPECT_EQ(ak::Pasteboard::general().stringForType(), "alpha beta gamma");

  // A double click selects a word; cmd+A all of the page.
  send(ak::EventType::kLeftMouseDown, {start.x + 10, start.y}, 2);
  send(ak::EventType::kLeftMouseUp, {start.x + 10, start.y}, 2);
  EXPECT_EQ(view_->htmlView().selectedText(), "alpha");
  command("a", 0);
  command("c", 8);
  EXPECT_EQ(ak::Pasteboard::general().stringForType(), view_->htmlView().text());
  EXPECT_NE(view_->htmlView().text().find("\nxxxx"), std::string::npos);
  EXPECT_EQ(state_.mode(), IslandMode::expanded);
}

TEST_F(IslandHtmlInputTest, SidewaysWheelOverTheWideCodeBlockScrollsIt) {
  const std::optional<base::Rect> html = view_->htmlFrame();
  ASSERT_TRUE(html);
  const std::vector<MarkdownWebView::ScrollingArea> areas = view_->htmlView().scrollingAreas();
  ASSERT_EQ(areas.size(), 1u);
  ASSERT_GT(areas[0].maxOffset, 100);
  const base::Rect block = areas[0].frame.offsetBy(html->minX(), html->minY());
  const base::Rect paragraph{html->minX(), html->minY(), html->width(),
                             block.minY() - html->minY()};
  const std::vector<std::uint32_t> blockBefore = pixels(block), paragraphBefore = pixels(paragraph);

  // Over the paragraph the wheel moves nothing.
  wheel({paragraph.midX(), paragraph.midY()}, -50);
  EXPECT_EQ(view_->htmlView().scrollingAreas()[0].offset, 0);
  wheel({block.midX(), block.midY()}, -50);
  EXPECT_EQ(view_->htmlView().scrollingAreas()[0].offset, 50);
  EXPECT_NE(pixels(block), blockBefore);
  EXPECT_EQ(pixels(paragraph), paragraphBefore);
  wheel({block.midX(), block.midY()}, 500);
  EXPECT_EQ(view_->htmlView().scrollingAreas()[0].offset, 0);
  EXPECT_EQ(pixels(block), blockBefore);
}

// Hovered, the island is drawn a little larger about its centre: a press falls on the text
// drawn under it, not on the text laid out there.
TEST_F(IslandHtmlInputTest, PressOnTheHoveredIslandFallsOnTheTextDrawnThere) {
  const std::optional<base::Rect> html = view_->htmlFrame();
  ASSERT_TRUE(html);
  const base::Rect block =
      view_->htmlView().scrollingAreas().at(0).frame.offsetBy(html->minX(), html->minY());
  std::vector<base::Point> points;
  for (double x = block.minX() + 10; x < block.maxX() - 10; x += 3)
    points.push_back({x, block.midY()});
  auto offsetsAt = [&](const std::function<base::Point(base::Point)>& drawn) {
    std::vector<std::size_t> out;
    for (const base::Point& p : points) {
      send(ak::EventType::kLeftMouseDown, drawn(p));
      send(ak::EventType::kLeftMouseUp, drawn(p));
      out.push_back(view_->htmlView().selection().first);
    }
    return out;
  };
  const std::vector<std::size_t> still = offsetsAt([](base::Point p) { return p; });
  ASSERT_GT(still.back(), still.front() + 50);

  view_->performChanges([&] { state_.handleHoverEnter(); });
  settle();
  ASSERT_TRUE(state_.isHovered());
  const base::Rect r = view_->presentedIslandRect();
  const double scale = 1.008;
  EXPECT_EQ(offsetsAt([&](base::Point p) {
              return base::Point{r.midX() + (p.x - r.midX()) * scale,
                                 r.midY() + (p.y - r.midY()) * scale};
            }),
            still);
}

}  // namespace
}  // namespace island

// The island view in a window of an in-memory desktop, on the virtual clock: springs moving its
// geometry, frames only while something moves, the toolbar's symbols and the indicator's glow in
// the composed picture, and the plain text's scroll view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <vector>

#include "IslandWindowTest.h"
#include "base/clock.h"
#include "island/ExpandedContent.h"
#include "island/IslandView.h"
#include "platform/Desktop.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Accessibility.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/SymbolImage.h"
#include "platform/appkit/Window.h"
#include "platform/ax.h"
#include "platform/sim/World.h"

namespace island {
namespace {

namespace ak = platform::appkit;

// Premultiplied 0xAARRGGBB split into its channels.
struct Px {
  int a, r, g, b;
  explicit Px(std::uint32_t v)
      : a(static_cast<int>(v >> 24)),
        r(static_cast<int>((v >> 16) & 0xFF)),
        g(static_cast<int>((v >> 8) & 0xFF)),
        b(static_cast<int>(v & 0xFF)) {}
  int brightest() const { return std::max({r, g, b}); }
};

class IslandViewTest : public IslandWindowTest {
 protected:
  void advance(double seconds) { scheduler_.advance(seconds); }
  // `count` frames, each composed.
  void drawFrames(int count) {
    for (int i = 0; i < count; ++i) {
      advance(kFrameSeconds);
      window_->display();
    }
  }
  // Runs the clock until nothing moves any more (at most a few seconds).
  void settle() {
    for (int i = 0; i < 600 && view_->isAnimating(); ++i) advance(kFrameSeconds);
    ASSERT_FALSE(view_->isAnimating());
  }
  // The presented heights of every frame until the island has settled.
  std::vector<double> heightsUntilSettled() {
    std::vector<double> out;
    for (int i = 0; i < 600 && view_->isAnimating(); ++i) {
      advance(kFrameSeconds);
      out.push_back(view_->presentedIslandRect().height());
    }
    return out;
  }
  // The composed picture's pixel under a point of the view (top-left points).
  Px at(const ak::ImageRef& image, double x, double y) const {
    return Px(
        image->pixel(static_cast<int>(std::floor(x * 2)), static_cast<int>(std::floor(y * 2))));
  }
  StateUpdate update(const char* phase) {
    StateUpdate u;
    u.state = phase;
    return u;
  }
  // The host's `content` in `phase`, and the island opened on it.
  void expandOn(const char* phase, const std::string& content) {
    view_->performChanges([&] {
      StateUpdate u = update(phase);
      u.content = content;
      state_.updateFromJSON(u);
      state_.toggleExpand();
    });
  }
};

TEST_F(IslandViewTest, HoverOpensWithTheOpeningSpringWhileTheLayoutJumps) {
  const base::Rect compact = view_->presentedIslandRect();
  EXPECT_EQ(compact.size, base::Size(364, 38));
  view_->performChanges([&] { state_.handleHoverEnter(); });
  // Hit testing and hover use where the island ends up; the picture moves there.
  const base::Rect target = view_->islandRect();
  EXPECT_EQ(target.size, base::Size(700, 110));
  EXPECT_EQ(state_.islandFrame(), target);
  EXPECT_EQ(view_->presentedIslandRect(), compact);

  // The mode's own spring wins over the hover spring the state asked for: it moves as the
  // opening spring does, overshoots a little (damping 0.8) and comes to rest on the target.
  advance(0.1);
  const double expected = 38 + (110 - 38) * platform::ca::Spring{0.42, 0.8}.progress(0.1);
  EXPECT_NEAR(view_->presentedIslandRect().height(), expected, 0.5);
  const std::vector<double> heights = heightsUntilSettled();
  ASSERT_FALSE(heights.empty());
  EXPECT_GT(*std::max_element(heights.begin(), heights.end()), 110.5);
  EXPECT_EQ(view_->presentedIslandRect(), target);
}

TEST_F(IslandViewTest, CollapseAfterThePointerLeavesClosesWithoutOvershoot) {
  view_->performChanges([&] { state_.handleHoverEnter(); });
  settle();
  view_->performChanges([&] { state_.handleHoverLeave(); });
  advance(0.29);
  EXPECT_EQ(view_->presentedIslandRect().height(), 110);
  advance(0.02);
  EXPECT_EQ(state_.mode(), IslandMode::compact);
  // The closing spring is critically damped: it never drops below the notch's height.
  const std::vector<double> heights = heightsUntilSettled();
  ASSERT_GT(heights.size(), 5u);
  EXPECT_GT(heights.front(), 100);  // it moves, it does not jump
  for (std::size_t i = 1; i < heights.size(); ++i) {
    EXPECT_LE(heights[i], heights[i - 1] + 1e-9);
    EXPECT_GE(heights[i], 38 - 1e-6);
  }
  EXPECT_EQ(view_->presentedIslandRect().size, base::Size(364, 38));
}

TEST_F(IslandViewTest, IdleIslandDrawsNoFramesOnceSettled) {
  EXPECT_FALSE(view_->isAnimating());
  EXPECT_EQ(scheduler_.pending(), 0u);
  view_->performChanges([&] { state_.handleHoverEnter(); });
  EXPECT_TRUE(view_->isAnimating());
  EXPECT_EQ(scheduler_.pending(), 1u);  // the frame timer
  settle();
  advance(kFrameSeconds);
  // Idle and hovered: no indicator timer and no frames.
  EXPECT_EQ(scheduler_.pending(), 0u);
}

TEST_F(IslandViewTest, ChangesWithoutABoundValueTakeTheirOwnSpringOrJump) {
  view_->performChanges([&] {
    StateUpdate u = update("blocked");
    BlockData b;
    b.id = "b1";
    u.blockData = b;
    state_.updateFromJSON(u);
  });
  settle();
  const double blockH = view_->presentedIslandRect().height();
  // The block is measured before the island opens, so the target never moves afterwards.
  EXPECT_EQ(blockH, 38 + 32 + state_.blockHeight());

  // Answering dismisses the block with the state's spring (0.3, 0.8): no value with an
  // animation of its own changed.
  view_->performChanges([&] { perform(IslandAction::answerApproved, state_); });
  ASSERT_EQ(written_.size(), 1u);
  advance(0.1);
  const double expected = blockH + (110 - blockH) * platform::ca::Spring{0.3, 0.8}.progress(0.1);
  EXPECT_NEAR(view_->presentedIslandRect().height(), expected, 0.5);
  settle();

  // Detaching names no spring: the width jumps.
  view_->performChanges([&] { state_.toggleDetach(); });
  EXPECT_EQ(view_->presentedIslandRect().width(), 400);
}

TEST_F(IslandViewTest, NewNotchResizesTheIslandAtOnce) {
  // Moved to a screen with a 300 x 32 notch (a host's set-screen), and then to one without.
  state_.setNotch(true, 300, 32);
  EXPECT_EQ(view_->presentedIslandRect().size, base::Size(440, 32));
  EXPECT_EQ(state_.islandFrame().size, base::Size(440, 32));
  state_.setNotch(false, 224, 38);
  EXPECT_EQ(view_->presentedIslandRect().size, base::Size(364, 38));
}

TEST_F(IslandViewTest, HiddenIslandShrinksTowardsTheNotchAndFadesOut) {
  const ak::ImageRef shown = (window_->display(), window_->picture());
  EXPECT_GT(at(shown, 390, 19).a, 200);  // the black bar under the notch
  view_->performChanges([&] { state_.setIsVisible(false, Spring{0.32, 1.0}); });
  advance(0.1);
  const ak::ImageRef fading = (window_->display(), window_->picture());
  const int mid = at(fading, 390, 19).a;
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 250);
  settle();
  const ak::ImageRef hidden = (window_->display(), window_->picture());
  EXPECT_EQ(at(hidden, 390, 19).a, 0);
}

// The toolbar's buttons of an expanded, executing island, laid out as the view lays them out.
class ToolbarIconsTest : public IslandViewTest {
 protected:
  void SetUp() override {
    view_->performChanges([&] {
      StateUpdate u = update("executing");
      u.toolName = "click";
      u.steps = 2;
      state_.updateFromJSON(u);
      state_.toggleExpand();
    });
    settle();
  }
  // The symbol square of each toolbar button, in the view's top-left points.
  std::vector<base::Rect> iconSquares() {
    struct Measurer final : TextMeasurer {
      base::Size measure(const std::string& text, const FontSpec& font, std::optional<double> wrap,
                         double, int lines) override {
        ak::TextStyle s;
        s.font = font.family == FontSpec::Family::monospaced
                     ? ak::Font::monospacedSystemFont(font.size, ak::FontWeight::kMedium)
                     : ak::Font::systemFont(font.size, ak::FontWeight::kMedium);
        s.lineLimit = lines;
        return ak::measureText(text, s, wrap.value_or(0));
      }
    } measurer;
    const base::Rect island = view_->islandRect();
    const ExpandedAreaLayout area = layoutExpandedArea(state_, island.width(), 360, measurer);
    const ToolbarLayout toolbar = layoutToolbar(state_, island.width(), measurer);
    std::vector<base::Rect> out;
    for (const base::Rect& b : toolbar.buttons) {
      const base::Rect r = b.offsetBy(island.minX(), island.minY() + 38 + area.toolbar.minY());
      out.push_back(
          {r.minX() + 8, r.midY() - kToolbarIconSize / 2, kToolbarIconSize, kToolbarIconSize});
    }
    return out;
  }
  // Pixels of the square drawn in the button's own hue, well above its faint background.
  int inkIn(const ak::ImageRef& image, base::Rect square, const Rgba& k) {
    int ink = 0;
    for (double y = square.minY(); y < square.maxY(); y += 0.5) {
      for (double x = square.minX(); x < square.maxX(); x += 0.5) {
        const Px p = at(image, x, y);
        const double expect = std::max({k.red, k.green, k.blue});
        if (p.brightest() < 60) continue;
        // The brightest channel is the colour's brightest channel.
        const int channel = k.red == expect ? p.r : k.green == expect ? p.g : p.b;
        if (channel == p.brightest()) ++ink;
      }
    }
    return ink;
  }
};

TEST_F(ToolbarIconsTest, EveryButtonShowsItsSymbolInItsColour) {
  const ak::ImageRef picture = (window_->display(), window_->picture());
  const std::vector<ToolbarButton> buttons = toolbarButtons(state_);
  const std::vector<base::Rect> squares = iconSquares();
  ASSERT_EQ(squares.size(), buttons.size());
  ASSERT_EQ(buttons.size(), 5u);  // stop, chat, window, detach, hide
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_TRUE(ak::hasSymbol(buttons[i].icon)) << buttons[i].icon;
    EXPECT_GE(inkIn(picture, squares[i], buttons[i].color), 12) << buttons[i].icon;
    // Between the symbol and the label there is only the button's background.
    const base::Rect gap{squares[i].maxX() + 0.5, squares[i].minY(), 2, kToolbarIconSize};
    EXPECT_EQ(inkIn(picture, gap, buttons[i].color), 0) << buttons[i].icon;
  }
  // The stop symbol is a filled square: its centre is solid red.
  const Px stop = at(picture, squares[0].midX(), squares[0].midY());
  EXPECT_GT(stop.r, 120);
  EXPECT_LT(stop.g, stop.r / 2);
}

TEST_F(ToolbarIconsTest, DetachSymbolChangesWhenDetached) {
  const std::string attached = toolbarButtons(state_)[3].icon;
  view_->performChanges([&] { state_.toggleDetach(); });
  settle();
  const std::string detached = toolbarButtons(state_)[3].icon;
  EXPECT_NE(attached, detached);
  EXPECT_EQ(detached, "pin.fill");
  EXPECT_TRUE(ak::hasSymbol(attached));
  const ak::ImageRef picture = (window_->display(), window_->picture());
  EXPECT_GE(inkIn(picture, iconSquares()[3], C::amber), 12);
}

TEST_F(IslandViewTest, IndicatorGlowIsABlurThatFadesWithDistance) {
  // Idle and not hovered: nothing around the grid.
  const base::Rect island = view_->islandRect();
  const double cx = island.minX() + 14 + 6, cy = 19;
  const ak::ImageRef idle = (window_->display(), window_->picture());
  for (double d : {7.5, 9.0, 11.0}) EXPECT_LT(at(idle, cx - d, cy).brightest(), 8) << d;

  view_->performChanges([&] { state_.updateFromJSON(update("thinking")); });
  settle();
  const ak::ImageRef glowing = (window_->display(), window_->picture());
  // Outside the 12-point grid the glow falls off smoothly, and is gone well past its square.
  const int near = at(glowing, cx - 7.5, cy).brightest();
  const int mid = at(glowing, cx - 10.5, cy).brightest();
  const int far = at(glowing, cx - 13.5, cy).brightest();
  EXPECT_GT(near, 20);
  EXPECT_GT(near, mid);
  EXPECT_GT(mid, far);
  EXPECT_LT(at(glowing, cx - 24, cy).brightest(), 4);
}

// Lines longer than the estimate's 52 characters once made the box twice as tall as its text.
TEST_F(IslandViewTest, ExpandedIslandIsAsTallAsItsText) {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    if (i > 0) text += "\n";
    text += "Line " + std::to_string(i) + " of the answer text that the host streamed in.";
  }
  // Long enough to be laid out in several pieces.
  std::string longText = text;
  for (int i = 0; i < 200; ++i) longText += "\nmore of the answer, line " + std::to_string(i);
  ak::TextAttributes a;
  a.font = ak::Font::monospacedSystemFont(11, ak::FontWeight::kRegular);
  a.paragraph.lineSpacing = 2;
  for (const std::string& content : {text, longText}) {
    expandOn("done", content);
    settle();
    // The text laid out whole, at the text's width, with its padding and end marker.
    const double whole =
        10 + ak::boundingSize(ak::AttributedString(content, a), {700 - 40, 0}).height + 1 + 10;
    ASSERT_TRUE(view_->textHeight());
    EXPECT_NEAR(*view_->textHeight(), whole, 0.01);
    EXPECT_NEAR(view_->islandRect().height(), 38 + 32 + std::min(360.0, whole), 0.01);
    view_->performChanges([&] { state_.toggleExpand(); });
    settle();
  }
}

// An expanded island in an active phase once drew itself whole on every frame of its
// indicator's steps.
TEST_F(IslandViewTest, WhileOnlyTheIndicatorMovesOnlyItsNeighbourhoodIsDrawnAgain) {
  expandOn("executing", "Running the tool on the open document.");
  // Let everything but the indicator's steps come to rest.
  drawFrames(120);
  const base::Rect island = view_->islandRect();
  // The indicator's box in device pixels (2 a point), with its glow.
  const base::Rect indicator{(island.minX() + 20 - 45) * 2, (island.minY() + 19 - 45) * 2, 180,
                             180};
  int partialFrames = 0;
  for (int i = 0; i < 40; ++i) {
    advance(kFrameSeconds);
    window_->display();
    const std::vector<base::Rect>& damage = window_->lastFrameDamage();
    if (damage.empty()) continue;
    ++partialFrames;
    for (const base::Rect& d : damage) EXPECT_TRUE(indicator.contains(d)) << i;
  }
  EXPECT_GT(partialFrames, 10);
  // What the partial frames composed is what a whole frame draws (the glow's blur may round a
  // unit differently where the group it blurs is cut elsewhere).
  EXPECT_EQ(pixelsUnlikeAWholeFrame({island.minX(), 0, island.width(), island.maxY()}), 0);
}

// A change whose motion begins and ends while the program is held up between two frames (a
// busy machine) is still drawn at its end: the drag's snap preview lights the border, and once
// the island leaves the snap zone the light fades out. Drawn when the fade began and then only
// around the indicator, the island kept the preview's cyan light along its other sides.
TEST_F(IslandViewTest, AMotionThatEndsBetweenTwoFramesIsDrawnAtItsEnd) {
  view_->performChanges([&] { state_.setIsDetached(true); });
  expandOn("done", "Sent.");
  drawFrames(120);
  view_->performChanges([&] { state_.setSnapPreview(true); });
  window_->display();
  drawFrames(120);
  view_->performChanges([&] { state_.setSnapPreview(false); });
  window_->display();
  scheduler_.stall(kBorderSnapSeconds + 0.1);
  window_->display();
  EXPECT_EQ(pixelsUnlikeAWholeFrame(view_->islandRect().insetBy(-12, -12)), 0);
}

// The fixture's desktop cannot say where the pointer is (as a pointer read that lags behind
// the event being handled): only the entering event itself can.
TEST_F(IslandViewTest, HoverEnterAfterACollapseTakesThePointerFromItsEvent) {
  ak::Event moved;
  moved.type = ak::EventType::kMouseMoved;
  // The compact island's middle, in the window's bottom-left coordinates.
  const base::Point inside{kPanelW / 2, kPanelH - 19};
  auto pointerTo = [&](std::optional<base::Point> p) {
    if (p) moved.locationInWindow = *p;
    window_->updateMouseTracking(p, moved);
  };
  pointerTo(inside);
  EXPECT_TRUE(state_.isHovered());
  EXPECT_EQ(state_.mode(), IslandMode::expanded);
  pointerTo(std::nullopt);
  advance(0.5);
  settle();
  ASSERT_EQ(state_.mode(), IslandMode::compact);
  ASSERT_TRUE(state_.hasHoverLeaveWork());

  pointerTo(inside);
  EXPECT_TRUE(state_.isHovered());
  EXPECT_EQ(state_.mode(), IslandMode::expanded);
}

TEST_F(IslandViewTest, PlainTextScrollsToItsEndAsItStreams) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of the answer\n";
  expandOn("responding", text);
  ak::ScrollView* scroll = view_->textScrollView();
  ASSERT_NE(scroll, nullptr);
  // The first display shows the beginning; there is more below.
  EXPECT_EQ(scroll->contentOffset().y, 0);
  EXPECT_GT(scroll->maxContentOffset().y, 100);
  settle();

  view_->performChanges([&] {
    StateUpdate u = update("responding");
    u.content = text + "the last line";
    state_.updateFromJSON(u);
  });
  platform::RunLoop::main().runFor(std::chrono::milliseconds(200));
  settle();
  EXPECT_EQ(scroll->contentOffset().y, scroll->maxContentOffset().y);
  // At the end, the text's bottom padding lies just above the toolbar, with the last line
  // right above it; scrolled anywhere else, text would fill that padding.
  const base::Rect island = view_->islandRect();
  const ak::ImageRef picture = (window_->display(), window_->picture());
  const double bottom = island.minY() + 38 + 0.5 + 360;
  auto inkInRows = [&](double from, double to) {
    int ink = 0;
    for (double y = from; y < to; y += 0.5) {
      for (double x = island.minX() + 20; x < island.minX() + 200; x += 0.5)
        ink += at(picture, x, y).brightest() > 60;
    }
    return ink;
  };
  EXPECT_EQ(inkInRows(bottom - 9, bottom), 0);
  EXPECT_GT(inkInRows(bottom - 30, bottom - 11), 20);

  // The wheel scrolls back up.
  ak::Event wheel;
  wheel.type = ak::EventType::kScrollWheel;
  wheel.scrollingDeltaY = 50;
  scroll->scrollWheel(wheel);
  EXPECT_EQ(scroll->contentOffset().y, scroll->maxContentOffset().y - 50);

  // Collapsed, the text leaves once the area has faded.
  view_->performChanges([&] { state_.toggleExpand(); });
  settle();
  EXPECT_EQ(view_->textScrollView(), nullptr);
}

// A text that gives way to HTML while it eases to its end stops easing: the frames stop.
TEST_F(IslandViewTest, TextReplacedWhileItEasesToItsEndLetsTheFramesStop) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of the answer\n";
  expandOn("done", text);
  settle();
  view_->performChanges([&] {
    StateUpdate u = update("done");
    u.content = text + "more";
    state_.updateFromJSON(u);
  });
  view_->performChanges([&] {
    StateUpdate u = update("done");
    u.content = text + "more";
    u.contentHtml = "<p>the answer</p>";
    state_.updateFromJSON(u);
  });
  EXPECT_EQ(view_->textScrollView(), nullptr);
  settle();
  advance(1);
  EXPECT_EQ(scheduler_.pending(), 0u);
}

// The drawn controls, read and pressed through the platform's accessibility calls as another
// process would: a button per toolbar button and answer pill, where it is drawn.
class IslandControlsAccessibilityTest : public IslandViewTest {
 protected:
  void SetUp() override {
    ak::Application::shared().finishLaunching();
    platform::RunLoop::main().runOnce();
  }
  void block(const char* id) {
    view_->performChanges([&] {
      StateUpdate u = update("blocked");
      BlockData b;
      b.id = id;
      b.message = "Send the email?";
      u.blockData = b;
      state_.updateFromJSON(u);
    });
    settle();
    window_->display();
  }
  // The window's buttons by label, with their frames in global top-left points.
  std::vector<std::pair<std::string, platform::ax::Element>> buttons() {
    namespace ax = platform::ax;
    ax::Value v;
    EXPECT_EQ(ax::copyAttributeValue(ax::createApplication(static_cast<ax::Pid>(::getpid())),
                                     "AXWindows", v),
              ax::kAXErrorSuccess);
    const auto windows = v.asElementArray().value_or(std::vector<ax::Element>{});
    std::vector<std::pair<std::string, ax::Element>> out;
    if (windows.empty()) return out;
    ax::Value kids;
    EXPECT_EQ(ax::copyAttributeValue(windows.front(), "AXChildren", kids), ax::kAXErrorSuccess);
    for (const ax::Element& e : kids.asElementArray().value_or(std::vector<ax::Element>{})) {
      ax::Value role, label;
      if (ax::copyAttributeValue(e, "AXRole", role) != ax::kAXErrorSuccess ||
          role.plainText() != std::optional<std::string>("AXButton"))
        continue;
      ax::copyAttributeValue(e, "AXDescription", label);
      out.emplace_back(label.plainText().value_or(""), e);
    }
    return out;
  }
  static base::Rect frameOf(const platform::ax::Element& e) {
    platform::ax::Value position, size;
    platform::ax::copyAttributeValue(e, "AXPosition", position);
    platform::ax::copyAttributeValue(e, "AXSize", size);
    return {position.asPoint().value_or(base::Point{}), size.asSize().value_or(base::Size{})};
  }
  // A click at a global top-left point (the window's top edge is the screen's).
  void click(base::Point global) {
    ak::Event e;
    e.locationInWindow = {global.x, kPanelH - global.y};
    e.type = ak::EventType::kLeftMouseDown;
    view_->mouseDown(e);
    e.type = ak::EventType::kLeftMouseUp;
    view_->mouseUp(e);
  }
};

TEST_F(IslandControlsAccessibilityTest, ToolbarAndAnswerButtonsArePressableButtons) {
  // Compact, the island shows no controls.
  EXPECT_TRUE(buttons().empty());

  block("b1");
  std::vector<std::string> labels;
  for (const auto& [label, e] : buttons()) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Deny", "Always Allow", "Allow", "Stop", "Chat",
                                              "Window", "Detach", "Hide"}));
  // Each part lies where its control is drawn: a click at its centre acts as the control.
  const base::Rect deny = frameOf(buttons()[0].second);
  EXPECT_GT(deny.width(), 20);
  EXPECT_TRUE(view_->islandRect().contains({deny.midX(), deny.midY()}));
  click({deny.midX(), deny.midY()});
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_[0], (BlockResponse{{"type", "block-response"},
                                        {"responseType", "confirmation"},
                                        {"id", "b1"},
                                        {"decision", "denied"}}));

  // Pressed by a client, "Allow" answers as a click on it does.
  block("b2");
  const auto parts = buttons();
  ASSERT_EQ(parts.size(), 8u);
  EXPECT_EQ(platform::ax::performAction(parts[2].second, "AXPress"), platform::ax::kAXErrorSuccess);
  ASSERT_EQ(written_.size(), 2u);
  EXPECT_EQ(written_[1][3], (std::pair<std::string, std::string>{"decision", "approved"}));
  EXPECT_EQ(written_[1][2], (std::pair<std::string, std::string>{"id", "b2"}));

  // The toolbar's buttons follow the island's layout: detached, the island is narrower and the
  // hide button moves with it.
  settle();
  const base::Rect hideAttached = frameOf(buttons().back().second);
  view_->performChanges([&] { state_.toggleDetach(); });
  settle();
  const auto detached = buttons();
  ASSERT_FALSE(detached.empty());
  EXPECT_EQ(detached.back().first, "Hide");
  EXPECT_NE(frameOf(detached.back().second), hideAttached);
  EXPECT_TRUE(view_->islandRect().contains(
      {frameOf(detached.back().second).midX(), frameOf(detached.back().second).midY()}));
}

// The plain text shown, scrolled, selected and copied with the pointer and keys as the window
// delivers them.
class PlainTextTest : public IslandViewTest {
 protected:
  void show(const std::string& text, std::int64_t steps = 0) {
    view_->performChanges([&] {
      StateUpdate u = update("responding");
      u.content = text;
      if (steps > 0) u.steps = steps;
      state_.updateFromJSON(u);
      if (state_.mode() != IslandMode::expanded) state_.toggleExpand();
    });
  }
  // The top-left of the text's first line, in the view's points, as scrolled now.
  base::Point textOrigin() const {
    ak::ScrollView* scroll = view_->textScrollView();
    const base::Rect frame = scroll->convertRectToView(scroll->bounds(), view_.get());
    return {frame.minX() + 20, frame.minY() + 10 - scroll->contentOffset().y};
  }
  // The text's scroll view in the view's points.
  base::Rect textFrame() const {
    ak::ScrollView* scroll = view_->textScrollView();
    return scroll->convertRectToView(scroll->bounds(), view_.get());
  }
  void send(ak::EventType type, base::Point at, int clicks = 1, std::uint64_t modifiers = 0) {
    ak::Event e;
    e.type = type;
    e.locationInWindow = {at.x, kPanelH - at.y};
    e.clickCount = clicks;
    e.modifierFlags = modifiers;
    window_->handleEvent(e);
  }
  void click(base::Point at, int clicks = 1, std::uint64_t modifiers = 0) {
    send(ak::EventType::kLeftMouseDown, at, clicks, modifiers);
    send(ak::EventType::kLeftMouseUp, at, clicks, modifiers);
  }
  // The wheel over the text: positive deltas show what lies above.
  void wheel(double deltaY) {
    ak::Event e;
    e.type = ak::EventType::kScrollWheel;
    const base::Rect f = textFrame();
    e.locationInWindow = {f.midX(), kPanelH - f.midY()};
    e.scrollingDeltaY = deltaY;
    window_->handleEvent(e);
  }
  std::string selected() const {
    const auto [b, e] = view_->textSelection();
    return text_.substr(b, e - b);
  }
  // The byte offset a click at a point of the view lands on.
  std::size_t indexAt(base::Point at) {
    click(at);
    return view_->textSelection().first;
  }
  std::string text_;
};

// The text is long enough to be laid out in two pieces.
class PlainTextSelectionTest : public PlainTextTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 120; ++i) text_ += "alpha beta gamma line " + std::to_string(i) + "\n";
    text_ += "the end";
    ASSERT_GT(text_.size(), kTextPieceBytes);
    show(text_);
    settle();
  }
};

TEST_F(PlainTextSelectionTest, DragDoubleClickShiftClickSelectAllAndCopy) {
  const base::Point o = textOrigin();
  // A double-click selects the word under the pointer; the selection is drawn behind it.
  click({o.x + 40, o.y + 6}, 2);
  EXPECT_EQ(selected(), "beta");
  const ak::ImageRef picture = (window_->display(), window_->picture());
  auto blueIn = [&](double x0, double x1) {
    int blue = 0;
    for (double x = x0; x < x1; x += 0.5) {
      for (double y = o.y; y < o.y + 12; y += 0.5) {
        const Px p = at(picture, x, y);
        blue += p.b > p.r + 30;
      }
    }
    return blue;
  };
  EXPECT_GT(blueIn(o.x + 41, o.x + 64), 100);
  EXPECT_EQ(blueIn(o.x + 70, o.x + 100), 0);

  // A press and drag selects from the press to the pointer, over lines.
  send(ak::EventType::kLeftMouseDown, {o.x, o.y + 6});
  send(ak::EventType::kLeftMouseDragged, {o.x + 40, o.y + 20});
  send(ak::EventType::kLeftMouseDragged, {o.x + 33, o.y + 20});
  send(ak::EventType::kLeftMouseUp, {o.x + 33, o.y + 20});
  EXPECT_EQ(selected(), "alpha beta gamma line 0\nalpha");

  // cmd+C puts it on the general pasteboard.
  command("c", 8);
  EXPECT_EQ(ak::Pasteboard::general().stringForType(), "alpha beta gamma line 0\nalpha");

  // Appending keeps the selection; the text streams on below it.
  text_ += "\nmore";
  show(text_);
  EXPECT_EQ(selected(), "alpha beta gamma line 0\nalpha");

  // Shift-click at the end extends it into the second piece.
  settle();
  view_->textScrollView()->setContentOffset(view_->textScrollView()->maxContentOffset());
  const base::Point end = textOrigin();
  const double lastLineY = end.y + view_->textHeight().value() - 20 - 1 - 6;
  click({end.x + 200, lastLineY}, 1, ak::kEventModifierShift);
  EXPECT_EQ(selected(), text_);

  // cmd+A selects all of it.
  click({end.x + 10, lastLineY});
  EXPECT_EQ(selected(), "");
  command("a", 0);
  command("c", 8);
  EXPECT_EQ(ak::Pasteboard::general().stringForType(), text_);

  // A text that no longer starts with the selection drops it.
  show("another answer");
  EXPECT_EQ(view_->textSelection(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST_F(IslandViewTest, WideRowOfToolChipsScrollsSidewaysUnderTheWheel) {
  auto showBlock = [&](const char* id) {
    view_->performChanges([&] {
      StateUpdate u = update("blocked");
      BlockData b;
      b.id = id;
      b.message = "Run these?";
      for (int i = 0; i < 12; ++i)
        b.toolCalls.push_back(
            {"t" + std::to_string(i), "browser_navigate_" + std::to_string(i), ""});
      u.blockData = b;
      state_.updateFromJSON(u);
    });
    settle();
  };
  showBlock("b1");
  const std::optional<base::Rect> row = view_->chipsRowFrame();
  ASSERT_TRUE(row);
  auto wheel = [&](base::Point at, double dx) {
    ak::Event e;
    e.type = ak::EventType::kScrollWheel;
    e.locationInWindow = {at.x, kPanelH - at.y};
    e.scrollingDeltaX = dx;
    window_->handleEvent(e);
  };
  auto rowPixels = [&] {
    const ak::ImageRef picture = (window_->display(), window_->picture());
    std::vector<std::uint32_t> px;
    for (double y = row->minY(); y < row->maxY(); y += 0.5) {
      for (double x = row->minX() - 20; x < row->maxX() + 20; x += 0.5)
        px.push_back(picture->pixel(static_cast<int>(x * 2), static_cast<int>(y * 2)));
    }
    return px;
  };
  const std::vector<std::uint32_t> before = rowPixels();
  const base::Point inRow{row->midX(), row->midY()};

  // Beside the row the wheel does nothing to it.
  wheel({row->midX(), row->minY() - 20}, -40);
  EXPECT_EQ(view_->chipsScrollOffset(), 0);
  // Over it, the row moves with the wheel, towards its end and back, never past either end.
  wheel(inRow, -40);
  EXPECT_EQ(view_->chipsScrollOffset(), 40);
  const std::vector<std::uint32_t> scrolled = rowPixels();
  EXPECT_NE(scrolled, before);
  // Back at its start the row looks as it did.
  wheel(inRow, 100);
  EXPECT_EQ(view_->chipsScrollOffset(), 0);
  EXPECT_EQ(rowPixels(), before);
  wheel(inRow, -100000);
  const double end = view_->chipsScrollOffset();
  EXPECT_GT(end, 200);
  wheel(inRow, -50);
  EXPECT_EQ(view_->chipsScrollOffset(), end);

  // A new block starts at its row's beginning.
  showBlock("b2");
  EXPECT_EQ(rowPixels(), before);
}

// A long text whose lines wrap: no piece's height can be foreseen from its lines, so each
// shows at its laid-out height only once it has come into view.
class LongPlainTextTest : public PlainTextTest {
 protected:
  void SetUp() override {
    // Six words a line, each too long to share a line with the next.
    for (int i = 0; i < 150; ++i) {
      for (int k = 0; k < 6; ++k) {
        if (k > 0) text_ += ' ';
        text_ += std::string(47, static_cast<char>('a' + (i * 6 + k) % 26));
      }
      text_ += "\n";
    }
    text_ += "the end";
    ASSERT_GT(text_.size(), 10 * kTextPieceBytes);
  }
  // The text laid out whole, with its padding and end marker.
  double wholeHeight(const std::string& text) const {
    ak::TextAttributes a;
    a.font = ak::Font::monospacedSystemFont(11, ak::FontWeight::kRegular);
    a.paragraph.lineSpacing = 2;
    return 10 + ak::boundingSize(ak::AttributedString(text, a), {700 - 40, 0}).height + 1 + 10;
  }
  ak::ScrollView* scroll() const { return view_->textScrollView(); }
};

TEST_F(LongPlainTextTest, PiecesTakeTheirLaidOutHeightsAsTheyComeIntoView) {
  show(text_);
  settle();
  const double shownFirst = view_->textHeight().value();
  // Scrolled down to the end with the wheel, everything has been in view once.
  for (int i = 0; i < 500 && scroll()->contentOffset().y < scroll()->maxContentOffset().y; ++i)
    wheel(-200);
  ASSERT_EQ(scroll()->contentOffset().y, scroll()->maxContentOffset().y);
  EXPECT_NEAR(*view_->textHeight(), wholeHeight(text_), 0.01);
  // Before, the pieces out of view stood at their estimates.
  EXPECT_GT(std::abs(shownFirst - *view_->textHeight()), 100);

  // At the end, the last line shows above the bottom padding.
  const base::Rect f = textFrame();
  const std::size_t last = indexAt({f.minX() + 20 + 3, f.maxY() - 10 - 1 - 6});
  EXPECT_EQ(text_.rfind('\n', last), text_.size() - std::string("the end").size() - 1);
}

TEST_F(LongPlainTextTest, WhatShowsStaysInPlaceWhenPiecesAboveItAreLaidOut) {
  // A streamed answer follows its end: what lies above it has never been in view.
  show(text_);
  text_ += " and more";
  show(text_);
  settle();
  ASSERT_EQ(scroll()->contentOffset().y, scroll()->maxContentOffset().y);
  const base::Rect f = textFrame();
  const base::Point seen{f.minX() + 60, f.minY() + 60};
  int corrected = 0;
  for (int i = 0; i < 200 && scroll()->contentOffset().y > 0; ++i) {
    const double height = *view_->textHeight();
    const std::size_t before = indexAt(seen);
    wheel(150);
    corrected += *view_->textHeight() != height;
    // What showed at `seen` moved down by the wheel's 150 points, no more and no less.
    if (scroll()->contentOffset().y > 0) {
      EXPECT_EQ(indexAt({seen.x, seen.y + 150}), before) << i;
    }
  }
  EXPECT_EQ(scroll()->contentOffset().y, 0);
  EXPECT_GT(corrected, 3);
  EXPECT_NEAR(*view_->textHeight(), wholeHeight(text_), 0.01);
}

TEST_F(LongPlainTextTest, SelectionReachesIntoPiecesNotYetLaidOutAndCopiesWhole) {
  show(text_);
  settle();
  const base::Point o = textOrigin();
  // From the first character to far below what shows: the piece there is laid out for it.
  send(ak::EventType::kLeftMouseDown, {o.x, o.y + 6});
  send(ak::EventType::kLeftMouseDragged, {o.x + 100, o.y + 5000});
  send(ak::EventType::kLeftMouseUp, {o.x + 100, o.y + 5000});
  const auto [b, e] = view_->textSelection();
  EXPECT_EQ(b, 0u);
  EXPECT_GT(e, 3 * kTextPieceBytes);
  EXPECT_LT(e, text_.size());
  command("c", 8);
  EXPECT_EQ(ak::Pasteboard::general().stringForType(), text_.substr(0, e));
  // The selection is drawn over the text that shows.
  const ak::ImageRef picture = (window_->display(), window_->picture());
  int blue = 0;
  for (double x = o.x; x < o.x + 300; x += 1) {
    const Px p = at(picture, x, o.y + 6);
    blue += p.b > p.r + 30;
  }
  EXPECT_GT(blue, 200);

  // All of it, though most has never been laid out.
  command("a", 0);
  command("c", 8);
  EXPECT_EQ(ak::Pasteboard::general().stringForType(), text_);
}

// A streamed chunk draws again only what it changed: nothing while it lands below what shows,
// the text alone while it shows, and the island around it when that changed too. What was
// composed is what a whole frame draws.
TEST_F(LongPlainTextTest, AStreamedChunkDrawsOnlyWhatItChanged) {
  show(text_);
  drawFrames(120);
  const base::Rect island = view_->islandRect();
  auto expectWholeFrameAlike = [&] {
    // The indicator steps on between the two frames.
    EXPECT_EQ(pixelsUnlikeAWholeFrame(
                  {island.minX(), 0, island.width(), island.maxY()},
                  [&](int x, int y) { return x < (island.minX() + 70) * 2 && y < 100; }),
              0);
  };
  // The indicator's neighbourhood, in device pixels.
  const base::Rect indicator{(island.minX() + 20 - 45) * 2, (island.minY() + 19 - 45) * 2, 180,
                             180};
  auto outsideIndicator = [&] {
    std::vector<base::Rect> out;
    for (const base::Rect& d : window_->lastFrameDamage()) {
      if (!indicator.contains(d)) out.push_back(d);
    }
    return out;
  };

  // Below what shows: the text's end changes and nothing on screen does.
  show(text_ + "a chunk", 0);
  settle();
  wheel(1e6);
  ASSERT_EQ(scroll()->contentOffset().y, 0);
  window_->display();
  show(text_ + "a chunk and another", 0);
  window_->display();
  EXPECT_TRUE(outsideIndicator().empty());
  settle();
  window_->display();
  expectWholeFrameAlike();

  // At the end: only the text's area is drawn again.
  const base::Rect area = textFrame();
  const base::Rect areaPixels{area.minX() * 2 - 2, area.minY() * 2 - 2, area.width() * 2 + 4,
                              area.height() * 2 + 4};
  show(text_ + "a chunk and a third", 0);
  window_->display();
  const std::vector<base::Rect> damage = outsideIndicator();
  EXPECT_FALSE(damage.empty());
  for (const base::Rect& d : damage) EXPECT_TRUE(areaPixels.contains(d));
  expectWholeFrameAlike();

  // A step count changes the toolbar below the text as well.
  show(text_ + "a chunk and a third", 3);
  window_->display();
  bool toolbar = false;
  for (const base::Rect& d : outsideIndicator()) toolbar |= d.maxY() > areaPixels.maxY();
  EXPECT_TRUE(toolbar);
  expectWholeFrameAlike();
}

}  // namespace
}  // namespace island

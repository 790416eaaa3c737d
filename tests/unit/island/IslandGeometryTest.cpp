/*
 * Checks the functions that derive the island's size, outline, border, colours and texts from
 * IslandState and IslandViewConfig, with no window or drawing involved. Each fixture test puts
 * state_ into a situation through its setters or updateFromJSON() and compares the results
 * computed from it. Expanded heights are written as sums: 38 for the notch, 32 more, then the
 * height of the content or block. The sizes build on the state's default notch of 224 by 38.
 */
#include <gtest/gtest.h>

#include <string>

#include "island/ExpandedContent.h"
#include "island/IslandGeometry.h"

namespace island {
namespace {

class IslandGeometryTest : public ::testing::Test {
 protected:
  IslandState state_{{}};
  IslandViewConfig config_;

  base::Size size() { return {islandWidth(state_, config_), islandHeight(state_, config_)}; }
  // Plain text in the responding phase, with no contentHtml, so heights come from the text
  // estimate and not from a measured page.
  void content(const std::string& text) {
    StateUpdate u;
    u.state = "responding";
    u.content = text;
    state_.updateFromJSON(u);
  }
};

TEST_F(IslandGeometryTest, AttachedUnderTheDefaultNotch) {
  // The compact width is the notch plus 140: 224 + 140 = 364 here, and 300 + 140 = 440 for the
  // wide notch below.
  EXPECT_EQ(size(), (base::Size{364, 38}));
  state_.setMode(IslandMode::expanded);
  EXPECT_EQ(size(), (base::Size{700, 110}));  // 38 + 32 + 40
  EXPECT_EQ(islandOutline(state_), (IslandOutline{IslandOutline::Kind::notch, 8, 16, 0}));
  state_.setMode(IslandMode::compact);
  EXPECT_EQ(islandOutline(state_), (IslandOutline{IslandOutline::Kind::notch, 6, 12, 0}));
}

TEST_F(IslandGeometryTest, WideNotch) {
  state_.notchWidth = 300;
  EXPECT_EQ(compactW(state_, config_), 440);
  state_.setMode(IslandMode::expanded);
  EXPECT_EQ(islandWidth(state_, config_), 770);
}

TEST_F(IslandGeometryTest, DetachedWidthsAndPreview) {
  state_.setIsDetached(true);
  EXPECT_EQ(islandWidth(state_, config_), 210);
  EXPECT_EQ(islandOutline(state_),
            (IslandOutline{IslandOutline::Kind::roundedRectangle, 0, 0, 14}));
  // The preview is the last line that is not blank, with spaces and tabs trimmed from both ends.
  // Having such a line widens the compact detached island from 210 to 300.
  content("first line\n\n  \t last one\t \n   \n");
  EXPECT_TRUE(showContentLine(state_));
  EXPECT_EQ(contentPreview(state_.content()), "last one");
  EXPECT_EQ(islandWidth(state_, config_), 300);
  state_.setMode(IslandMode::expanded);
  EXPECT_FALSE(showContentLine(state_));
  EXPECT_EQ(islandWidth(state_, config_), 400);
  EXPECT_EQ(islandOutline(state_),
            (IslandOutline{IslandOutline::Kind::roundedRectangle, 0, 0, 18}));
}

TEST_F(IslandGeometryTest, ContentEstimates) {
  // The results fit 14 per line plus 24, held between 40 and the limit in the second argument.
  // Empty text gets the minimum.
  EXPECT_EQ(estimatedContentH("", 360), 40);
  // 105 characters are one more than two lines of 52, so they count as three: 3 * 14 + 24 = 66.
  EXPECT_EQ(estimatedContentH(std::string(105, 'x'), 360), 66);
  EXPECT_EQ(estimatedContentH("a\nb", 360), 52);
  // Characters as the user sees them: 52 flags (two code points each) fit one line.
  std::string flags;
  for (int i = 0; i < 52; ++i) flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  // Two lines, 2 * 14 + 24 = 52. Counting code points would see 104 to a line and double the line
  // count.
  EXPECT_EQ(estimatedContentH(flags + "\n" + flags, 360), 52);
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "0123456789\n";
  // Drops the last newline so that the text has exactly 30 lines: 30 * 14 + 24 = 444, which the
  // second limit cuts to 360.
  thirty.pop_back();
  EXPECT_EQ(estimatedContentH(thirty, 1000), 444);
  EXPECT_EQ(estimatedContentH(thirty, 360), 360);
  content(thirty);
  state_.setMode(IslandMode::expanded);
  // The content part stops at 360, and 32 + 360 = 392.
  EXPECT_EQ(islandHeight(state_, config_), 38 + 392);
}

TEST_F(IslandGeometryTest, MeasuredHtmlHeightSizesHtmlOnly) {
  StateUpdate u;
  u.state = "responding";
  u.content = "one short line";
  u.contentHtml = "<p>one short line</p>";
  state_.updateFromJSON(u);
  state_.setMode(IslandMode::expanded);
  // Until the page has been measured, the height comes from the estimate for the plain content,
  // here the minimum of 40.
  EXPECT_EQ(islandHeight(state_, config_), 38 + 32 + 40);
  state_.setContentHeight(120);
  EXPECT_EQ(islandHeight(state_, config_), 38 + 152);
  // A measured height is capped at 360 like an estimate.
  state_.setContentHeight(500);
  EXPECT_EQ(islandHeight(state_, config_), 38 + 392);

  // Plain text after the HTML is gone: its own estimate, not the old page's measurement.
  StateUpdate idle;
  state_.updateFromJSON(idle);
  content("short again");
  EXPECT_EQ(state_.contentHtml(), "");
  EXPECT_EQ(islandHeight(state_, config_), 38 + 32 + 40);
}

TEST_F(IslandGeometryTest, BlockHeightReplacesContent) {
  state_.setMode(IslandMode::expanded);
  // A content height that must not count once the island is blocked: the block takes 98 until its
  // own height is set, then that height.
  state_.setContentHeight(200);
  StateUpdate u;
  u.state = "blocked";
  u.blockData = BlockData{};
  state_.updateFromJSON(u);
  EXPECT_EQ(islandHeight(state_, config_), 38 + 32 + 98);
  state_.setBlockHeight(140);
  EXPECT_EQ(islandHeight(state_, config_), 38 + 32 + 140);
}

TEST_F(IslandGeometryTest, IdleLook) {
  state_.updateFromJSON([] {
    StateUpdate u;
    // A tool name without a state leaves the phase idle, and in that phase the name brings up no
    // badge.
    u.toolName = "click";
    return u;
  }());
  EXPECT_EQ(statusTextColor(state_.phase()), C::cyan.withOpacity(0.5));
  EXPECT_EQ(phaseBorder(state_), (PhaseBorder{C::white.withOpacity(0.05), 0.5, C::clear, 0}));
  EXPECT_FALSE(animationsActive(state_));
  EXPECT_FALSE(toolBadgeShown(state_));
  EXPECT_EQ(statusLabel(state_), "Ready");
}

TEST_F(IslandGeometryTest, BorderRowsInOrder) {
  StateUpdate u;
  u.state = "executing";
  u.toolName = "type";
  state_.updateFromJSON(u);
  state_.handleHoverEnter();
  // The executing border wins over hovering, and the snap preview below wins over executing. With
  // both gone, the idle border is still cyan rather than white, as the island remains hovered and
  // detached.
  EXPECT_EQ(phaseBorder(state_), (PhaseBorder{C::cyan.withOpacity(0.6), 1, C::clear, 0}));
  EXPECT_TRUE(toolBadgeShown(state_));
  EXPECT_EQ(statusTextColor(state_.phase()), C::cyan.withOpacity(0.85));
  EXPECT_EQ(accentBarStops(state_.phase()),
            (std::array<Rgba, 4>{C::cyan.withOpacity(0), C::cyan.withOpacity(0.5),
                                 C::pink.withOpacity(0.4), C::cyan.withOpacity(0)}));
  state_.setIsDetached(true);
  state_.setSnapPreview(true);
  EXPECT_EQ(phaseBorder(state_),
            (PhaseBorder{C::cyan.withOpacity(0.95), 2, C::cyan.withOpacity(0.7), 9}));
  state_.setSnapPreview(false);
  state_.updateFromJSON(StateUpdate{});
  EXPECT_EQ(phaseBorder(state_), (PhaseBorder{C::cyan.withOpacity(0.15), 0.5, C::clear, 0}));
}

TEST_F(IslandGeometryTest, StatusTextsFollowTheLabels) {
  IslandLabels labels;
  labels.statusThinking = "Denke...";
  state_.setLabels(labels);
  StateUpdate u;
  u.state = "thinking";
  state_.updateFromJSON(u);
  EXPECT_EQ(statusLabel(state_), "Denke...");
  u.state = "sending";
  state_.updateFromJSON(u);
  // Only statusThinking was replaced, so the other labels keep their defaults.
  EXPECT_EQ(statusLabel(state_), "Sending...");
}

TEST_F(IslandGeometryTest, HiddenIslandShrinksTowardsTheNotch) {
  EXPECT_EQ(visibilityScale(state_, 364), 1);
  state_.setIsVisible(false);
  // Hidden, the island scales to the notch's width: 364 * (224 / 364) = 224.
  EXPECT_DOUBLE_EQ(visibilityScale(state_, 364), 224.0 / 364);
  // A width of 0 behaves like a width of 1, which keeps the division finite.
  EXPECT_EQ(visibilityScale(state_, 0), 224);
  EXPECT_EQ(visibilityOpacity(state_), 0);
}

TEST_F(IslandGeometryTest, FrameHangsCentredFromTheTop) {
  // Centred by (780 - 364) / 2 = 208. Here y is 0 at the top of the panel, unlike the screen
  // coordinates used to place the panel itself.
  EXPECT_EQ(islandFrameIn(780, 364, 38), (base::Rect{208, 0, 364, 38}));
}

TEST(PhaseColours, Table) {
  struct Case {
    AgentPhase phase;
    Rgba of, secondary;
  } cases[] = {
      {AgentPhase::idle, C::cyan, C::purple},      {AgentPhase::thinking, C::purple, C::cobalt},
      {AgentPhase::executing, C::cyan, C::pink},   {AgentPhase::responding, C::green, C::cyan},
      {AgentPhase::blocked, C::amber, C::red},     {AgentPhase::done, C::green, C::cyan},
      {AgentPhase::sending, C::cobalt, C::purple}, {AgentPhase::error, C::red, C::amber},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(C::of(c.phase), c.of) << rawValue(c.phase);
    EXPECT_EQ(C::secondary(c.phase), c.secondary) << rawValue(c.phase);
  }
}

}  // namespace
}  // namespace island

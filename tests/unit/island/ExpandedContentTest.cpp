#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "base/text.h"
#include "island/ExpandedContent.h"
#include "island/JsonProtocol.h"

namespace island {
namespace {

// Every character is half the font size wide, every line 1.25 times the size high.
class GridMeasurer final : public TextMeasurer {
 public:
  base::Size measure(const std::string& text, const FontSpec& font, std::optional<double> wrapWidth,
                     double lineSpacing, int maxLines) override {
    const double charW = font.size / 2;
    const double width = static_cast<double>(text.size()) * charW;
    double lines = 1;
    if (wrapWidth && *wrapWidth > 0 && width > *wrapWidth) lines = std::ceil(width / *wrapWidth);
    if (maxLines > 0) lines = std::min(lines, static_cast<double>(maxLines));
    return {wrapWidth ? std::min(width, *wrapWidth) : width,
            lines * font.size * 1.25 + (lines - 1) * lineSpacing};
  }
};

BlockData confirmation() {
  BlockData b;
  b.id = "b";
  return b;
}

TEST(BlockEstimate, Examples) {
  EXPECT_EQ(estimatedBlockH(confirmation()), 98);
  BlockData b = confirmation();
  b.message = std::string(120, 'm');
  b.toolCalls = {{"1", "click", ""}};
  EXPECT_EQ(estimatedBlockH(b), 189);
  b.message = std::string(281, 'm');
  b.toolCalls.clear();
  EXPECT_EQ(estimatedBlockH(b), 74 + 96 + 32);
  b.message = std::string(40, 'm');
  EXPECT_EQ(estimatedBlockH(b), 123);
}

TEST(BlockControls, DangerConfirmation) {
  BlockData b = confirmation();
  b.severity = "danger";
  b.message = std::string(40, 'm');
  EXPECT_FALSE(blockTitleShown(b));
  EXPECT_TRUE(severityBadgeShown(b));
  EXPECT_EQ(severityColor(b.severity), C::red);
  EXPECT_EQ(severityBadgeText(b.severity), "DANGER");
  const std::vector<ActionPill> pills = actionPills(b, {});
  ASSERT_EQ(pills.size(), 3u);
  EXPECT_EQ(pills[0], (ActionPill{"Deny", C::white.withOpacity(0.65), C::white.withOpacity(0.06),
                                  false, IslandAction::answerDenied}));
  EXPECT_EQ(pills[1],
            (ActionPill{"Always Allow", C::white.withOpacity(0.85), C::green.withOpacity(0.18),
                        false, IslandAction::answerAlwaysAllow}));
  EXPECT_EQ(pills[2], (ActionPill{"Allow", C::black, C::cyan.withOpacity(0.9), true,
                                  IslandAction::answerApproved}));
  b.alwaysAllowAvailable = false;
  EXPECT_EQ(actionPills(b, {}).size(), 2u);
}

TEST(BlockControls, OtherTypes) {
  BlockData confirm = confirmation();
  confirm.type = "nel-confirm";
  EXPECT_TRUE(severityBadgeShown(confirm));
  EXPECT_EQ(actionPills(confirm, {}).size(), 2u);

  BlockData unknown = confirmation();
  unknown.type = "mystery";
  unknown.severity = "weird";  // only reachable when built by hand; drawn amber
  EXPECT_FALSE(severityBadgeShown(unknown));
  EXPECT_EQ(actionPills(unknown, {}).size(), 2u);
  EXPECT_EQ(severityColor(unknown.severity), C::amber);
  EXPECT_EQ(severityColor("info"), C::cyan);

  BlockData question = confirmation();
  question.type = "nel-question";
  question.title = "Question";
  EXPECT_TRUE(blockTitleShown(question));
  EXPECT_FALSE(severityBadgeShown(question));
  IslandLabels labels;
  labels.blockAnswer = "Antworten";
  const std::vector<ActionPill> pills = actionPills(question, labels);
  ASSERT_EQ(pills.size(), 1u);
  EXPECT_EQ(pills[0].title, "Antworten");
  EXPECT_TRUE(pills[0].highlighted);
  EXPECT_EQ(pills[0].action, IslandAction::expandToMain);

  EXPECT_EQ(toolChipText({"1", "click", ""}), "click");
  EXPECT_EQ(toolChipText({"1", "click", "Click it"}), "Click it");
}

class ActionsTest : public ::testing::Test {
 protected:
  ActionsTest() {
    state_.onAction = [this](const OutgoingMessage& m) { sent_.push_back(m.type); };
  }
  void block(const BlockData& b) {
    StateUpdate u;
    u.state = "blocked";
    u.blockData = b;
    state_.updateFromJSON(u);
  }
  std::vector<BlockResponse> written_;
  std::vector<std::string> sent_;
  IslandState state_{{nullptr, nullptr, [this](const BlockResponse& r) { written_.push_back(r); }}};
};

TEST_F(ActionsTest, PillsAnswerTheBlockAndQuestionsOpenTheWindow) {
  BlockData confirm = confirmation();
  confirm.type = "nel-confirm";
  confirm.confirmLabel = "Do it";
  block(confirm);
  perform(IslandAction::answerApproved, state_);
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_[0], blockResp(confirm, "approved"));
  EXPECT_FALSE(state_.blockData());

  BlockData question = confirmation();
  question.type = "nel-question";
  block(question);
  perform(IslandAction::expandToMain, state_);
  EXPECT_EQ(sent_, std::vector<std::string>{"expand"});
  EXPECT_TRUE(state_.blockData());  // the question stays until the host removes it
}

TEST_F(ActionsTest, ToolbarFollowsThePhaseAndAttachment) {
  auto icons = [this] {
    std::vector<std::string> out;
    for (const ToolbarButton& b : toolbarButtons(state_)) out.push_back(b.icon);
    return out;
  };
  EXPECT_EQ(icons(),
            (std::vector<std::string>{"text.bubble", "macwindow", kDetachIcon, "eye.slash"}));
  StateUpdate u;
  u.state = "executing";
  state_.updateFromJSON(u);
  EXPECT_EQ(icons(), (std::vector<std::string>{"stop.fill", "text.bubble", "macwindow", kDetachIcon,
                                               "eye.slash"}));
  EXPECT_NE(std::string(kDetachIcon), "pin.fill");

  for (const ToolbarButton& b : toolbarButtons(state_)) perform(b.action, state_);
  // Stop, chat, window and hide each write one message; detach detached the island.
  EXPECT_EQ(sent_, (std::vector<std::string>{"stop-requested", "quick-input", "expand",
                                             "hide-requested"}));
  EXPECT_TRUE(state_.isDetached());
  const ToolbarButton attach = toolbarButtons(state_)[3];
  EXPECT_EQ(attach, (ToolbarButton{"pin.fill", "Attach", C::amber.withOpacity(0.9),
                                   IslandAction::toggleDetach}));

  u.state = "done";
  state_.updateFromJSON(u);
  EXPECT_EQ(toolbarButtons(state_).front().icon, "text.bubble");
}

TEST(Toolbar, StepText) {
  EXPECT_EQ(stepText(0), std::nullopt);
  EXPECT_EQ(stepText(1), "1 steps");
  EXPECT_EQ(stepText(3), "3 steps");
}

TEST(ExpandedContentChoice, HtmlThenTextThenPlaceholder) {
  IslandState state({});
  EXPECT_EQ(expandedContentKind(state), ContentKind::placeholder);
  EXPECT_EQ(placeholderFor(AgentPhase::idle).icon, "sparkles");
  EXPECT_EQ(placeholderFor(AgentPhase::idle).text, "Ready");
  EXPECT_EQ(placeholderFor(AgentPhase::thinking).icon, "ellipsis");
  EXPECT_EQ(placeholderFor(AgentPhase::error).text, "Waiting for output...");
  StateUpdate u;
  u.state = "responding";
  u.content = "short";
  state.updateFromJSON(u);
  EXPECT_EQ(expandedContentKind(state), ContentKind::text);
  u.contentHtml = "<p>short</p>";
  state.updateFromJSON(u);
  EXPECT_EQ(expandedContentKind(state), ContentKind::html);
  EXPECT_EQ(htmlContentFrameHeight(state, 360), 40);
  state.setContentHeight(500);
  EXPECT_EQ(htmlContentFrameHeight(state, 360), 360);
}

TEST(BlockLayout, RowsStackInsideThePadding) {
  GridMeasurer m;
  BlockData b = confirmation();
  b.severity = "danger";
  b.message = std::string(200, 'm');
  b.toolCalls = {{"1", "click", ""}, {"2", "type", "Type text"}, {"3", "a", ""}};
  const BlockPanelLayout l = layoutBlockPanel(b, {}, 372, m);
  EXPECT_FALSE(l.title);
  ASSERT_TRUE(l.badge && l.message && l.chipsRow);
  EXPECT_EQ(l.badge->maxX(), 372 - 14);
  EXPECT_EQ(l.message->minX(), 14);
  EXPECT_EQ(l.message->width(), 344);
  // 200 characters of 5.5 points wrap to 4 lines in 344 points.
  EXPECT_EQ(l.message->height(), 4 * 13.75 + 3 * 2);
  EXPECT_EQ(l.message->minY(), l.badge->maxY() + 8);
  EXPECT_EQ(l.chipsRow->minY(), l.message->maxY() + 8);
  ASSERT_EQ(l.chips.size(), 3u);
  EXPECT_EQ(l.chips[1].minX(), l.chips[0].maxX() + 5);
  ASSERT_EQ(l.pills.size(), 3u);
  EXPECT_EQ(l.pills.back().maxX(), 372 - 14);
  EXPECT_EQ(l.pills[1].minX(), l.pills[0].maxX() + 8);
  EXPECT_EQ(l.pills[0].minY(), l.chipsRow->maxY() + 8);
  EXPECT_EQ(l.size.height, l.pills[0].maxY() + 10);
  EXPECT_EQ(measuredBlockHeight(l), l.size.height + 14);
}

TEST(ToolbarLayout, ButtonsLeadingCountsTrailing) {
  GridMeasurer m;
  IslandState state({});
  StateUpdate u;
  u.state = "executing";
  u.steps = 3;
  state.updateFromJSON(u);
  const ToolbarLayout l = layoutToolbar(state, 700, m);
  ASSERT_EQ(l.buttons.size(), 5u);
  EXPECT_EQ(l.buttons[0].minX(), 16);
  EXPECT_EQ(l.buttons[1].minX(), l.buttons[0].maxX() + 4);
  EXPECT_EQ(l.brand.maxX(), 700 - 16);
  EXPECT_EQ(l.dot.size, (base::Size{4, 4}));
  ASSERT_TRUE(l.steps);
  EXPECT_EQ(l.steps->maxX() + 5, l.dot.minX());
  EXPECT_EQ(l.height, 30.5);
  for (const base::Rect& r : l.buttons) EXPECT_DOUBLE_EQ(r.midY(), 15.5);
  u.steps = 0;
  state.updateFromJSON(u);
  EXPECT_FALSE(layoutToolbar(state, 700, m).steps);
}

TEST(ExpandedAreaLayout, ContentBetweenDividerAndToolbar) {
  GridMeasurer m;
  IslandState state({});
  state.setMode(IslandMode::expanded);
  const ExpandedAreaLayout empty = layoutExpandedArea(state, 700, 360, m);
  EXPECT_EQ(empty.content, (base::Rect{0, 0.5, 700, 40}));
  EXPECT_EQ(empty.toolbar.minY(), 40.5);

  StateUpdate u;
  u.state = "blocked";
  u.blockData = confirmation();
  state.updateFromJSON(u);
  const ExpandedAreaLayout withBlock = layoutExpandedArea(state, 700, 360, m);
  ASSERT_TRUE(withBlock.block);
  EXPECT_EQ(withBlock.content.height(), measuredBlockHeight(*withBlock.block));
  EXPECT_EQ(withBlock.block->size.width, 700 - 28);
}

TEST(TextPieces, WholeLinesUpToASizeAndLongLinesCut) {
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "line " + std::to_string(i) + " of the answer\n";
  lines += "last";
  std::string word(10000, 'x');
  std::string prose;
  while (prose.size() < 10000) prose += "w\u00e9rd ";
  // Letters with combining accents, emoji joined into one, flags after one letter: characters
  // of several code points, which a cut must not part.
  std::string accents, family = "a", flags = "a";
  while (accents.size() < 2000) accents += "e\u0301";
  while (family.size() < 2000) family += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  while (flags.size() < 2000) flags += "\U0001F1EB\U0001F1F7";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"short", "one\n\ntwo"},
      {"many lines", lines},
      {"one long word", word},
      {"a long line of words", "first\n" + prose + "\nafter"},
      {"empty", ""},
      {"accents", accents},
      {"joined emoji", family},
      {"flags", flags},
      {"accent after a blank", std::string(300, 'x') + " \u0301" + std::string(300, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string_view> pieces = textPieces(c.text, 100, 400);
    ASSERT_FALSE(pieces.empty());
    // Where one user-perceived character ends and the next begins.
    std::set<std::size_t> boundaries{0};
    for (const std::string& g : base::text::graphemes(c.text))
      boundaries.insert(*boundaries.rbegin() + g.size());
    // In order and complete: each piece follows the last directly or after one line feed.
    std::size_t at = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::string_view p = pieces[i];
      EXPECT_EQ(p.data(), c.text.data() + at) << at;
      at += p.size();
      if (i + 1 < pieces.size() && c.text[at] == '\n' &&
          pieces[i + 1].data() == c.text.data() + at + 1)
        ++at;
      // A piece holds whole lines up to a line past the size, or a part of a long line.
      EXPECT_LE(p.size(), 100u + 400u);
      // Never inside a character.
      if (!p.empty()) {
        EXPECT_NE(static_cast<unsigned char>(p.front()) & 0xC0, 0x80);
      }
      // Nor inside what a person sees as one: a part of a line ends where a character does.
      if (i + 1 < pieces.size() && pieces[i + 1].data() == p.data() + p.size()) {
        EXPECT_TRUE(boundaries.count(at)) << at;
      }
    }
    EXPECT_EQ(at, c.text.size());
  }
  EXPECT_EQ(textPieces("one\n\ntwo", 100, 400), (std::vector<std::string_view>{"one\n\ntwo"}));
}

}  // namespace
}  // namespace island

namespace island {
namespace {

// Lines 10 high, 2 apart, 10 one-point characters to a line.
constexpr TextLineMetrics kGrid{10, 1, 2, 10};

TEST(TextPieceEstimate, LinesFilledAtTheWrapWidth) {
  struct Case {
    const char* what;
    std::string piece;
    double lines;
  } cases[] = {
      {"empty", "", 1},
      {"short", "abc", 1},
      {"exactly full", "abcdefghij", 1},
      {"one past full", "abcdefghijk", 2},
      {"two lines", "abc\ndef", 2},
      {"an empty line between", "a\n\nb", 3},
      {"wrapped and short", std::string(25, 'x') + "\nend", 4},
      {"a tab to column 8", "\tabc", 2},
      {"two-byte characters", "\u00e9\u00e9\u00e9\u00e9\u00e9", 1},
      {"wide characters", "\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(estimatedPieceHeight(c.piece, kGrid), c.lines * 10 + (c.lines - 1) * 2);
  }
  // Without a wrap width every line is one.
  EXPECT_EQ(estimatedPieceHeight(std::string(40, 'x') + "\nb", {10, 1, 2, 0}), 22);
}

// A layout that wraps differently from the estimate: every line takes one line more than its
// characters fill, so no estimate of more than one line is right.
class PieceLayoutTest : public ::testing::Test {
 protected:
  PieceLayoutTest() {
    for (int i = 0; i < 800; ++i) text_ += "line " + std::to_string(i) + " of the answer\n";
    text_ += "the end";
  }
  static double realHeight(std::string_view piece) {
    double lines = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t nl = piece.find('\n', start);
      const std::size_t n = (nl == std::string_view::npos ? piece.size() : nl) - start;
      lines += 1 + std::ceil(static_cast<double>(n) / 10);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    return lines * 10 + (lines - 1) * 2;
  }
  std::size_t laidOutCount() const {
    std::size_t n = 0;
    for (const auto& p : layout_.pieces()) n += p.laidOut;
    return n;
  }
  // Reveals the column from top to bottom, 50 points at a time.
  void revealAll() {
    for (double top = 0; top + 100 < layout_.height(); top += 50) layout_.reveal(top, 100);
    layout_.revealEnd(100);
  }
  // Every piece stacked on the one before it, at its estimate or its real height.
  void expectStacked() const {
    double y = 0;
    for (const auto& p : layout_.pieces()) {
      EXPECT_DOUBLE_EQ(p.y, y);
      const std::string_view s = layout_.source(p);
      EXPECT_EQ(p.height, p.laidOut ? realHeight(s) : estimatedPieceHeight(s, kGrid));
      y += p.height + 2;
    }
    EXPECT_DOUBLE_EQ(layout_.height(), y - 2);
  }

  std::string text_;
  std::vector<std::string> laidOut_;
  TextPieceLayout layout_{[this](std::string_view s) {
    laidOut_.emplace_back(s);
    return realHeight(s);
  }};
};

TEST_F(PieceLayoutTest, OnlyWhatShowsIsLaidOutAndTheRestStandsAtItsEstimate) {
  layout_.setText(text_, kGrid);
  ASSERT_GT(layout_.pieces().size(), 5u);
  EXPECT_TRUE(laidOut_.empty());
  expectStacked();

  // The top 100 points: only the first piece reaches into them.
  EXPECT_EQ(layout_.reveal(0, 100), 0);
  EXPECT_EQ(laidOut_, (std::vector<std::string>{std::string(layout_.source(layout_.pieces()[0]))}));
  expectStacked();

  // The end: the last piece, and the one before where the view reaches into it.
  layout_.revealEnd(100);
  const auto& last = layout_.pieces().back();
  EXPECT_TRUE(last.laidOut);
  EXPECT_LE(last.y, layout_.height() - 100);
  EXPECT_EQ(laidOutCount(), laidOut_.size());
  EXPECT_LT(laidOutCount(), layout_.pieces().size());
  expectStacked();

  // Revealed from top to bottom, every piece is laid out once and the column is as high as
  // its pieces laid out.
  revealAll();
  EXPECT_EQ(laidOutCount(), layout_.pieces().size());
  EXPECT_EQ(laidOut_.size(), layout_.pieces().size());
  expectStacked();
}

TEST_F(PieceLayoutTest, WhatShowedStaysInPlaceWhenPiecesAboveItAreLaidOut) {
  layout_.setText(text_, kGrid);
  layout_.revealEnd(100);
  // The view straddles the first laid-out piece and the estimated one above it.
  std::size_t first = 0;
  while (!layout_.pieces()[first].laidOut) ++first;
  ASSERT_GT(first, 0u);
  const double seenY = layout_.pieces()[first].y;
  const double top = seenY - 40;
  const double shown = layout_.reveal(top, 100);
  EXPECT_TRUE(layout_.pieces()[first - 1].laidOut);
  // The piece above grew: the view moved with what it showed.
  EXPECT_GT(layout_.pieces()[first].y, seenY);
  EXPECT_DOUBLE_EQ(layout_.pieces()[first].y - shown, seenY - top);

  // With nothing laid out in view, the view stays where it was put.
  TextPieceLayout fresh([](std::string_view s) { return realHeight(s); });
  fresh.setText(text_, kGrid);
  EXPECT_EQ(fresh.reveal(500, 100), 500);
  // ...within the column (with what lies above and below it).
  EXPECT_EQ(fresh.reveal(-50, 100, 10, 11), -10);
  const double end = fresh.reveal(1e9, 100, 10, 11);
  EXPECT_EQ(end, fresh.height() + 11 - 100);
}

TEST_F(PieceLayoutTest, AViewAtTheEndStaysAtTheEndAsWhatItShowsIsLaidOut) {
  // Every piece is taller than its estimate: laid out, the end moves down.
  layout_.setText(text_, kGrid);
  const double estimatedEnd = layout_.height() + 11 - 100;
  const double shown = layout_.reveal(estimatedEnd, 100, 10, 11);
  EXPECT_GT(layout_.height() + 11 - 100, estimatedEnd);
  EXPECT_DOUBLE_EQ(shown, layout_.height() + 11 - 100);
  // Everything that shows there is laid out.
  for (std::size_t i = layout_.pieceAt(shown); i < layout_.pieces().size(); ++i)
    EXPECT_TRUE(layout_.pieces()[i].laidOut) << i;
  expectStacked();

  // A column shorter than the view shows its beginning, also when it grows past the view.
  TextPieceLayout shortText([](std::string_view s) { return realHeight(s) * 4; });
  shortText.setText("one\ntwo\nthree", kGrid);
  ASSERT_LT(shortText.height(), 100);
  EXPECT_EQ(shortText.reveal(0, 100, 10, 11), -10);
  EXPECT_GT(shortText.height(), 100);
}

TEST_F(PieceLayoutTest, ANewTextKeepsTheLayoutOfThePiecesThatStayed) {
  layout_.setText(text_, kGrid);
  revealAll();
  EXPECT_TRUE(layout_.takeChangedFrom());
  EXPECT_FALSE(layout_.takeChangedFrom());
  const std::size_t pieces = layout_.pieces().size();

  // A streamed chunk changes the last piece alone, and the drawing from its top.
  layout_.setText(text_ + " and more", kGrid);
  ASSERT_EQ(layout_.pieces().size(), pieces);
  EXPECT_EQ(laidOutCount(), pieces - 1);
  EXPECT_FALSE(layout_.pieces().back().laidOut);
  EXPECT_EQ(layout_.takeChangedFrom(), layout_.pieces().back().y);
  expectStacked();

  // The same text again changes nothing.
  layout_.setText(text_ + " and more", kGrid);
  EXPECT_FALSE(layout_.takeChangedFrom());

  // Another width is estimated anew.
  layout_.setText(text_ + " and more", {10, 1, 2, 20});
  EXPECT_EQ(laidOutCount(), 0u);
  EXPECT_EQ(layout_.takeChangedFrom(), 0);

  // A text that ends earlier changes from where the old one went on.
  layout_.setText(text_, kGrid);
  layout_.setText(text_.substr(0, 3000), kGrid);
  ASSERT_TRUE(layout_.takeChangedFrom());
}

}  // namespace
}  // namespace island

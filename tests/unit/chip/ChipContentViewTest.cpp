// The chip's content: the styled text of each mode, the palette, the metrics that give the
// chip's size, and a few pixels of the composed view.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/clock.h"
#include "chip/ChipConstants.h"
#include "chip/ChipContentView.h"
#include "platform/appkit/LayerRenderer.h"
#include "support/ViewPicture.h"

namespace chip {
namespace {

namespace ak = platform::appkit;

// The view's layer tree composed at scale 1, read back by view points (origin bottom-left).
class Picture : public support::ViewPicture {
 public:
  // The size is taken from the view's bounds here, so configure the view before building a
  // picture. Layers are drawn for the current time of base::clock(), which the fixture makes
  // virtual, so the pulse is at a repeatable point.
  explicit Picture(ChipContentView& view)
      : ViewPicture(view.bounds().width(), view.bounds().height(), [&](cairo_t* cr) {
          platform::ca::renderLayerTree(cr, view.layer(), base::clock().nowSeconds());
        }) {}

  // Pixels are 32-bit values with alpha in the top byte, then red, green and blue: 0x80402010 has
  // a = 128, r = 64, g = 32, b = 16. The colours are premultiplied by alpha, as cairo keeps them,
  // so a faint pixel has low colour values too.
  static int a(std::uint32_t v) { return static_cast<int>(v >> 24); }
  static int r(std::uint32_t v) { return static_cast<int>((v >> 16) & 0xFF); }
  static int g(std::uint32_t v) { return static_cast<int>((v >> 8) & 0xFF); }
  static int b(std::uint32_t v) { return static_cast<int>(v & 0xFF); }
  // Counts the pixels of a rectangle (view points) for which `test` holds.
  template <typename Test>
  int count(const base::Rect& r, Test test) const {
    // Edges are truncated to whole points and the upper ones are excluded: x from 14 to 60.7
    // visits 14 to 59. Adding 0.5 samples the middle of each pixel.
    int n = 0;
    for (int y = static_cast<int>(r.minY()); y < static_cast<int>(r.maxY()); ++y)
      for (int x = static_cast<int>(r.minX()); x < static_cast<int>(r.maxX()); ++x)
        if (test(at(x + 0.5, y + 0.5))) ++n;
    return n;
  }
};

class ChipContentViewTest : public ::testing::Test {
 protected:
  // The order of these members matters. The virtual clock is in place before the view is built,
  // and the view is destroyed before the clock is taken away.
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  ChipContentView view{{0, 0, kChipWidth, 40}};

  static ChipContent card(std::string text, std::string hint = "") {
    ChipContent c;
    c.text = std::move(text);
    c.hint = std::move(hint);
    return c;
  }
  static ChipContent ghost(std::string text, bool light, double fontSize = 14) {
    ChipContent c;
    c.mode = "ghost";
    c.text = std::move(text);
    c.lightBg = light;
    c.fontSize = fontSize;
    return c;
  }
};

TEST_F(ChipContentViewTest, AShortCardIsItsTextAndAKeycapWithCardInsets) {
  const base::Size size = view.configure(card("Thanks"));
  const ChipLayout& l = view.layout();
  EXPECT_EQ(l.verticalInset, 9);
  EXPECT_EQ(l.leftInset, 14);
  EXPECT_EQ(l.rightInset, 12);
  // The keycap follows the text in the same string: two spaces as a gap, then the tab sign between
  // spaces that widen its background.
  EXPECT_EQ(view.text().string(),
            "Thanks"
            "  "
            " \u21E5 ");
  // 26 is the left inset of 14 plus the right inset of 12. The chip's width adds 4 points to
  // spare, hence the 30 below, and is never under 60.
  const double measured = view.text().boundingSize(kChipWidth - 26).width;
  EXPECT_EQ(size.width, std::max(std::ceil(measured) + 30, 60.0));
  EXPECT_LT(size.width, 200);
  EXPECT_GT(l.textHeight, 14);
  // 63 is the height of three lines, the most a card shows at this size.
  EXPECT_LE(l.textHeight, 63);
  EXPECT_EQ(size.height, 18 + l.textHeight) << "no hint: no hint line";
  EXPECT_EQ(view.frame(), base::Rect(0, 0, size.width, size.height));
  EXPECT_EQ(view.textLabel()->frame(), base::Rect(14, 9, size.width - 26, l.textHeight));
  EXPECT_TRUE(view.hintLabel()->isHidden());
  // The bar keeps 7 points from the top and the bottom but is at least 8 tall: a chip 35 high gets
  // a bar of 21, one 20 high a bar of 8.
  EXPECT_EQ(view.accentView()->frame(), base::Rect(5, 7, 3, std::max(size.height - 14, 8.0)));
}

TEST_F(ChipContentViewTest, TheHintTakesALineUnderTheText) {
  const base::Size size = view.configure(card("Thanks", "Tab to insert"));
  // The two vertical insets make 18; the hint adds a gap of 3 and its own line of 16. With the
  // origin at the bottom left, the hint's y of 9 puts it under the text.
  EXPECT_EQ(size.height, 18 + view.layout().textHeight + 3 + 16);
  EXPECT_EQ(view.hintLabel()->frame(), base::Rect(14, 9, size.width - 26, 16));
  EXPECT_FALSE(view.hintLabel()->isHidden());
}

TEST_F(ChipContentViewTest, FontSizesAreKeptBetween12And30AndTurnSemiboldAt20) {
  struct Case {
    double given, used;
    ak::FontWeight weight;
  };
  // 8 and 40 fall outside the range and are pulled to 12 and 30. 19.9 and 20 stand on either side
  // of the change of weight.
  for (const Case& c :
       {Case{8, 12, ak::FontWeight::kRegular}, Case{19.9, 19.9, ak::FontWeight::kRegular},
        Case{20, 20, ak::FontWeight::kSemibold}, Case{40, 30, ak::FontWeight::kSemibold}}) {
    view.configure(ghost("word", false, c.given));
    EXPECT_EQ(view.layout().fontSize, c.used) << c.given;
    const TextRun& text = view.text().runs()[1];  // after the marker
    EXPECT_EQ(text.text, "word");
    EXPECT_EQ(text.font.pointSize(), c.used);
    EXPECT_EQ(text.font.weight(), c.weight) << c.given;
  }
}

TEST_F(ChipContentViewTest, GhostTextOnALightBackgroundIsDarkGreyWithoutBackground) {
  view.configure(ghost("dinner at eight", true));
  const auto& runs = view.text().runs();
  // An ASSERT, because the lines below index the first two runs: the marker, then the text.
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "\u258D");
  EXPECT_EQ(runs[0].color, ak::Color::rgba(0.082, 0.722, 0.651, 0.85));
  EXPECT_EQ(runs[1].color, ak::Color::white(0.24, 0.62));
  EXPECT_EQ(view.layout().verticalInset, 1);
  EXPECT_EQ(view.layout().leftInset, 2);
  EXPECT_EQ(view.layout().rightInset, 2);
  EXPECT_EQ(view.layout().lineLimit, 2);
  EXPECT_TRUE(view.scrimView()->isHidden());
  EXPECT_TRUE(view.accentView()->isHidden());
  EXPECT_FALSE(view.isPulsing());
  // The arguments after the mode are backed and light. The last check sets both to show that
  // backed wins, and the text is then white.
  const ChipPalette p = chipPalette("ghost", false, true);
  EXPECT_FALSE(p.shadow);
  EXPECT_EQ(p.keycapBackground, ak::Color::rgba(0, 0, 0, 0.08));
  EXPECT_TRUE(chipPalette("ghost", false, false).shadow) << "light text gets a dark halo";
  EXPECT_EQ(chipPalette("ghost", true, true).text, ak::Color::white(1, 0.78))
      << "a backed chip is never light";
}

TEST_F(ChipContentViewTest, GhostTextWithOptionsIsBackedWithEightLines) {
  ChipContent c = ghost("Reply", true);
  c.backed = true;
  // Five options are given but three are shown. The content also claims a light background, which
  // must have no effect because the chip is backed.
  c.options = std::vector<std::string>{"Yes", "No", "Maybe", "Later", "Never"};
  view.configure(c);
  EXPECT_FALSE(view.scrimView()->isHidden());
  EXPECT_EQ(view.scrimView()->layer().backgroundColor(), ak::Color::rgba(0, 0, 0, 0.68));
  EXPECT_EQ(view.scrimView()->layer().cornerRadius(), 9);
  EXPECT_EQ(view.layout().lineLimit, 8);
  EXPECT_EQ(view.layout().verticalInset, 6);
  EXPECT_EQ(view.layout().leftInset, 10);
  // Three rows, each a line feed, a badge and the option; the first row highlighted.
  std::vector<std::string> badges;
  // Badges are the runs with monospaced digits, which is how they are told from the options' own
  // text.
  for (const TextRun& r : view.text().runs())
    if (r.monospacedDigits) badges.push_back(r.text);
  EXPECT_EQ(badges, (std::vector<std::string>{" 1 ", " 2 ", " 3 "}));
  const auto& runs = view.text().runs();
  // The runs are 0 marker, 1 text, then three for each row: line feed, badge, option. The first
  // row is therefore 2 to 4 and the second 5 to 7.
  const TextRun& firstBadge = runs[3];
  EXPECT_EQ(firstBadge.color, ak::Color::white(0.08, 0.95));
  EXPECT_EQ(firstBadge.background, ak::Color::rgba(0.082, 0.722, 0.651, 0.9));
  EXPECT_EQ(runs[4].text, "  Yes");
  EXPECT_EQ(runs[4].font.weight(), ak::FontWeight::kMedium);
  EXPECT_EQ(runs[7].text, "  No");
  EXPECT_EQ(runs[7].color, ak::Color::white(1, 0.6));
  EXPECT_EQ(view.text().string().find("\u21E5"), std::string::npos) << "options replace the keycap";
}

TEST_F(ChipContentViewTest, ALongCardTextIsCutAfterThreeLines) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "suggestion ";
  const base::Size size = view.configure(card(text));
  // Three lines of 21 points make 63, the font size of 14 times 4.5.
  EXPECT_EQ(view.layout().textHeight, 14 * 4.5);
  EXPECT_LE(size.width, kChipWidth);
  EXPECT_GT(size.width, kChipWidth - 40) << "wrapped lines fill the widest chip";
  EXPECT_EQ(size.height, 18 + 63);
}

// Content far longer or deeper than a chip shows: only what can be shown is laid out, and the
// chip looks as it does for a text that is merely too long.
TEST_F(ChipContentViewTest, ContentBeyondWhatShowsIsNotLaidOut) {
  std::string words;
  while (words.size() < 100'000) words += "suggestion ";
  std::string feeds;
  // 250,000 bytes of very short lines: a cut based on the width of the text alone would not help
  // here, as it is the number of lines that is too large.
  for (int i = 0; i < 50'000; ++i) feeds += "line\n";
  struct Case {
    const char* name;
    ChipContent content;
    // The same content cut where the chip already shows no more of it.
    ChipContent shortened;
  };
  auto withOptions = [](std::string option) {
    ChipContent c = ghost("pick one", false);
    c.options = std::vector<std::string>{"yes", option, "no"};
    c.backed = true;
    return c;
  };
  // Each shortened text must still overflow the chip, or the two pictures would differ.
  // "suggestion " has 11 characters, so 1089 of them are 99 whole words, and 50 characters of the
  // feeds are ten lines where three are shown.
  const Case cases[] = {
      {"a long word", card(std::string(100'000, 'w')), card(std::string(800, 'w'))},
      {"many words", card(words), card(words.substr(0, 1089))},
      {"many lines", card(feeds), card(feeds.substr(0, 50))},
      {"a long ghost word", ghost(std::string(100'000, 'g'), true),
       ghost(std::string(400, 'g'), true)},
      {"a long option", withOptions(std::string(100'000, 'o')),
       withOptions(std::string(1000, 'o'))},
      {"a long hint", card("text", std::string(100'000, 'h')), card("text", std::string(300, 'h'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both contents get a view of their own, so nothing left from an earlier configure can make
    // them look alike.
    ChipContentView shortView{{0, 0, kChipWidth, 40}};
    const base::Size expected = shortView.configure(c.shortened);
    const Picture want(shortView);

    ChipContentView longView{{0, 0, kChipWidth, 40}};
    EXPECT_EQ(longView.configure(c.content), expected);
    // The contents here run to 100,000 bytes and more. Equal pictures alone would not show that
    // the excess was skipped; this bound does.
    EXPECT_LT(longView.text().laidOutBytes(), 20'000u);
    const Picture got(longView);
    // The sizes must agree before the loop, which reads both pictures at the same coordinates.
    ASSERT_EQ(got.width(), want.width());
    ASSERT_EQ(got.height(), want.height());
    int differing = 0;
    // Differences are summed and checked once, so a mismatch gives one failure with a count
    // instead of one for each pixel.
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) differing += got.pixel(x, y) != want.pixel(x, y);
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(ChipContentViewTest, AFixedWidthIsTheWidth) {
  ChipContent c = ghost("a", false);
  // A single letter would need far less room, so the width can only come from fixedWidth.
  c.fixedWidth = 476;
  EXPECT_EQ(view.configure(c).width, 476);
}

TEST_F(ChipContentViewTest, TheFirstLineIndentMovesTheFirstLineOnly) {
  ChipContent c = ghost("word", false);
  c.fixedWidth = 300;
  view.configure(c);
  // 296 is the fixed width of 300 less the ghost's insets of 2 on either side. It is measured
  // before the second configure, which replaces the text.
  const base::Size plain = view.text().boundingSize(296);
  c.firstLineIndent = 100;
  view.configure(c);
  const base::Size indented = view.text().boundingSize(296);
  // The text fits on one line, so the whole indent of 100 is added to the width; the height stays
  // because nothing wraps.
  EXPECT_NEAR(indented.width, plain.width + 100, 0.5);
  EXPECT_EQ(indented.height, plain.height);
  c.firstLineIndent = -50;
  view.configure(c);
  EXPECT_EQ(view.text().boundingSize(296), plain) << "a negative indent is none";
}

TEST_F(ChipContentViewTest, ACardIsDarkWithAPulsingTealBarAndLightText) {
  // One pixel per point matches the scale at which Picture composes the layers.
  view.setBackingScale(1);
  const base::Size size = view.configure(card("Hello there", "Tab to insert"));
  EXPECT_TRUE(view.isPulsing());
  const Picture p(view);
  // The card's grey, away from the text.
  const std::uint32_t bg = p.at(size.width - 3, size.height / 2);
  EXPECT_EQ(Picture::a(bg), 255);
  EXPECT_NEAR(Picture::r(bg), 31, 2);
  // The bar: the tint (blue and green well above red) over the grey.
  const std::uint32_t bar = p.at(6.5, size.height / 2);
  EXPECT_GT(Picture::g(bar), Picture::r(bar) + 40);
  EXPECT_GT(Picture::b(bar), Picture::r(bar) + 40);
  // Light text on the grey in the text's frame.
  EXPECT_GT(p.count(view.textLabel()->frame(), [](std::uint32_t v) { return Picture::r(v) > 150; }),
            20);
  // Outside the rounded corner nothing is drawn.
  EXPECT_EQ(Picture::a(p.at(0.2, 0.2)), 0);
}

TEST_F(ChipContentViewTest, GhostTextIsDarkOnLightAndLightOnDarkWithoutBackground) {
  view.setBackingScale(1);
  view.configure(ghost("readable everywhere", true, 20));
  // This frame is used again for the second ghost: both have the same text and size, and just the
  // colours differ.
  const base::Rect text = view.textLabel()->frame();
  {
    const Picture p(view);
    // Multiplying instead of dividing by alpha undoes the premultiplication. Dark ghost text of
    // white 0.24 at alpha 0.62 has a near 158 and r near 38, and 38 * 255 = 9690 is below 100 *
    // 158 = 15800. The limit of 60 leaves out faint glyph edges.
    const auto darkGrey = [](std::uint32_t v) {
      return Picture::a(v) > 60 && Picture::r(v) * 255 < 100 * Picture::a(v);
    };
    EXPECT_GT(p.count(text, darkGrey), 20);
    EXPECT_EQ(p.count(text, [](std::uint32_t v) { return Picture::r(v) > 150; }), 0);
  }
  view.configure(ghost("readable everywhere", false, 20));
  {
    const Picture p(view);
    EXPECT_GT(
        p.count(text, [](std::uint32_t v) { return Picture::r(v) > 150 && Picture::a(v) > 150; }),
        20);
    // The halo: dark, partly transparent pixels around the glyphs.
    EXPECT_GT(
        p.count(text, [](std::uint32_t v) { return Picture::a(v) > 30 && Picture::r(v) < 40; }),
        20);
  }
}

TEST_F(ChipContentViewTest, TheFirstOptionsBadgeIsTintedAndTheOthersAreNot) {
  view.setBackingScale(1);
  ChipContent c = card("Pick one");
  c.backed = true;
  c.options = std::vector<std::string>{"Alpha", "Beta"};
  view.configure(c);
  const Picture p(view);
  // The red limit keeps the light text from counting as tint.
  const auto tint = [](std::uint32_t v) {
    return Picture::b(v) > 200 && Picture::g(v) > 170 && Picture::r(v) < 120;
  };
  const base::Rect text = view.textLabel()->frame();
  // The text's top line, then the first row, then the second row (rows are lower: smaller y).
  const double rowHeight = text.height() / 3;
  // The text has three equal lines: the prompt and two options. With a frame 60 high at y 9, a row
  // is 20, the first option covers y 29 to 49 and the second 9 to 29. A width of 30 points takes
  // in the badges at the start of the rows.
  const base::Rect firstRow(text.minX(), text.maxY() - 2 * rowHeight, 30, rowHeight);
  const base::Rect secondRow(text.minX(), text.minY(), 30, rowHeight);
  EXPECT_GT(p.count(firstRow, tint), 20);
  EXPECT_EQ(p.count(secondRow, tint), 0);
}

TEST_F(ChipContentViewTest, ThePulseStopsWhenAskedAndForOtherModes) {
  view.configure(card("a"));
  EXPECT_TRUE(view.isPulsing());
  view.stopPulse();
  EXPECT_FALSE(view.isPulsing());
  // A card is set up again so that the ghost takes over from a card and not from a pulse already
  // stopped by hand.
  view.configure(card("a"));
  view.configure(ghost("b", false));
  EXPECT_FALSE(view.isPulsing()) << "a hidden bar does not animate";
}

}  // namespace
}  // namespace chip

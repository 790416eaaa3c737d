/*
 * Checks pure string functions by exact input and output: clipping a text, turning accessibility
 * tokens and action names into words, deciding whether sibling texts may be merged, and joining
 * them. The token and action tables feed parameterized tests, so a new case is one more row.
 * Clipping depends on its order of steps: line feeds are escaped before the ends are trimmed and
 * before characters are counted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tandrel/snapshot/TextRules.h"

namespace tandrel {
namespace {

TEST(ClippedText, EscapesLineFeedsBeforeCountingAndCuts) {
  // Escaping turns the five input characters into six (a, b, \, n, c, d), so a limit of 5 cuts
  // after the c while 6 fits. The dots come on top of the limit: the cut result is eight
  // characters long.
  EXPECT_EQ(clippedText(std::string("ab\ncd"), 5), "ab\\nc...");
  EXPECT_EQ(clippedText(std::string("ab\ncd"), 6), "ab\\ncd");
}

TEST(ClippedText, EmptyOrBlankIsNone) {
  EXPECT_EQ(clippedText(std::nullopt, 500), std::nullopt);
  EXPECT_EQ(clippedText(std::string("   "), 500), std::nullopt);
  EXPECT_EQ(clippedText(std::string(""), 500), std::nullopt);
  EXPECT_EQ(clippedText(std::string(" \t\r "), 500), std::nullopt);
}

TEST(ClippedText, TrimsAfterEscapingSoTrailingLineFeedSurvivesAsText) {
  // The line feed is already two visible characters when trimming runs.
  EXPECT_EQ(clippedText(std::string("  hi\n"), 500), "hi\\n");
}

TEST(ClippedText, CountsUserPerceivedCharacters) {
  // Five characters, the last two made of several scalars each.
  const std::string text =
      "abc"
      "e\xCC\x81"
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  // The text is 14 bytes and 7 code points, so counting either of those would already cut it at 5.
  // The cut at 4 must also keep the accent together with its e.
  EXPECT_EQ(clippedText(text, 5), text);
  EXPECT_EQ(clippedText(text, 4), "abce\xCC\x81...");
  EXPECT_EQ(clippedText(text, kUnlimitedCharacters), text);
}

TEST(ClippedText, ExactLimitStaysWhole) {
  EXPECT_EQ(clippedText(std::string(500, 'x'), 500), std::string(500, 'x'));
  EXPECT_EQ(clippedText(std::string(501, 'x'), 500), std::string(500, 'x') + "...");
}

struct TokenCase {
  const char* token;
  const char* words;
};

class HumanizeAXToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(HumanizeAXToken, Words) {
  EXPECT_EQ(humanizeAXToken(GetParam().token), GetParam().words);
}

// Just one leading AX is dropped: AXAXButton leaves AXButton, where each capital opens a word,
// giving "a x button". Underscores and hyphens become spaces, a digit stays with the letters
// before it, and lower-casing reaches beyond ASCII, as É shows.
INSTANTIATE_TEST_SUITE_P(Cases, HumanizeAXToken,
                         ::testing::Values(TokenCase{"AXStaticText", "static text"},
                                           TokenCase{"AXSplitGroup", "split group"},
                                           TokenCase{"my_custom-role", "my custom role"},
                                           TokenCase{"URL", "u r l"}, TokenCase{"AX", ""},
                                           TokenCase{"__", ""},
                                           TokenCase{"AXAXButton", "a x button"},
                                           TokenCase{"ÉtatVide", "état vide"},
                                           TokenCase{"AXcheck9Box", "check9 box"}));

TEST(SplitCamelCase, SpacesBeforeCapitalsButNotAtTheStart) {
  EXPECT_EQ(splitCamelCase("ScrollUp"), "Scroll Up");
  EXPECT_EQ(splitCamelCase("Raise"), "Raise");
  // The space before a capital is added even where one already stands, hence two before the R.
  EXPECT_EQ(splitCamelCase("Name: Reply"), "Name:  Reply");
  EXPECT_EQ(splitCamelCase(""), "");
}

struct ActionsCase {
  std::vector<std::string> actions;
  const char* role;
  std::vector<std::string> names;
};

class SecondaryActionNames : public ::testing::TestWithParam<ActionsCase> {};

TEST_P(SecondaryActionNames, Names) {
  EXPECT_EQ(secondaryActionNames(GetParam().actions, GetParam().role), GetParam().names);
}

// The role decides along with the action: AXPick is dropped for a menu item but kept for a combo
// box, and a scroll area loses left and right when up and down are also offered, yet keeps a lone
// left. Duplicates stay. In " AXZoom\nWindow " the line feed becomes one space and the capital W
// adds another, so two remain; the exact AXZoomWindow gets its own phrase instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondaryActionNames,
    ::testing::Values(
        ActionsCase{{"AXIncrement", "AXDecrement"}, "AXSlider", {"Increment", "Decrement"}},
        ActionsCase{{"AXPress", "AXShowMenu", "AXConfirm", "AXScrollToVisible", "AXShowDefaultUI",
                     "AXShowAlternateUI"},
                    "AXButton",
                    {}},
        ActionsCase{
            {"AXScrollUpByPage", "AXScrollDownByPage", "AXScrollLeftByPage", "AXScrollRightByPage"},
            "AXScrollArea",
            {"Scroll Up", "Scroll Down"}},
        ActionsCase{
            {"AXScrollUpByPage", "AXScrollDownByPage", "AXScrollLeftByPage", "AXScrollRightByPage"},
            "AXList",
            {"Scroll Up", "Scroll Down", "Scroll Left", "Scroll Right"}},
        ActionsCase{{"AXScrollLeftByPage"}, "AXScrollArea", {"Scroll Left"}},
        ActionsCase{{"AXPick", "AXCancel"}, "AXMenuItem", {}},
        ActionsCase{{"AXPick"}, "AXComboBox", {"Pick"}},
        ActionsCase{{"AXRaise", "AXRaise"}, "AXWindow", {"Raise", "Raise"}},
        ActionsCase{{"AXZoomWindow"}, "AXWindow", {"zoom the window"}},
        ActionsCase{{" AXZoom\nWindow "}, "AXWindow", {"Zoom  Window"}},
        ActionsCase{{"Name:Reply"}, "AXGroup", {"Name: Reply"}}));

TEST(ShouldMergeTextOnlySiblings, RefusesCountersTimeRangesAndDateTimePair) {
  EXPECT_FALSE(shouldMergeTextOnlySiblings({"3 / 10", "pages"}));
  EXPECT_FALSE(shouldMergeTextOnlySiblings({"3/10", "pages"}));
  EXPECT_FALSE(shouldMergeTextOnlySiblings({"9:00 - 17:30", "Meeting"}));
  EXPECT_FALSE(shouldMergeTextOnlySiblings({"9:00-17:30", "Meeting"}));
  EXPECT_FALSE(shouldMergeTextOnlySiblings({"日期", "时间"}));
  // Unicode digits count as digits.
  EXPECT_FALSE(shouldMergeTextOnlySiblings({"٣ / ١٠", "x"}));
}

TEST(ShouldMergeTextOnlySiblings, PartialPatternsAndSingleHalvesStillMerge) {
  // A counter or time range blocks merging only when it is the whole text; a word before or after
  // it lifts the ban.
  EXPECT_TRUE(shouldMergeTextOnlySiblings({"page 3 / 10", "x"}));
  EXPECT_TRUE(shouldMergeTextOnlySiblings({"9:00 - 17:30 today", "x"}));
  EXPECT_TRUE(shouldMergeTextOnlySiblings({"日期", "Meeting"}));
  EXPECT_TRUE(shouldMergeTextOnlySiblings({"Total", "42", "items"}));
}

TEST(ShouldMergeTextOnlySiblings, LengthAndCountLimits) {
  std::vector<std::string> exact(7, std::string(27, 'a'));
  exact.push_back(std::string(31, 'a'));  // 8 texts, 220 characters
  // The limit counts the texts alone: 7 * 27 + 31 = 220 passes, although joining the eight with
  // spaces would give 227.
  EXPECT_TRUE(shouldMergeTextOnlySiblings(exact));
  exact.back() += "a";  // 221
  EXPECT_FALSE(shouldMergeTextOnlySiblings(exact));
  // Nine texts are too many even at nine characters in total, so the count limit works apart from
  // the length limit.
  EXPECT_FALSE(shouldMergeTextOnlySiblings(std::vector<std::string>(9, "a")));
  EXPECT_TRUE(shouldMergeTextOnlySiblings(std::vector<std::string>(8, "a")));
}

// The space is left out only when both neighbours are CJK, which here includes kana and Hangul.
// Empty texts are skipped before joining, so they leave no doubled or leading space.
TEST(JoinSummaryTexts, SpacesExceptBetweenCJK) {
  EXPECT_EQ(joinSummaryTexts({"Total", "42", "items"}), "Total 42 items");
  EXPECT_EQ(joinSummaryTexts({"你好", "世界"}), "你好世界");
  EXPECT_EQ(joinSummaryTexts({"Hello", "世界"}), "Hello 世界");
  EXPECT_EQ(joinSummaryTexts({"世界", "Hello"}), "世界 Hello");
  EXPECT_EQ(joinSummaryTexts({"カタ", "한국"}), "カタ한국");
  EXPECT_EQ(joinSummaryTexts({"", "a", "", "b"}), "a b");
  EXPECT_EQ(joinSummaryTexts({}), "");
}

}  // namespace
}  // namespace tandrel

/*
 * Checks the UTF-8 text helpers: grapheme clusters, word ranges, canonical equivalence, case,
 * white space, repair of ill-formed bytes, conversion to UTF-16 and UTF-32, and regular
 * expressions. Several tests run a table of inputs with literal answers. Two of the cutting tests
 * instead compare two routes to the same answer: firstGraphemes with the joined output of
 * graphemes, and firstGraphemesTrimmed with trimming first and cutting afterwards. They therefore
 * rely on the plain functions, which other tests here check against literals.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace base::text {
namespace {

struct CountCase {
  const char* name;
  std::string text;
  std::size_t graphemes;
};

// Regional indicators pair up from the left, so three of them make one flag and a lone half, 2
// clusters. Among ill-formed bytes, each of FF and FE counts for itself, while E2 82, the start of
// a three-byte character, counts once.
TEST(TextGraphemes, CountsUserPerceivedCharacters) {
  const CountCase cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"combining acute", "e\u0301", 1},
      {"two combining marks", "a\u0301\u0323b", 2},
      {"crlf is one", "\r\n", 1},
      {"two flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2},
      {"odd regional indicator", "\U0001F1EB\U0001F1F7\U0001F1E9", 2},
      {"zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},
      {"skin tone", "\U0001F44D\U0001F3FD", 1},
      {"decomposed hangul", "\u1112\u1161\u11AB", 1},
      {"cjk", "\u4F60\u597D", 2},
      {"invalid bytes", "\xFF\xFE", 2},
      {"truncated sequence is one", "a\xE2\x82", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.graphemes) << c.name;
}

TEST(TextGraphemes, FirstGraphemesNeverSplitsACluster) {
  // Three emoji of 4 bytes and two joiners of 3 make 18 bytes that count as one cluster, so a cut
  // at 1 has to return them all.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(firstGraphemes("e\u0301x", 1), "e\u0301");
  EXPECT_EQ(firstGraphemes(family + "z", 1), family);
  EXPECT_EQ(firstGraphemes("\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 1), "\U0001F1EB\U0001F1F7");
  EXPECT_EQ(firstGraphemes("abc", 0), "");
  EXPECT_EQ(firstGraphemes("abc", 3), "abc");
  // Asking for more clusters than there are gives the whole text.
  EXPECT_EQ(firstGraphemes("abc", 99), "abc");
  // Invalid bytes come back unchanged, not repaired.
  EXPECT_EQ(firstGraphemes("\xFFxy", 2), "\xFFx");
}

// The cut reads only a growing prefix of the text: every cut must agree with the clusters of
// the whole text, also where a cluster, a code point or an ill-formed sequence straddles the
// edge of a prefix.
TEST(TextGraphemes, CutsOfLongTextsAgreeWithTheWholeText) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string flags = "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA";
  // Ends up as 1 + 3000 * 2 = 6001 bytes that form a single cluster, so even a cut at 1 must read
  // all of them.
  std::string marks = "e";
  for (int i = 0; i < 3000; ++i) marks += "\u0301";  // one cluster longer than any first prefix
  struct Case {
    const char* name;
    std::string text;
  };
  // The empty texts are filled in below by their position in this list, so a case added in the
  // middle means changing those indexes too.
  std::vector<Case> cases = {
      {"ascii", std::string(5000, 'a')},
      {"combining", ""},
      {"family emoji", ""},
      {"flags", ""},
      {"CR LF", ""},
      {"one long cluster first", marks + std::string(100, 'x')},
      {"ill-formed bytes", ""},
  };
  for (int i = 0; i < 700; ++i) {
    cases[1].text += "e\u0301";
    cases[2].text += family;
    cases[3].text += flags;
    cases[4].text += "ab\r\n";
    // A four-byte character cut after three bytes, a letter, and a three-byte character cut after
    // two: three clusters a round, 2100 in all.
    cases[6].text += "\xF0\x9F\x98z\xE2\x82";
  }
  for (const Case& c : cases) {
    // Splitting the whole text at once gives the reference, as no edge of a prefix can come into
    // it.
    const std::vector<std::string> clusters = graphemes(c.text);
    // The counts run from nothing to 5000, which is the exact length of the ASCII text and past
    // the end of the others.
    for (std::size_t n : {0u, 1u, 7u, 31u, 32u, 33u, 100u, 255u, 1000u, 2000u, 5000u}) {
      std::string expected;
      // The second condition lets n go past the end, where the expected text is simply everything.
      for (std::size_t k = 0; k < n && k < clusters.size(); ++k) expected += clusters[k];
      EXPECT_EQ(firstGraphemes(c.text, n), expected) << c.name << " n=" << n;
    }
  }
}

TEST(TextGraphemes, TrimmedCutIsTheCutOfTheTrimmedText) {
  const std::string tail(4000, ' ');
  // White space after the cut may be trailing or may lie inside the text, and only what follows
  // decides. Cut at 5, "abc" and 4000 spaces gives "abc", but with a "d" after the spaces it gives
  // "abc" and two spaces. The cut itself is not trimmed again: "ab   cd" cut at 3 keeps its space.
  const std::vector<std::string> texts = {
      "",
      " \n\t ",
      "  abc  ",
      "\u2028 a b c \u2029",
      "abc" + tail,
      tail + "abc" + tail + "d",
      "ab   cd",
      "a e\u0301 \r\n",
      " \xFF \xFF ",
  };
  for (const std::string& t : texts) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 100u, 5000u}) {
      EXPECT_EQ(firstGraphemesTrimmed(t, n), firstGraphemes(trimWhitespaceAndNewlines(t), n))
          << "[" << t.substr(0, 20) << "] n=" << n;
    }
  }
}

// Ranges are half open and count UTF-16 units. An index on a space selects the space, an index
// past the end falls back to the last word, and empty text gives an empty range.
TEST(TextWords, WordAroundAnIndex) {
  struct Case {
    std::u16string text;
    std::size_t index;
    std::pair<std::size_t, std::size_t> word;
  };
  const Case cases[] = {
      {u"hello world", 0, {0, 5}},
      {u"hello world", 3, {0, 5}},
      {u"hello world", 5, {5, 6}},  // the space between
      {u"hello world", 8, {6, 11}},
      {u"hello world", 99, {6, 11}},  // past the end: the last word
      {u"don't stop", 2, {0, 5}},     // an apostrophe inside a word
      {u"caf\u00e9 \U0001F44D ok", 1, {0, 4}},
      {u"", 0, {0, 0}},
  };
  for (const Case& c : cases) {
    // The text is converted for the message because a UTF-16 string cannot be streamed as text.
    EXPECT_EQ(wordRangeAt(c.text, c.index), c.word) << fromUtf16(c.text) << " at " << c.index;
  }
}

// In UTF-8 text of several lines, by byte offsets: a word ends at its line's end.
TEST(TextWords, WordRangeInLineAtCountsBytesAndStopsAtLines) {
  struct Case {
    const char* text;
    std::size_t at;
    std::pair<std::size_t, std::size_t> word;
  };
  // In the first text "two" covers bytes 4 to 7 and the line feed is byte 7, so index 7 still
  // belongs to the first line and 8 starts "three". In the accented text the last letter takes
  // bytes 3 and 4, which puts the end of the word at 5 and "ok" at 6 to 8.
  const Case cases[] = {
      {"one two\nthree", 5, {4, 7}},
      {"one two\nthree", 8, {8, 13}},   // the start of the next line
      {"one two\nthree", 7, {4, 7}},    // on the line feed: its line's last word
      {"caf\xc3\xa9 ok\n", 2, {0, 5}},  // a two-byte letter inside the word
      {"caf\xc3\xa9 ok", 99, {6, 8}},   // past the end: the last word
      {"", 0, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wordRangeInLineAt(c.text, c.at), c.word) << c.text << " at " << c.at;
  }
}

TEST(TextGraphemes, SplitsIntoClusters) {
  // An accent and a skin tone stay with the character before them, and the pieces joined together
  // give the input back.
  EXPECT_EQ(graphemes("ae\u0301\U0001F44D\U0001F3FD"),
            (std::vector<std::string>{"a", "e\u0301", "\U0001F44D\U0001F3FD"}));
  EXPECT_TRUE(graphemes("").empty());
}

TEST(TextGraphemes, PrefixAndContainmentWorkOnWholeClusters) {
  // A byte comparison would say yes here, but the first cluster is the accented letter, which is
  // not a plain "e".
  EXPECT_FALSE(graphemeHasPrefix("e\u0301tude", "e"));
  EXPECT_TRUE(graphemeHasPrefix("e\u0301tude", "e\u0301t"));
  // Canonically equivalent clusters match: precomposed against decomposed.
  EXPECT_TRUE(graphemeHasPrefix("\u00E9tude", "e\u0301"));
  EXPECT_TRUE(graphemeHasPrefix("abc", ""));
  EXPECT_FALSE(graphemeHasPrefix("ab", "abc"));

  const std::string flags = "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA";  // FR DE
  EXPECT_TRUE(graphemeContains(flags, "\U0001F1E9\U0001F1EA"));
  EXPECT_FALSE(graphemeContains(flags, "\U0001F1F7\U0001F1E9"));  // RD straddles two flags
  // All the bytes of "cafe" are there, yet the last letter is part of an accented cluster and so
  // does not match.
  EXPECT_FALSE(graphemeContains("cafe\u0301", "cafe"));
  EXPECT_TRUE(graphemeContains("caf\u00E9!", "e\u0301!"));
  EXPECT_TRUE(graphemeContains("x", ""));
}

TEST(TextNormalization, CanonicalEquivalence) {
  // Composes letter and mark into the single code point, which takes 2 bytes instead of 3.
  EXPECT_EQ(nfc("e\u0301"), "\u00E9");
  EXPECT_TRUE(canonicallyEqual("\u00E9", "e\u0301"));
  EXPECT_TRUE(canonicallyEqual("\u212B", "\u00C5"));                // angstrom sign vs A-ring
  // The two marks sit below and above the letter, so their order carries no meaning and
  // normalizing sorts them alike. Marks in the same place would keep their order.
  EXPECT_TRUE(canonicallyEqual("a\u0323\u0301", "a\u0301\u0323"));  // mark reordering
  EXPECT_FALSE(canonicallyEqual("\u00E9", "e"));
  EXPECT_FALSE(canonicallyEqual("\uFB01", "fi"));  // compatibility only, not canonical
}

TEST(TextCase, RootLocaleMappingAndFolding) {
  EXPECT_EQ(lowercased("\u00C0BC"), "\u00E0bc");
  // One letter becomes two, so callers cannot expect the result to have as many characters as the
  // input.
  EXPECT_EQ(uppercased("stra\u00DFe"), "STRASSE");
  EXPECT_EQ(lowercased("I"), "i");  // root locale, not Turkish
  EXPECT_EQ(caseFolded("Stra\u00DFe"), "strasse");
  // Folding maps both the capital and the word-final sigma to the ordinary small one. Lowercasing
  // would keep the final form distinct, which is why comparisons need folding.
  EXPECT_EQ(caseFolded("\u03A3\u03C2"), "\u03C3\u03C3");
}

TEST(TextCase, CaseInsensitiveEqualityAndContainment) {
  EXPECT_TRUE(caseInsensitiveEqual("STRASSE", "stra\u00DFe"));
  // The two sides differ in case and also in composition, so folding alone would not make them
  // equal.
  EXPECT_TRUE(caseInsensitiveEqual("\u00C9T\u00C9", "e\u0301te\u0301"));
  EXPECT_FALSE(caseInsensitiveEqual("abc", "abd"));
  EXPECT_TRUE(caseInsensitiveContains("Hello World", "WORLD"));
  EXPECT_TRUE(caseInsensitiveContains("Google Chrome", "chrome"));
  EXPECT_FALSE(caseInsensitiveContains("Safari", "chrome"));
  // An empty needle is not found here, unlike in graphemeContains, where it always matches.
  EXPECT_FALSE(caseInsensitiveContains("anything", ""));
  // By bytes "B" (0x42) sorts before "a" (0x61), so this sign and the next hold only if case is
  // set aside before ordering.
  EXPECT_LT(caseInsensitiveCompare("apple", "Banana"), 0);
  EXPECT_GT(caseInsensitiveCompare("Zed", "alpha"), 0);
  EXPECT_EQ(caseInsensitiveCompare("Finder", "finder"), 0);
}

TEST(TextWhitespace, Classes) {
  struct Case {
    char32_t c;
    bool white;
    bool whiteOrNewline;
  };
  // Three groups: horizontal space is in both classes, line and page breaks only in the wider one,
  // and the rest in neither. The zero-width characters 0x200B and 0xFEFF are in neither, and
  // 0x110000, one past the last code point, must give a plain no.
  const Case cases[] = {
      {U' ', true, true},    {U'\t', true, true},      {0x00A0, true, true},
      {0x3000, true, true},  {0x2009, true, true},     {0x202F, true, true},
      {U'\n', false, true},  {U'\r', false, true},     {0x0B, false, true},
      {0x0C, false, true},   {0x85, false, true},      {0x2028, false, true},
      {0x2029, false, true}, {0x200B, false, false},   {0xFEFF, false, false},
      {U'a', false, false},  {0x110000, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isWhitespace(c.c), c.white) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(isWhitespaceOrNewline(c.c), c.whiteOrNewline)
        << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(TextWhitespace, Trimming) {
  EXPECT_EQ(trimWhitespace("\u00A0\t a b \u3000"), "a b");
  EXPECT_EQ(trimWhitespace("\nx\n"), "\nx\n");  // line feeds are not white space
  // Trimming stops at the line feed, so the space behind it counts as content and stays.
  EXPECT_EQ(trimWhitespace(" \n x"), "\n x");
  EXPECT_EQ(trimWhitespaceAndNewlines("\r\n x y \u2029\u0085"), "x y");
  EXPECT_EQ(trimWhitespaceAndNewlines(" \n\t\u3000"), "");
  EXPECT_EQ(trimWhitespace(""), "");
  EXPECT_EQ(trimWhitespace("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_EQ(trimWhitespace(" \xFF "), "\xFF");  // bad bytes are content, kept as they are
}

TEST(TextUtf8, ValidityAndRepair) {
  EXPECT_TRUE(isValidUtf8("h\u00E9\U0001F600"));
  EXPECT_FALSE(isValidUtf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // encoded surrogate
  EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(isValidUtf8("ab\xE2\x82"));        // truncated at the end
  // The literal is split because a hex escape takes in every hex digit that follows, and the "b"
  // would become part of it.
  EXPECT_EQ(replaceInvalidUtf8("a\xFF"
                               "b"),
            "a\uFFFD"
            "b");
  // The two bytes begin one character that never ends, so they are replaced by a single mark and
  // not by one each.
  EXPECT_EQ(replaceInvalidUtf8("a\xE2\x82"
                               "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(replaceInvalidUtf8("fine"), "fine");
}

TEST(TextUtf16, LengthsAndRoundTrips) {
  // One unit for the letter, two for the emoji as a surrogate pair and one for the accented letter
  // make 4.
  EXPECT_EQ(utf16Length("a\U0001F600\u00E9"), 4u);
  EXPECT_EQ(toUtf16("a\U0001F600"), (std::u16string{u'a', 0xD83D, 0xDE00}));
  EXPECT_EQ(fromUtf16(toUtf16("x\u00E9\U0001F600")), "x\u00E9\U0001F600");
  // The array has no terminator, so the view below is given its length. A surrogate without its
  // partner cannot be written in UTF-8 and turns into U+FFFD.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(fromUtf16(std::u16string_view(lone, 3)),
            "a\uFFFD"
            "b");
  EXPECT_EQ(toUtf32("a\U0001F600"), (std::u32string{U'a', 0x1F600}));
  // A surrogate and a value past U+10FFFF are each replaced, so the number of characters stays the
  // same.
  EXPECT_EQ(fromUtf32(std::u32string{U'a', 0xD800, 0x110000}), "a\uFFFD\uFFFD");
}

TEST(TextRegex, CompilesAndMatchesIcuSyntax) {
  // A pattern that does not compile gives an empty result, so callers test it before use.
  EXPECT_FALSE(Regex::compile("(").has_value());
  auto digits = Regex::compile("\\d+");
  ASSERT_TRUE(digits);
  EXPECT_TRUE(digits->fullMatch("123"));
  // fullMatch must cover the whole text, while search accepts a match anywhere in it.
  EXPECT_FALSE(digits->fullMatch("123a"));
  EXPECT_TRUE(digits->search("a1"));
  EXPECT_TRUE(digits->fullMatch("\u0663\u0664"));  // Unicode digits count
  auto space = Regex::compile("^a\\sb$");
  ASSERT_TRUE(space);
  // The character class \s takes in the ideographic space, not just ASCII ones.
  EXPECT_TRUE(space->fullMatch("a\u3000b"));
  // Without the multiline flag, $ matches at the end or before a final line break.
  auto tail = Regex::compile("abc$");
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->search("xabc\n"));
  EXPECT_FALSE(tail->search("abc\nx"));
  auto multi = Regex::compile("^b$", Regex::kMultiline);
  ASSERT_TRUE(multi);
  EXPECT_TRUE(multi->search("a\nb\nc"));
  auto dot = Regex::compile("a.b", Regex::kDotAll);
  ASSERT_TRUE(dot);
  EXPECT_TRUE(dot->search("a\nb"));
  auto ci = Regex::compile("hello", Regex::kCaseInsensitive);
  ASSERT_TRUE(ci);
  EXPECT_TRUE(ci->search("Say HELLO"));
}

TEST(TextRegex, MatchOffsetsAreUtf8BytesAndGroupsCanBeAbsent) {
  auto re = Regex::compile("(b+)(x)?");
  ASSERT_TRUE(re);
  auto m = re->firstMatch("\u00E9\U0001F600bbc");
  ASSERT_TRUE(m);
  // Counted in UTF-16 units the match would start at 1 + 2 = 3, so offsets have to be turned back
  // into UTF-8 bytes.
  EXPECT_EQ(m->begin, 6u);  // 2 + 4 bytes before the match
  EXPECT_EQ(m->end, 8u);
  // Group 0 is the whole match, followed by the two groups of the pattern, whether or not they
  // took part.
  ASSERT_EQ(m->groups.size(), 3u);
  EXPECT_EQ(m->groups[0], "bb");
  EXPECT_EQ(m->groups[1], "bb");
  // A group that took no part is absent, which is different from one that matched an empty string.
  EXPECT_FALSE(m->groups[2].has_value());
  EXPECT_FALSE(re->firstMatch("none").has_value());
}

TEST(TextRegex, AllMatchesAndReplace) {
  auto word = Regex::compile("[a-z]+");
  ASSERT_TRUE(word);
  // The accented letter is outside a-z and takes bytes 4 and 5, so the second match is "cd" at
  // byte 6.
  auto all = word->allMatches("ab, \u00E9cd ef");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].groups[0], "cd");
  EXPECT_EQ(all[1].begin, 6u);
  // Empty matches must advance rather than loop.
  auto empty = Regex::compile("x*");
  ASSERT_TRUE(empty);
  // One empty match before "a", one before "b" and one at the end.
  EXPECT_EQ(empty->allMatches("ab").size(), 3u);

  auto swap = Regex::compile("(\\w+)=(\\w+)");
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->replaceAll("a=1 b=2", "$2=$1"), "1=a 2=b");
  EXPECT_EQ(swap->replaceAll("a=1", "$9"), "a=1");  // bad group reference: unchanged
}

TEST(TextRegex, ControlBlockRemoval) {
  // The body is matched lazily and across lines, so each block ends at the first closing tag and
  // the "b" between the two blocks survives; a greedy body would swallow it. The closing name is
  // not tied to the opening one, so x may be closed by y.
  auto block = Regex::compile("<nerolet-[a-z0-9_-]+\\b[^>]*>[\\s\\S]*?</nerolet-[a-z0-9_-]+>",
                              Regex::kCaseInsensitive);
  ASSERT_TRUE(block);
  EXPECT_EQ(
      block->replaceAll("a<NEROLET-x k=1>\nhidden\n</nerolet-y>b<nerolet-z></nerolet-z>c", ""),
      "abc");
  // Matches a tag that was begun but has no ">" up to the end of the text. The class [^>] also
  // takes line feeds, so a final one goes with the tag.
  auto open = Regex::compile("<nerolet-[a-z0-9_-]*[^>]*$", Regex::kCaseInsensitive);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->replaceAll("text <nerolet-act", ""), "text ");
  EXPECT_EQ(open->replaceAll("text <nerolet-act\n", ""), "text ");
}

}  // namespace
}  // namespace base::text

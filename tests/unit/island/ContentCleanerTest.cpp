#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "island/ContentCleaner.h"

namespace island {
namespace {

TEST(ContentCleaner, Cases) {
  struct Case {
    const char* input;
    const char* cleaned;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      // A complete block between two words goes; both blanks around it stay.
      {"before <nerolet-plan id=\"1\">step one\nstep two</nerolet-plan> after", "before  after"},
      // The two names need not be equal, and the tag name is matched without regard to case.
      {"a<NEROLET-Tool>x</nerolet-other>b", "ab"},
      // An unfinished opening tag at the end goes, with the blank before it.
      {"Working on it <NEROLET-STATUS phase=\"exec", "Working on it"},
      {"Working <nerolet-", "Working"},
      // Blanks and line breaks only: nothing is left.
      {" \n\t \r\n ", ""},
      // The nearest closing tag ends a block: the text after it is kept.
      {"<nerolet-a>1</nerolet-a>keep<nerolet-b>2</nerolet-b>", "keep"},
      {"<nerolet-a>1<nerolet-b>2</nerolet-b>3</nerolet-a>", "3</nerolet-a>"},
      // Not control tags: no name, a name that is not followed by a word boundary, other tags.
      {"<nerolet->x</nerolet-a>", "<nerolet->x</nerolet-a>"},
      {"<nerolet-ab\xC3\xA9>x</nerolet-a>", "<nerolet-ab\xC3\xA9>x</nerolet-a>"},
      // A finished opening tag without its block is left alone.
      {"<b>bold</b> <nerolet-a>", "<b>bold</b> <nerolet-a>"},
      // A closing tag must be a name and '>' only.
      {"<nerolet-a>x</nerolet-a b> y", "<nerolet-a>x</nerolet-a b> y"},
      // An opening tag followed by a later '>' is not unfinished.
      {"<nerolet-a x > tail", "<nerolet-a x > tail"},
      // Only what follows the last '>' can be unfinished.
      {"a <nerolet-x> b <nerolet-y", "a <nerolet-x> b"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanContent(c.input), c.cleaned) << c.input;
}

// The scan must do exactly what the two expressions do in the platform's regular-expression
// engine. Random texts over an alphabet that hits every rule (tag prefixes in both cases, the
// name characters and their case-closure extras, word and non-word neighbours, combining and
// format characters, line terminators) compare the scan with the expressions themselves.
TEST(ContentCleaner, AgreesWithTheExpressionsOnRandomTexts) {
  auto complete =
      base::text::Regex::compile(R"(<nerolet-[a-z0-9_-]+\b[^>]*>[\s\S]*?</nerolet-[a-z0-9_-]+>)",
                                 base::text::Regex::kCaseInsensitive);
  auto unfinished = base::text::Regex::compile(R"(<nerolet-[a-z0-9_-]*[^>]*$)",
                                               base::text::Regex::kCaseInsensitive);
  ASSERT_TRUE(complete && unfinished);

  const std::vector<std::string> pieces = {"<nerolet-",
                                           "<NeRoLeT-",
                                           "</nerolet-",
                                           "</NEROLET-",
                                           "<",
                                           ">",
                                           "/",
                                           "a",
                                           "Z",
                                           "0",
                                           "_",
                                           "-",
                                           " ",
                                           "\n",
                                           "\r\n",
                                           "\r",
                                           "\xC5\xBF" /* long s */,
                                           "\xE2\x84\xAA" /* Kelvin */,
                                           "\xC3\xA9" /* e acute */,
                                           "\xCC\x81" /* combining acute */,
                                           "\xE2\x80\x8D" /* zero-width joiner */,
                                           "\xC2\xAD" /* soft hyphen */,
                                           "\xE4\xB8\xAD" /* CJK */,
                                           "\xF0\x9F\x98\x80" /* emoji */,
                                           "x>",
                                           ".",
                                           "\xE2\x80\xA8" /* line sep */};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    const std::string firstPass = complete->replaceAll(text, "");
    ASSERT_EQ(removeControlBlocks(text), firstPass) << text;
    ASSERT_EQ(removeUnfinishedControlTag(firstPass), unfinished->replaceAll(firstPass, ""))
        << firstPass;
  }
}

// Streamed text that keeps opening tags without closing them: the result must still be right
// (how long it takes is measured in the benchmark).
TEST(ContentCleaner, LongTextWithUnclosedTags) {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "word <nerolet-step-" + std::to_string(i) + " attr=\"v\"> more ";
  text += "</nerolet-end> tail <nerolet-open";
  // The first opening tag pairs with the only closing tag; the unfinished tag at the end goes.
  EXPECT_EQ(cleanContent(text), "word  tail");
}

}  // namespace
}  // namespace island
